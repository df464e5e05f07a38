-- ---------------------------------------------------------------------------
-- The tax scheme of a business over time.
-- ---------------------------------------------------------------------------
-- A business that switches to or from § 19 UStG keeps the scheme it had for
-- the days before: the VAT return, the DATEV batches and every posting decide
-- the deduction of input tax by the scheme in force on their own date, so
-- that a filed period stays as filed. Whoever writes the business's scheme
-- (the business form, the setup wizard, a settings import), the triggers
-- write the history in the same transaction: the first scheme holds from
-- the beginning, a change from the day it is made (a later day of its own,
-- the start of the next period, may be set on the change's row). That day
-- is the program's: its connections set @kh_programmtag before they write
-- a business (its clock in the business's zone); the server's day stands
-- in only for a write from outside the program. A change before anything
-- of the business is posted corrects the setup: it holds from the
-- beginning.
CREATE TABLE IF NOT EXISTS `betrieb_tax_schemes` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `valid_from` DATE NOT NULL,
  `tax_scheme` ENUM('standard','small_business','reverse_charge') NOT NULL,
  PRIMARY KEY (`betrieb_id`, `valid_from`),
  CONSTRAINT `fk_betrieb_tax_schemes_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
END//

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
