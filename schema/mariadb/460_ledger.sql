-- ---------------------------------------------------------------------------
-- Ledger neighbours: cost centres, statement lines, incoming-invoice lines
-- and taxes, VAT returns; the correction log and the receipt files.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `cost_centers` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `number` VARCHAR(20) NOT NULL UNIQUE,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `parent_id` INT UNSIGNED DEFAULT NULL,
  `budget_annual` DECIMAL(14,2) DEFAULT NULL,
  `budget_warning_pct` INT UNSIGNED NOT NULL DEFAULT 80,
  `fiscal_year_id` INT UNSIGNED DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_cc_parent` (`parent_id`),
  CONSTRAINT `fk_cc_parent` FOREIGN KEY (`parent_id`) REFERENCES `cost_centers` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_cc_fiscal` FOREIGN KEY (`fiscal_year_id`) REFERENCES `fiscal_years` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `bank_import_transactions` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `import_id` INT UNSIGNED NOT NULL,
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
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `acct_svcr_ref` VARCHAR(80) DEFAULT NULL,
  `status` ENUM('new','matched','booked','ignored') NOT NULL DEFAULT 'new',
  `match_debug` TEXT DEFAULT NULL,
  `booking_id` INT UNSIGNED DEFAULT NULL,
  `match_type` VARCHAR(50) DEFAULT NULL,
  `matched_member_id` INT UNSIGNED DEFAULT NULL,
  `matched_donor_id` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `is_return` TINYINT(1) NOT NULL DEFAULT 0,
  `return_reason` VARCHAR(10) DEFAULT NULL,
  KEY `idx_import_tx_import` (`import_id`),
  KEY `idx_import_tx_status` (`status`),
  KEY `idx_import_tx_booking` (`booking_id`),
  CONSTRAINT `fk_import_tx_booking` FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_import_tx_import` FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `incoming_invoice_items` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `incoming_invoice_id` INT UNSIGNED NOT NULL,
  `position` INT UNSIGNED NOT NULL DEFAULT 1,
  `description` VARCHAR(500) NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 1,
  `unit_price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `line_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `line_tax` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `expense_account_id` INT UNSIGNED DEFAULT NULL,
  `asset_group` VARCHAR(60) DEFAULT NULL,
  `created_asset_id` INT UNSIGNED DEFAULT NULL,
  KEY `idx_iii_inv` (`incoming_invoice_id`),
  CONSTRAINT `fk_iii_inv` FOREIGN KEY (`incoming_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `incoming_invoice_taxes` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `incoming_invoice_id` INT UNSIGNED NOT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL,
  `tax_amount` DECIMAL(14,2) NOT NULL,
  `tax_category` VARCHAR(10) NOT NULL DEFAULT 'S',
  KEY `idx_iit_inv` (`incoming_invoice_id`),
  CONSTRAINT `fk_iit_inv` FOREIGN KEY (`incoming_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `vat_returns` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `return_type` ENUM('monthly','quarterly','annual') NOT NULL,
  `period_year` INT NOT NULL,
  `period_month` SMALLINT DEFAULT NULL,
  `period_quarter` SMALLINT DEFAULT NULL,
  `taxation_type` ENUM('soll','ist') NOT NULL DEFAULT 'soll',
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
  `status` ENUM('draft','final','submitted') NOT NULL DEFAULT 'draft',
  `file_path` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `created_by` INT UNSIGNED DEFAULT NULL,
  UNIQUE KEY `uq_vatr` (`betrieb_id`, `return_type`, `period_year`, `period_month`, `period_quarter`),
  CONSTRAINT `fk_vatr_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The correction log: one row per corrected field, chained by SHA-256.
CREATE TABLE IF NOT EXISTS `booking_corrections` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `seq` INT UNSIGNED NOT NULL,
  `vorgang` VARCHAR(40) NOT NULL,
  `beleg_typ` VARCHAR(30) NOT NULL,
  `beleg_id` INT UNSIGNED NOT NULL,
  `entity_type` VARCHAR(30) NOT NULL,
  `entity_id` INT UNSIGNED NOT NULL,
  `field` VARCHAR(40) NOT NULL,
  `old_value` VARCHAR(1000) DEFAULT NULL,
  `new_value` VARCHAR(1000) DEFAULT NULL,
  `old_label` VARCHAR(500) DEFAULT NULL,
  `new_label` VARCHAR(500) DEFAULT NULL,
  `reason` VARCHAR(1000) NOT NULL,
  `user_id` INT UNSIGNED DEFAULT NULL,
  `user_name` VARCHAR(150) DEFAULT NULL,
  `created_at` DATETIME NOT NULL,
  `prev_hash` CHAR(64) NOT NULL,
  `hash` CHAR(64) NOT NULL,
  UNIQUE KEY `uq_booking_corrections_seq` (`seq`),
  KEY `idx_booking_corrections_entity` (`entity_type`, `entity_id`),
  KEY `idx_booking_corrections_beleg` (`beleg_typ`, `beleg_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `receipts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `booking_id` INT UNSIGNED DEFAULT NULL,
  `receipt_number` VARCHAR(30) DEFAULT NULL,
  `paper_receipt_number` VARCHAR(20) DEFAULT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_type` VARCHAR(50) NOT NULL,
  `file_size` INT UNSIGNED NOT NULL,
  `description` VARCHAR(500) DEFAULT NULL,
  `uploaded_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `file_hash` CHAR(64) DEFAULT NULL,
  UNIQUE KEY `idx_receipts_receipt_number` (`receipt_number`),
  UNIQUE KEY `idx_receipts_paper_receipt_number` (`paper_receipt_number`),
  KEY `idx_receipt_booking` (`booking_id`),
  KEY `idx_receipts_file_hash` (`file_hash`),
  CONSTRAINT `fk_receipt_booking` FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_receipt_user` FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
