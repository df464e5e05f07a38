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
-- is the program's (kh_programmtag(), a function of the program's
-- connections: its clock in the business's zone). A change before
-- anything of the business is posted corrects the setup: it holds from the
-- beginning.
CREATE TABLE IF NOT EXISTS `betrieb_tax_schemes` (
  `betrieb_id` INT NOT NULL,
  `valid_from` DATE NOT NULL,
  `tax_scheme` TEXT NOT NULL CHECK (`tax_scheme` IN ('standard','small_business','reverse_charge')),
  PRIMARY KEY (`betrieb_id`, `valid_from`),
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
END;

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
