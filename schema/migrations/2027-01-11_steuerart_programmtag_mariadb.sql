-- A change of a business's tax scheme holds from the program's day (its
-- clock in the business's zone), not from the database server's: the
-- program's connections set @kh_programmtag before they write a business;
-- the server's day stands in only for a write from outside the program.
-- guard: SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name = 'kh_steuerart_wechsel' AND action_statement LIKE '%kh_programmtag%'
DROP TRIGGER IF EXISTS `kh_steuerart_wechsel`;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE ON `betriebe` FOR EACH ROW
BEGIN
  IF NOT (OLD.`tax_scheme` <=> NEW.`tax_scheme`) THEN
    IF EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) THEN
      INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(OLD.`tax_scheme`, 'standard'));
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, COALESCE(@kh_programmtag, CURDATE()), COALESCE(NEW.`tax_scheme`, 'standard'))
        ON DUPLICATE KEY UPDATE `tax_scheme` = VALUES(`tax_scheme`);
    ELSE
      DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`;
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
    END IF;
  END IF;
END//

DELIMITER ;
