-- A change of a business's tax scheme holds from the program's day (its
-- clock in the business's zone), not from the day of the machine's clock:
-- the change trigger asks the program's connection for it.
-- guard: SELECT COUNT(*) FROM `sqlite_master` WHERE `type` = 'trigger' AND `name` = 'kh_steuerart_wechsel' AND `sql` LIKE '%kh_programmtag%'
DROP TRIGGER IF EXISTS `kh_steuerart_wechsel`;

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE OF `tax_scheme` ON `betriebe` FOR EACH ROW
WHEN OLD.`tax_scheme` IS NOT NEW.`tax_scheme`
BEGIN
  DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`
    AND NOT EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    SELECT NEW.`id`, '0001-01-01', COALESCE(CASE WHEN EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`)
      THEN OLD.`tax_scheme` ELSE NEW.`tax_scheme` END, 'standard');
  INSERT OR REPLACE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    SELECT NEW.`id`, kh_programmtag(), COALESCE(NEW.`tax_scheme`, 'standard')
    WHERE EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
END;
