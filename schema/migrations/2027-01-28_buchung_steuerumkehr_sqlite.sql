-- Databases installed before carry the case of a self-assessment posting
-- on the posting (see the install script's 988_buchung_steuerumkehr.sql).
-- The postings written before get the case the return and DATEV read for
-- them until now, so that their months read as they were filed: an
-- incoming invoice's mode (a credit note without one: the mode of the
-- invoice it corrects; else an intra-Community acquisition by its
-- accounts), a self-billing credit note's by its partner's country, and a
-- reversal the case of the posting it takes back.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_info('bookings') WHERE name = 'reverse_charge_mode'
ALTER TABLE `bookings` ADD COLUMN `reverse_charge_mode` VARCHAR(30) DEFAULT NULL;
-- schritt: eingang
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` b LEFT JOIN `incoming_invoices` i ON i.`id` = b.`source_id` LEFT JOIN `incoming_invoices` o ON o.`id` = i.`cancels_invoice_id` LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`source_type` = 'incoming_invoice_reverse_charge' AND b.`reverse_charge_mode` IS NULL AND COALESCE(NULLIF(TRIM(i.`reverse_charge_mode`), ''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), CASE WHEN 'eu_acquisition' IN (d.`account_kind`, c.`account_kind`) THEN 'eu_acquisition' END) IN ('eu_acquisition', 'reverse_charge_13b', 'rc13b_inland'))
UPDATE `bookings` SET `reverse_charge_mode` = x.`fall` FROM (SELECT b.`id` AS `bid`, COALESCE(NULLIF(TRIM(i.`reverse_charge_mode`), ''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), CASE WHEN 'eu_acquisition' IN (d.`account_kind`, c.`account_kind`) THEN 'eu_acquisition' END) AS `fall` FROM `bookings` b LEFT JOIN `incoming_invoices` i ON i.`id` = b.`source_id` LEFT JOIN `incoming_invoices` o ON o.`id` = i.`cancels_invoice_id` LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`source_type` = 'incoming_invoice_reverse_charge' AND b.`reverse_charge_mode` IS NULL) x WHERE `bookings`.`id` = x.`bid` AND x.`fall` IN ('eu_acquisition', 'reverse_charge_13b', 'rc13b_inland');
-- schritt: abrechnung
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` WHERE `source_type` IN ('self_billing_reverse_charge', 'self_billing_eu_acquisition') AND `reverse_charge_mode` IS NULL)
UPDATE `bookings` SET `reverse_charge_mode` = CASE WHEN `source_type` = 'self_billing_eu_acquisition' THEN 'eu_acquisition' ELSE COALESCE((SELECT CASE WHEN UPPER(TRIM(COALESCE(ct.`country`, ''))) IN ('', 'DE') THEN 'rc13b_inland' ELSE 'reverse_charge_13b' END FROM `documents` d LEFT JOIN `contacts` ct ON ct.`id` = d.`contact_id` WHERE d.`id` = `bookings`.`source_id`), 'rc13b_inland') END WHERE `source_type` IN ('self_billing_reverse_charge', 'self_billing_eu_acquisition') AND `reverse_charge_mode` IS NULL;
-- schritt: storno
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` WHERE s.`source_type` = 'booking_storno' AND s.`reverse_charge_mode` IS NULL AND o.`reverse_charge_mode` IS NOT NULL)
UPDATE `bookings` SET `reverse_charge_mode` = (SELECT o.`reverse_charge_mode` FROM `bookings` o WHERE o.`id` = `bookings`.`source_id`) WHERE `source_type` = 'booking_storno' AND `reverse_charge_mode` IS NULL AND EXISTS (SELECT 1 FROM `bookings` o WHERE o.`id` = `bookings`.`source_id` AND o.`reverse_charge_mode` IS NOT NULL);
-- schritt: schutz
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'kh_steuerfall_bookings_upd'
CREATE TRIGGER IF NOT EXISTS `kh_steuerfall_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`reverse_charge_mode` IS NOT NULL AND OLD.`reverse_charge_mode` IS NOT NEW.`reverse_charge_mode`
BEGIN
  SELECT RAISE(ABORT, 'Der Steuerfall einer Buchung (Steuerschuldumkehr, innergemeinschaftlicher Erwerb) wird nicht geändert (GoBD)');
END;
