-- Databases installed before the install script carried them get the
-- triggers that keep the receipt of a booking and a signed site report (see
-- the install script's 957_festschreibung_belege_berichte.sql); a new
-- installation has them from the start.
-- guard: SELECT COUNT(*) >= 4 FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'kh\_belegschutz\_%' ESCAPE '\'

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_receipts_upd` BEFORE UPDATE ON `receipts` FOR EACH ROW
WHEN COALESCE(OLD.`booking_id`, 0) <> 0 AND EXISTS (SELECT 1 FROM `bookings` WHERE `id` = OLD.`booking_id`) AND (
  OLD.`booking_id` IS NOT NEW.`booking_id`
  OR OLD.`file_name` IS NOT NEW.`file_name`
  OR OLD.`file_path` IS NOT NEW.`file_path`
  OR OLD.`file_type` IS NOT NEW.`file_type`
  OR OLD.`file_size` IS NOT NEW.`file_size`
  OR OLD.`file_hash` IS NOT NEW.`file_hash`
  OR OLD.`description` IS NOT NEW.`description`
  OR (COALESCE(OLD.`receipt_number`, '') <> '' AND OLD.`receipt_number` IS NOT NEW.`receipt_number`)
  OR (COALESCE(OLD.`paper_receipt_number`, '') <> '' AND OLD.`paper_receipt_number` IS NOT NEW.`paper_receipt_number`))
BEGIN
  SELECT RAISE(ABORT, 'Der Beleg einer Buchung wird nicht geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_receipts_del` BEFORE DELETE ON `receipts` FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM `bookings` b JOIN `fiscal_years` f ON b.`booking_date` BETWEEN f.`start_date` AND f.`end_date`
  WHERE b.`id` = OLD.`booking_id` AND f.`is_closed` = 1)
BEGIN
  SELECT RAISE(ABORT, 'Der Beleg einer Buchung in einem abgeschlossenen Geschäftsjahr wird nicht gelöscht (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_reports_upd` BEFORE UPDATE ON `project_reports` FOR EACH ROW
WHEN OLD.`signature_path` IS NOT NULL AND (
  OLD.`project_id` IS NOT NEW.`project_id`
  OR OLD.`report_type` IS NOT NEW.`report_type`
  OR OLD.`report_date` IS NOT NEW.`report_date`
  OR OLD.`weather` IS NOT NEW.`weather`
  OR OLD.`temperature` IS NOT NEW.`temperature`
  OR OLD.`present_persons` IS NOT NEW.`present_persons`
  OR OLD.`work_done` IS NOT NEW.`work_done`
  OR OLD.`obstacles` IS NOT NEW.`obstacles`
  OR OLD.`notes` IS NOT NEW.`notes`
  OR OLD.`signer_name` IS NOT NEW.`signer_name`
  OR OLD.`signature_path` IS NOT NEW.`signature_path`
  OR OLD.`signed_at` IS NOT NEW.`signed_at`)
BEGIN
  SELECT RAISE(ABORT, 'Ein unterschriebener Bericht wird nicht geändert');
END;

CREATE TRIGGER IF NOT EXISTS `kh_belegschutz_reports_del` BEFORE DELETE ON `project_reports` FOR EACH ROW
WHEN OLD.`signature_path` IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'Ein unterschriebener Bericht wird nicht gelöscht');
END;
