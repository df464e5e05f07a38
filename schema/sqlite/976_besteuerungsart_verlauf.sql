-- ---------------------------------------------------------------------------
-- The taxation type (Soll/Ist) of a business over time, beside its scheme.
-- ---------------------------------------------------------------------------
-- A business taxed on agreed remuneration (soll) that switches to received
-- remuneration (ist), or back, keeps the type it had for the days before:
-- the VAT return computes each invoice by the type in force on its date, so
-- that a filed period stays as filed and an invoice that crosses the switch
-- is taxed once. The history of the scheme (971_steuerart_verlauf.sql)
-- holds the type too: every row is the business's taxation from its day on.
-- The business form moves a change to the day it holds from ("gültig ab",
-- never before the last filed period); the triggers write it with the day
-- it is made, as they do for the scheme. Only a business with nothing
-- posted or filed starts its history afresh with a change.
ALTER TABLE `betriebe` ADD COLUMN `taxation_type` TEXT NOT NULL DEFAULT 'soll' CHECK (`taxation_type` IN ('soll','ist'));
ALTER TABLE `betrieb_tax_schemes` ADD COLUMN `taxation_type` TEXT NOT NULL DEFAULT 'soll' CHECK (`taxation_type` IN ('soll','ist'));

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
    AND NOT (EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) OR EXISTS (SELECT 1 FROM `vat_return_history` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')) OR EXISTS (SELECT 1 FROM `vat_returns` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')));
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    SELECT NEW.`id`, '0001-01-01',
      COALESCE(CASE WHEN (EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) OR EXISTS (SELECT 1 FROM `vat_return_history` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')) OR EXISTS (SELECT 1 FROM `vat_returns` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')))
        THEN OLD.`tax_scheme` ELSE NEW.`tax_scheme` END, 'standard'),
      COALESCE(CASE WHEN (EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) OR EXISTS (SELECT 1 FROM `vat_return_history` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')) OR EXISTS (SELECT 1 FROM `vat_returns` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')))
        THEN OLD.`taxation_type` ELSE NEW.`taxation_type` END, 'soll');
  INSERT OR REPLACE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`)
    SELECT NEW.`id`, kh_programmtag(), COALESCE(NEW.`tax_scheme`, 'standard'), COALESCE(NEW.`taxation_type`, 'soll')
    WHERE (EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) OR EXISTS (SELECT 1 FROM `vat_return_history` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')) OR EXISTS (SELECT 1 FROM `vat_returns` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted')));
END;
