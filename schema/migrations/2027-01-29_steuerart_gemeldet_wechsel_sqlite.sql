-- A change of a business's scheme or taxation type starts the history
-- afresh only while nothing was posted or filed for it. A business with a
-- return closed or filed but no posting yet (a month filed empty) had its
-- whole history rewritten by a change (the setup wizard's, the business
-- form's), so that the filed months read under the new type; it now keeps
-- the history and the change holds from its day on, as with postings.
-- guard: SELECT COUNT(*) FROM `sqlite_master` WHERE `type` = 'trigger' AND `name` = 'kh_steuerart_wechsel' AND `sql` LIKE '%vat_return_history%'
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
