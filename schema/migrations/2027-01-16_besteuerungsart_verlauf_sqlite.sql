-- The taxation type (Soll/Ist) of each business over time, for databases
-- installed before (see the install script's 976_besteuerungsart_verlauf.sql):
-- every business and every row of its history take the type the setting
-- vat_taxation_type held so far, as everything filed and posted was
-- computed under it; from now on a change holds from its day on.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM pragma_table_info('betrieb_tax_schemes') WHERE name = 'taxation_type'
ALTER TABLE `betriebe` ADD COLUMN `taxation_type` TEXT NOT NULL DEFAULT 'soll' CHECK (`taxation_type` IN ('soll','ist'));
ALTER TABLE `betrieb_tax_schemes` ADD COLUMN `taxation_type` TEXT NOT NULL DEFAULT 'soll' CHECK (`taxation_type` IN ('soll','ist'));
UPDATE `betriebe` SET `taxation_type` = 'ist' WHERE EXISTS (SELECT 1 FROM `settings` WHERE `key` = 'vat_taxation_type' AND TRIM(`value`) = 'ist');
UPDATE `betrieb_tax_schemes` SET `taxation_type` = 'ist' WHERE EXISTS (SELECT 1 FROM `settings` WHERE `key` = 'vat_taxation_type' AND TRIM(`value`) = 'ist');
-- schritt: trigger
-- guard: SELECT COUNT(*) FROM `sqlite_master` WHERE `type` = 'trigger' AND `name` = 'kh_steuerart_wechsel' AND `sql` LIKE '%taxation_type%'
DROP TRIGGER IF EXISTS `kh_steuerart_neu`;
CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'), COALESCE(NEW.`taxation_type`, 'soll'));
END;

DROP TRIGGER IF EXISTS `kh_steuerart_wechsel`;
CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE OF `tax_scheme`, `taxation_type` ON `betriebe` FOR EACH ROW
WHEN OLD.`tax_scheme` IS NOT NEW.`tax_scheme` OR OLD.`taxation_type` IS NOT NEW.`taxation_type`
BEGIN
  DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`
    AND NOT EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    SELECT NEW.`id`, '0001-01-01',
      COALESCE(CASE WHEN EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`)
        THEN OLD.`tax_scheme` ELSE NEW.`tax_scheme` END, 'standard'),
      COALESCE(CASE WHEN EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`)
        THEN OLD.`taxation_type` ELSE NEW.`taxation_type` END, 'soll');
  INSERT OR REPLACE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    SELECT NEW.`id`, kh_programmtag(), COALESCE(NEW.`tax_scheme`, 'standard'), COALESCE(NEW.`taxation_type`, 'soll')
    WHERE EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
END;
