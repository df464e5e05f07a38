-- A change of a business's scheme or taxation type starts the history
-- afresh only while nothing was posted or filed for it. A business with a
-- return closed or filed but no posting yet (a month filed empty) had its
-- whole history rewritten by a change (the setup wizard's, the business
-- form's), so that the filed months read under the new type; it now keeps
-- the history and the change holds from its day on, as with postings.
-- guard: SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name = 'kh_steuerart_wechsel' AND action_statement LIKE '%vat_return_history%'
DROP TRIGGER IF EXISTS `kh_steuerart_wechsel`;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE ON `betriebe` FOR EACH ROW
BEGIN
  IF NOT (OLD.`tax_scheme` <=> NEW.`tax_scheme`) OR NOT (OLD.`taxation_type` <=> NEW.`taxation_type`) THEN
    IF (EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`)
        OR EXISTS (SELECT 1 FROM `vat_return_history` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted'))
        OR EXISTS (SELECT 1 FROM `vat_returns` WHERE `betrieb_id` = NEW.`id` AND `status` IN ('final', 'submitted'))) THEN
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
