-- ---------------------------------------------------------------------------
-- Ledger neighbours: cost centres, statement lines, incoming-invoice lines
-- and taxes, VAT returns; the correction log and the receipt files.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `cost_centers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `number` VARCHAR(20) NOT NULL UNIQUE,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `parent_id` INT DEFAULT NULL,
  `budget_annual` DECIMAL(14,2) DEFAULT NULL,
  `budget_warning_pct` INT NOT NULL DEFAULT 80,
  `fiscal_year_id` INT DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`parent_id`) REFERENCES `cost_centers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`fiscal_year_id`) REFERENCES `fiscal_years` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_cc_parent` ON `cost_centers` (`parent_id`);
CREATE TRIGGER IF NOT EXISTS `trg_cost_centers_updated_at` AFTER UPDATE ON `cost_centers` FOR EACH ROW
BEGIN
  UPDATE `cost_centers` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `bank_import_transactions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `import_id` INT NOT NULL,
  `transaction_date` DATE NOT NULL,
  `value_date` DATE DEFAULT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `debtor_name` VARCHAR(200) DEFAULT NULL,
  `debtor_iban` VARCHAR(34) DEFAULT NULL,
  `creditor_name` VARCHAR(200) DEFAULT NULL,
  `creditor_iban` VARCHAR(34) DEFAULT NULL,
  `reference` TEXT DEFAULT NULL,
  `end_to_end_id` VARCHAR(35) DEFAULT NULL,
  `mandate_id` VARCHAR(35) DEFAULT NULL,
  `acct_svcr_ref` VARCHAR(80) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','matched','booked','ignored')),
  `match_debug` TEXT DEFAULT NULL,
  `booking_id` INT DEFAULT NULL,
  `match_type` VARCHAR(50) DEFAULT NULL,
  `matched_member_id` INT DEFAULT NULL,
  `matched_donor_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `is_return` TINYINT(1) NOT NULL DEFAULT 0,
  `return_reason` VARCHAR(10) DEFAULT NULL,
  FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_import_tx_import` ON `bank_import_transactions` (`import_id`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_status` ON `bank_import_transactions` (`status`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_booking` ON `bank_import_transactions` (`booking_id`);

CREATE TABLE IF NOT EXISTS `incoming_invoice_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `incoming_invoice_id` INT NOT NULL,
  `position` INT NOT NULL DEFAULT 1,
  `description` VARCHAR(500) NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 1,
  `unit_price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `line_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `line_tax` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `expense_account_id` INT DEFAULT NULL,
  `asset_group` VARCHAR(60) DEFAULT NULL,
  `created_asset_id` INT DEFAULT NULL,
  FOREIGN KEY (`incoming_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_iii_inv` ON `incoming_invoice_items` (`incoming_invoice_id`);

CREATE TABLE IF NOT EXISTS `incoming_invoice_taxes` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `incoming_invoice_id` INT NOT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL,
  `tax_amount` DECIMAL(14,2) NOT NULL,
  `tax_category` VARCHAR(10) NOT NULL DEFAULT 'S',
  FOREIGN KEY (`incoming_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_iit_inv` ON `incoming_invoice_taxes` (`incoming_invoice_id`);

CREATE TABLE IF NOT EXISTS `vat_returns` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `return_type` TEXT NOT NULL CHECK (`return_type` IN ('monthly','quarterly','annual')),
  `period_year` INT NOT NULL,
  `period_month` SMALLINT DEFAULT NULL,
  `period_quarter` SMALLINT DEFAULT NULL,
  `taxation_type` TEXT NOT NULL DEFAULT 'soll' CHECK (`taxation_type` IN ('soll','ist')),
  `total_net_19` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_tax_19` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_net_7` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_tax_7` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_net_0` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_7_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_7_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_domestic_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `export_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `non_taxable_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_domestic_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_domestic_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `input_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `payable` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `status` TEXT NOT NULL DEFAULT 'draft' CHECK (`status` IN ('draft','final','submitted')),
  `file_path` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `created_by` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_vatr` ON `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `period_month`, `period_quarter`);

-- The correction log: one row per corrected field, chained by SHA-256.
-- The program writes created_at itself (local time), so the table has no
-- local-time triggers: the stored text must stay the text that was hashed.
CREATE TABLE IF NOT EXISTS `booking_corrections` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `seq` INT NOT NULL,
  `vorgang` VARCHAR(40) NOT NULL,
  `beleg_typ` VARCHAR(30) NOT NULL,
  `beleg_id` INT NOT NULL,
  `entity_type` VARCHAR(30) NOT NULL,
  `entity_id` INT NOT NULL,
  `field` VARCHAR(40) NOT NULL,
  `old_value` VARCHAR(1000) DEFAULT NULL,
  `new_value` VARCHAR(1000) DEFAULT NULL,
  `old_label` VARCHAR(500) DEFAULT NULL,
  `new_label` VARCHAR(500) DEFAULT NULL,
  `reason` VARCHAR(1000) NOT NULL,
  `user_id` INT DEFAULT NULL,
  `user_name` VARCHAR(150) DEFAULT NULL,
  `created_at` DATETIME NOT NULL,
  `prev_hash` CHAR(64) NOT NULL,
  `hash` CHAR(64) NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_booking_corrections_seq` ON `booking_corrections` (`seq`);
CREATE INDEX IF NOT EXISTS `idx_booking_corrections_entity` ON `booking_corrections` (`entity_type`, `entity_id`);
CREATE INDEX IF NOT EXISTS `idx_booking_corrections_beleg` ON `booking_corrections` (`beleg_typ`, `beleg_id`);

CREATE TABLE IF NOT EXISTS `receipts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `booking_id` INT DEFAULT NULL,
  `receipt_number` VARCHAR(30) DEFAULT NULL,
  `paper_receipt_number` VARCHAR(20) DEFAULT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_type` VARCHAR(50) NOT NULL,
  `file_size` INT NOT NULL,
  `description` VARCHAR(500) DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `file_hash` CHAR(64) DEFAULT NULL,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `idx_receipts_receipt_number` ON `receipts` (`receipt_number`);
CREATE UNIQUE INDEX IF NOT EXISTS `idx_receipts_paper_receipt_number` ON `receipts` (`paper_receipt_number`);
CREATE INDEX IF NOT EXISTS `idx_receipt_booking` ON `receipts` (`booking_id`);
CREATE INDEX IF NOT EXISTS `idx_receipts_file_hash` ON `receipts` (`file_hash`);
