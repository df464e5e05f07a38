-- Databases installed before carry the case of a self-assessment posting
-- on the posting (see the install script's 988_buchung_steuerumkehr.sql).
-- The postings written before get the case the return and DATEV read for
-- them until now, so that their months read as they were filed: an
-- incoming invoice's mode (a credit note without one: the mode of the
-- invoice it corrects; else an intra-Community acquisition by its
-- accounts), a self-billing credit note's by its partner's country, and a
-- reversal the case of the posting it takes back.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'bookings' AND column_name = 'reverse_charge_mode'
ALTER TABLE `bookings` ADD COLUMN IF NOT EXISTS `reverse_charge_mode` VARCHAR(30) DEFAULT NULL;
-- schritt: eingang
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` b LEFT JOIN `incoming_invoices` i ON i.`id` = b.`source_id` LEFT JOIN `incoming_invoices` o ON o.`id` = i.`cancels_invoice_id` LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`source_type` = 'incoming_invoice_reverse_charge' AND b.`reverse_charge_mode` IS NULL AND COALESCE(NULLIF(TRIM(i.`reverse_charge_mode`), ''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), CASE WHEN 'eu_acquisition' IN (d.`account_kind`, c.`account_kind`) THEN 'eu_acquisition' END) IN ('eu_acquisition', 'reverse_charge_13b', 'rc13b_inland'))
UPDATE `bookings` b LEFT JOIN `incoming_invoices` i ON i.`id` = b.`source_id` LEFT JOIN `incoming_invoices` o ON o.`id` = i.`cancels_invoice_id` LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` SET b.`reverse_charge_mode` = COALESCE(NULLIF(TRIM(i.`reverse_charge_mode`), ''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), CASE WHEN 'eu_acquisition' IN (d.`account_kind`, c.`account_kind`) THEN 'eu_acquisition' END) WHERE b.`source_type` = 'incoming_invoice_reverse_charge' AND b.`reverse_charge_mode` IS NULL AND COALESCE(NULLIF(TRIM(i.`reverse_charge_mode`), ''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), CASE WHEN 'eu_acquisition' IN (d.`account_kind`, c.`account_kind`) THEN 'eu_acquisition' END) IN ('eu_acquisition', 'reverse_charge_13b', 'rc13b_inland');
-- schritt: abrechnung
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` WHERE `source_type` IN ('self_billing_reverse_charge', 'self_billing_eu_acquisition') AND `reverse_charge_mode` IS NULL)
UPDATE `bookings` b LEFT JOIN `documents` d ON d.`id` = b.`source_id` LEFT JOIN `contacts` ct ON ct.`id` = d.`contact_id` SET b.`reverse_charge_mode` = CASE WHEN b.`source_type` = 'self_billing_eu_acquisition' THEN 'eu_acquisition' WHEN UPPER(TRIM(COALESCE(ct.`country`, ''))) IN ('', 'DE') THEN 'rc13b_inland' ELSE 'reverse_charge_13b' END WHERE b.`source_type` IN ('self_billing_reverse_charge', 'self_billing_eu_acquisition') AND b.`reverse_charge_mode` IS NULL;
-- schritt: storno
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` WHERE s.`source_type` = 'booking_storno' AND s.`reverse_charge_mode` IS NULL AND o.`reverse_charge_mode` IS NOT NULL)
UPDATE `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` SET s.`reverse_charge_mode` = o.`reverse_charge_mode` WHERE s.`source_type` = 'booking_storno' AND s.`reverse_charge_mode` IS NULL AND o.`reverse_charge_mode` IS NOT NULL;
-- schritt: schutz
-- guard: SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name = 'kh_steuerfall_bookings_upd'

-- The body holds ";": it ends at "//".

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerfall_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
BEGIN
  IF OLD.`reverse_charge_mode` IS NOT NULL AND NOT (OLD.`reverse_charge_mode` <=> NEW.`reverse_charge_mode`) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Der Steuerfall einer Buchung (Steuerschuldumkehr, innergemeinschaftlicher Erwerb) wird nicht geändert (GoBD)';
  END IF;
END//

DELIMITER ;
