-- The taxation type (Soll/Ist) of each business over time, for databases
-- installed before (see the install script's 976_besteuerungsart_verlauf.sql):
-- every business and every row of its history take the type the setting
-- vat_taxation_type held so far, as everything filed and posted was
-- computed under it; from now on a change holds from its day on.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'betrieb_tax_schemes' AND column_name = 'taxation_type'
ALTER TABLE `betriebe` ADD COLUMN `taxation_type` ENUM('soll','ist') NOT NULL DEFAULT 'soll';
ALTER TABLE `betrieb_tax_schemes` ADD COLUMN `taxation_type` ENUM('soll','ist') NOT NULL DEFAULT 'soll';
UPDATE `betriebe` SET `taxation_type` = 'ist' WHERE EXISTS (SELECT 1 FROM `settings` WHERE `key` = 'vat_taxation_type' AND TRIM(`value`) = 'ist');
UPDATE `betrieb_tax_schemes` SET `taxation_type` = 'ist' WHERE EXISTS (SELECT 1 FROM `settings` WHERE `key` = 'vat_taxation_type' AND TRIM(`value`) = 'ist');
-- schritt: trigger
-- guard: SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name = 'kh_steuerart_wechsel' AND action_statement LIKE '%taxation_type%'
DROP TRIGGER IF EXISTS `kh_steuerart_neu`;
DROP TRIGGER IF EXISTS `kh_steuerart_wechsel`;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'), COALESCE(NEW.`taxation_type`, 'soll'));
END//

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE ON `betriebe` FOR EACH ROW
BEGIN
  IF NOT (OLD.`tax_scheme` <=> NEW.`tax_scheme`) OR NOT (OLD.`taxation_type` <=> NEW.`taxation_type`) THEN
    IF EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) THEN
      INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(OLD.`tax_scheme`, 'standard'), COALESCE(OLD.`taxation_type`, 'soll'));
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
        VALUES (NEW.`id`, COALESCE(@kh_programmtag, CURDATE()), COALESCE(NEW.`tax_scheme`, 'standard'),
                COALESCE(NEW.`taxation_type`, 'soll'))
        ON DUPLICATE KEY UPDATE `tax_scheme` = VALUES(`tax_scheme`), `taxation_type` = VALUES(`taxation_type`);
    ELSE
      DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`;
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'), COALESCE(NEW.`taxation_type`, 'soll'));
    END IF;
  END IF;
END//

DELIMITER ;
