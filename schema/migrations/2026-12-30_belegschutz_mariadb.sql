-- Databases installed before the install script carried them get the
-- triggers that keep the receipt of a booking and a signed site report (see
-- the install script's 957_festschreibung_belege_berichte.sql); a new
-- installation has them from the start.
-- guard: SELECT COUNT(*) >= 4 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_belegschutz\_%'

-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_receipts_upd` BEFORE UPDATE ON `receipts` FOR EACH ROW
BEGIN
  IF COALESCE(OLD.`booking_id`, 0) <> 0 AND EXISTS (SELECT 1 FROM `bookings` WHERE `id` = OLD.`booking_id`) AND (
    NOT (OLD.`booking_id` <=> NEW.`booking_id`)
    OR NOT (BINARY OLD.`file_name` <=> BINARY NEW.`file_name`)
    OR NOT (BINARY OLD.`file_path` <=> BINARY NEW.`file_path`)
    OR NOT (BINARY OLD.`file_type` <=> BINARY NEW.`file_type`)
    OR NOT (OLD.`file_size` <=> NEW.`file_size`)
    OR NOT (BINARY OLD.`file_hash` <=> BINARY NEW.`file_hash`)
    OR NOT (BINARY OLD.`description` <=> BINARY NEW.`description`)
    OR (COALESCE(OLD.`receipt_number`, '') <> '' AND NOT (BINARY OLD.`receipt_number` <=> BINARY NEW.`receipt_number`))
    OR (COALESCE(OLD.`paper_receipt_number`, '') <> ''
      AND NOT (BINARY OLD.`paper_receipt_number` <=> BINARY NEW.`paper_receipt_number`))) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Der Beleg einer Buchung wird nicht geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_receipts_del` BEFORE DELETE ON `receipts` FOR EACH ROW
BEGIN
  IF EXISTS (SELECT 1 FROM `bookings` b JOIN `fiscal_years` f ON b.`booking_date` BETWEEN f.`start_date` AND f.`end_date`
    WHERE b.`id` = OLD.`booking_id` AND f.`is_closed` = 1) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Der Beleg einer Buchung in einem abgeschlossenen Geschäftsjahr wird nicht gelöscht (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_reports_upd` BEFORE UPDATE ON `project_reports` FOR EACH ROW
BEGIN
  IF OLD.`signature_path` IS NOT NULL AND (
    NOT (OLD.`project_id` <=> NEW.`project_id`)
    OR NOT (BINARY OLD.`report_type` <=> BINARY NEW.`report_type`)
    OR NOT (OLD.`report_date` <=> NEW.`report_date`)
    OR NOT (BINARY OLD.`weather` <=> BINARY NEW.`weather`)
    OR NOT (BINARY OLD.`temperature` <=> BINARY NEW.`temperature`)
    OR NOT (BINARY OLD.`present_persons` <=> BINARY NEW.`present_persons`)
    OR NOT (BINARY OLD.`work_done` <=> BINARY NEW.`work_done`)
    OR NOT (BINARY OLD.`obstacles` <=> BINARY NEW.`obstacles`)
    OR NOT (BINARY OLD.`notes` <=> BINARY NEW.`notes`)
    OR NOT (BINARY OLD.`signer_name` <=> BINARY NEW.`signer_name`)
    OR NOT (BINARY OLD.`signature_path` <=> BINARY NEW.`signature_path`)
    OR NOT (OLD.`signed_at` <=> NEW.`signed_at`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein unterschriebener Bericht wird nicht geändert';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_reports_del` BEFORE DELETE ON `project_reports` FOR EACH ROW
BEGIN
  IF OLD.`signature_path` IS NOT NULL THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein unterschriebener Bericht wird nicht gelöscht';
  END IF;
END//

DELIMITER ;
