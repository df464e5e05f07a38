-- Incoming invoices whose file names no issue date keep none instead of
-- the day of the upload. SQLite lifts a NOT NULL only by rebuilding the
-- table: every row is copied with its id, the counter of ids stays where it
-- was, and the indexes and triggers of the table are created again as the
-- install scripts have them. Foreign keys are off meanwhile so that the
-- positions, VAT rows and bookings that point to the invoices stay as they are.
-- guard: SELECT COUNT(*) = 1 FROM pragma_table_info('incoming_invoices') WHERE `name` = 'invoice_date' AND `notnull` = 0
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE `incoming_invoices_neu` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `vendor_name` VARCHAR(200) DEFAULT NULL,
  `vendor_vat_id` VARCHAR(30) DEFAULT NULL,
  `vendor_iban` VARCHAR(40) DEFAULT NULL,
  `vendor_bic` VARCHAR(15) DEFAULT NULL,
  `invoice_number` VARCHAR(80) NOT NULL,
  `invoice_date` DATE DEFAULT NULL,
  `service_date` DATE DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `skonto_days` INT NOT NULL DEFAULT 0,
  `skonto_date` DATE DEFAULT NULL,
  `skonto_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `payment_date` DATE DEFAULT NULL,
  `total_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `total_tax` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `total_gross` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `reference` VARCHAR(200) DEFAULT NULL,
  `source_format` TEXT NOT NULL CHECK (`source_format` IN ('xrechnung_ubl','xrechnung_cii','zugferd','pdf','manual')),
  `xml_path` VARCHAR(500) DEFAULT NULL,
  `pdf_path` VARCHAR(500) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','checked','booked','paid','rejected','cancelled')),
  `main_db_expense_account_id` INT DEFAULT NULL,
  `main_db_cost_center_id` INT DEFAULT NULL,
  `main_db_booking_id` INT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `booked_at` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `contact_id` INT DEFAULT NULL,
  `delivery_date` DATE DEFAULT NULL,
  `discount_total` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `file_hash` CHAR(64) DEFAULT NULL,
  `main_db_booking_ids` VARCHAR(255) DEFAULT NULL,
  `main_db_payment_account_id` INT DEFAULT NULL,
  `paid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `project_entry_id` INT DEFAULT NULL,
  `project_id` INT DEFAULT NULL,
  `service_period_start` DATE DEFAULT NULL,
  `service_period_end` DATE DEFAULT NULL,
  `split_booking` INTEGER NOT NULL DEFAULT 0,
  `cancels_invoice_id` INT DEFAULT NULL,
  `credit_note_settled` INTEGER NOT NULL DEFAULT 0,
  `exchange_rate` DECIMAL(14,6) DEFAULT NULL,
  `exchange_rate_date` DATE DEFAULT NULL,
  `exchange_rate_source` VARCHAR(30) DEFAULT NULL,
  `reverse_charge_mode` VARCHAR(20) DEFAULT NULL,
  `reverse_charge_rate` DECIMAL(5,2) DEFAULT NULL,
  `payment_method` VARCHAR(30) DEFAULT NULL,
  `approved_by` INT DEFAULT NULL,
  `approved_at` DATETIME DEFAULT NULL,
  `is_receipt` TINYINT(1) NOT NULL DEFAULT 0,
  `ocr_text` TEXT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
INSERT INTO `incoming_invoices_neu` (`id`, `betrieb_id`, `vendor_name`, `vendor_vat_id`, `vendor_iban`, `vendor_bic`, `invoice_number`, `invoice_date`, `service_date`, `due_date`, `skonto_pct`, `skonto_days`, `skonto_date`, `skonto_amount`, `payment_date`, `total_net`, `total_tax`, `total_gross`, `currency`, `reference`, `source_format`, `xml_path`, `pdf_path`, `notes`, `status`, `main_db_expense_account_id`, `main_db_cost_center_id`, `main_db_booking_id`, `uploaded_by`, `booked_at`, `imported_at`, `contact_id`, `delivery_date`, `discount_total`, `file_hash`, `main_db_booking_ids`, `main_db_payment_account_id`, `paid_amount`, `project_entry_id`, `project_id`, `service_period_start`, `service_period_end`, `split_booking`, `cancels_invoice_id`, `credit_note_settled`, `exchange_rate`, `exchange_rate_date`, `exchange_rate_source`, `reverse_charge_mode`, `reverse_charge_rate`, `payment_method`, `approved_by`, `approved_at`, `is_receipt`, `ocr_text`)
  SELECT `id`, `betrieb_id`, `vendor_name`, `vendor_vat_id`, `vendor_iban`, `vendor_bic`, `invoice_number`, `invoice_date`, `service_date`, `due_date`, `skonto_pct`, `skonto_days`, `skonto_date`, `skonto_amount`, `payment_date`, `total_net`, `total_tax`, `total_gross`, `currency`, `reference`, `source_format`, `xml_path`, `pdf_path`, `notes`, `status`, `main_db_expense_account_id`, `main_db_cost_center_id`, `main_db_booking_id`, `uploaded_by`, `booked_at`, `imported_at`, `contact_id`, `delivery_date`, `discount_total`, `file_hash`, `main_db_booking_ids`, `main_db_payment_account_id`, `paid_amount`, `project_entry_id`, `project_id`, `service_period_start`, `service_period_end`, `split_booking`, `cancels_invoice_id`, `credit_note_settled`, `exchange_rate`, `exchange_rate_date`, `exchange_rate_source`, `reverse_charge_mode`, `reverse_charge_rate`, `payment_method`, `approved_by`, `approved_at`, `is_receipt`, `ocr_text`
  FROM `incoming_invoices`;
DELETE FROM `sqlite_sequence` WHERE `name` = 'incoming_invoices_neu';
INSERT INTO `sqlite_sequence` (`name`, `seq`) SELECT 'incoming_invoices_neu', `seq` FROM `sqlite_sequence` WHERE `name` = 'incoming_invoices';
DROP TABLE `incoming_invoices`;
ALTER TABLE `incoming_invoices_neu` RENAME TO `incoming_invoices`;
CREATE INDEX `idx_in_vendor` ON `incoming_invoices` (`vendor_name`);
CREATE INDEX `idx_incoming_receipt` ON `incoming_invoices` (`betrieb_id`, `is_receipt`);
CREATE INDEX `idx_in_date` ON `incoming_invoices` (`invoice_date`);
CREATE INDEX `idx_incoming_file_hash` ON `incoming_invoices` (`file_hash`);
CREATE INDEX `idx_in_betrieb_nummer` ON `incoming_invoices` (`betrieb_id`, `invoice_number`);
CREATE INDEX `idx_in_betrieb_datum` ON `incoming_invoices` (`betrieb_id`, `invoice_date`, `id`);
CREATE INDEX `idx_in_betrieb_kontakt` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `main_db_expense_account_id`, `main_db_payment_account_id`);
CREATE INDEX `idx_in_betrieb_name` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `main_db_expense_account_id`, `main_db_payment_account_id`);
CREATE INDEX `idx_in_storno` ON `incoming_invoices` (`cancels_invoice_id`) WHERE `cancels_invoice_id` IS NOT NULL;
CREATE INDEX `idx_in_offen` ON `incoming_invoices` (`betrieb_id`, `status`, `total_gross`, `paid_amount`, `currency`, `exchange_rate`);
CREATE INDEX `idx_in_kontakt_aufwand` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX `idx_in_kontakt_zahlung` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
CREATE INDEX `idx_in_name_aufwand` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX `idx_in_name_zahlung` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
CREATE INDEX `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
CREATE INDEX `idx_in_vorschlag_varianten` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `vendor_vat_id`, `main_db_expense_account_id`, `main_db_payment_account_id`, `status`, `invoice_date`, `id`);
CREATE TRIGGER `trg_in_suche_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES (NEW.`id`, NEW.`invoice_number`, NEW.`vendor_name`, NEW.`reference`, NEW.`vendor_iban`);
END;
CREATE TRIGGER `trg_in_suche_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`incoming_invoices_suche`, `rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES ('delete', OLD.`id`, OLD.`invoice_number`, OLD.`vendor_name`, OLD.`reference`, OLD.`vendor_iban`);
END;
CREATE TRIGGER `trg_in_suche_upd` AFTER UPDATE OF `invoice_number`, `vendor_name`, `reference`, `vendor_iban` ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`incoming_invoices_suche`, `rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES ('delete', OLD.`id`, OLD.`invoice_number`, OLD.`vendor_name`, OLD.`reference`, OLD.`vendor_iban`);
  INSERT INTO `incoming_invoices_suche` (`rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES (NEW.`id`, NEW.`invoice_number`, NEW.`vendor_name`, NEW.`reference`, NEW.`vendor_iban`);
END;
CREATE TRIGGER `trg_incoming_invoices_ortszeit_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
WHEN (NEW.`booked_at` = CURRENT_TIMESTAMP)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `incoming_invoices` SET
    `booked_at` = CASE WHEN NEW.`booked_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`booked_at`, 'localtime') ELSE `booked_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER `trg_incoming_invoices_ortszeit_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
WHEN (NEW.`booked_at` = CURRENT_TIMESTAMP AND NEW.`booked_at` IS NOT OLD.`booked_at`)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at`)
BEGIN
  UPDATE `incoming_invoices` SET
    `booked_at` = CASE WHEN NEW.`booked_at` = CURRENT_TIMESTAMP AND NEW.`booked_at` IS NOT OLD.`booked_at` THEN datetime(NEW.`booked_at`, 'localtime') ELSE `booked_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at` THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER `kh_verweisschutz_incoming_del` BEFORE DELETE ON `incoming_invoices` FOR EACH ROW
WHEN OLD.`status` IN ('booked', 'paid')
BEGIN
  SELECT RAISE(ABORT, 'Eine gebuchte Eingangsrechnung wird nicht gelöscht (GoBD) - Korrektur über Storno');
END;
COMMIT;
PRAGMA foreign_keys = ON;
