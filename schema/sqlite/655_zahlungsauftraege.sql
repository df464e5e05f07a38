-- ---------------------------------------------------------------------------
-- Payment orders and payment providers: statement import runs, the SEPA
-- export records, planned transfers of bookings, the runs and lines of the
-- earlier PayPal import, the recognition rules of the bank import and the
-- SumUp settings of a business.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `bank_imports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `bank_account_id` INT NOT NULL,
  `import_type` VARCHAR(30) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT DEFAULT NULL,
  `transaction_count` INT NOT NULL DEFAULT 0,
  `is_archived` INTEGER NOT NULL DEFAULT 0,
  `matched_count` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  FOREIGN KEY (`imported_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_bank_imports_account` ON `bank_imports` (`bank_account_id`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_e2e` ON `bank_import_transactions` (`end_to_end_id`);

CREATE TABLE IF NOT EXISTS `bank_import_dismissed` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `bank_account_id` INT NOT NULL,
  `match_key` CHAR(40) NOT NULL,
  `transaction_date` DATE NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `reference` VARCHAR(500) DEFAULT NULL,
  `counterparty` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `created_by` INT DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_bank_import_dismissed_key` ON `bank_import_dismissed` (`match_key`);
CREATE INDEX IF NOT EXISTS `idx_bank_import_dismissed_account` ON `bank_import_dismissed` (`bank_account_id`);

CREATE TABLE IF NOT EXISTS `bank_import_rules` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `match_iban` VARCHAR(34) DEFAULT NULL,
  `match_name` VARCHAR(160) DEFAULT NULL,
  `match_purpose` VARCHAR(200) DEFAULT NULL,
  `direction` TEXT NOT NULL DEFAULT 'debit' CHECK (`direction` IN ('debit','credit')),
  `betrieb_id` INT DEFAULT NULL,
  `debit_account_id` INT DEFAULT NULL,
  `credit_account_id` INT DEFAULT NULL,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `vat_account_id` INT DEFAULT NULL,
  `vat_booking_mode` VARCHAR(10) DEFAULT NULL,
  `label` VARCHAR(200) DEFAULT NULL,
  `auto_book` INTEGER NOT NULL DEFAULT 0,
  `hit_count` INT NOT NULL DEFAULT 1,
  `last_used_at` DATETIME DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_bir_iban` ON `bank_import_rules` (`match_iban`);
CREATE INDEX IF NOT EXISTS `idx_bir_name` ON `bank_import_rules` (`match_name`);
CREATE INDEX IF NOT EXISTS `idx_bir_active` ON `bank_import_rules` (`is_active`);
-- The few rules whose name is a pattern with "*" are read apart from the
-- rest on every look-up: this index holds only them.
CREATE INDEX IF NOT EXISTS `idx_bir_muster` ON `bank_import_rules` (`direction`, `is_active`, `match_name`, `match_purpose`, `hit_count`, `last_used_at`) WHERE instr(`match_name`, '*') > 0;
CREATE TRIGGER IF NOT EXISTS `trg_bank_import_rules_updated_at` AFTER UPDATE ON `bank_import_rules` FOR EACH ROW
BEGIN
  UPDATE `bank_import_rules` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `sepa_exports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `export_type` TEXT NOT NULL CHECK (`export_type` IN ('direct_debit','credit_transfer')),
  `bank_account_id` INT NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `execution_date` DATE DEFAULT NULL,
  `xml_file_path` VARCHAR(500) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'exported' CHECK (`status` IN ('exported','cancelled')),
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_sepa_exports_type` ON `sepa_exports` (`export_type`, `created_at`);

CREATE TABLE IF NOT EXISTS `sepa_export_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `export_id` INT NOT NULL,
  `request_id` INT NOT NULL,
  `source_type` VARCHAR(50) NOT NULL,
  `source_id` INT NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `reference_number` VARCHAR(50) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `end_to_end_id` VARCHAR(35) DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_sepa_export_request` ON `sepa_export_items` (`export_id`, `request_id`);
CREATE INDEX IF NOT EXISTS `idx_sepa_export_item_e2e` ON `sepa_export_items` (`end_to_end_id`);
CREATE INDEX IF NOT EXISTS `idx_sepa_export_item_source` ON `sepa_export_items` (`source_type`, `source_id`);
CREATE INDEX IF NOT EXISTS `idx_sepa_export_item_request` ON `sepa_export_items` (`request_id`);

CREATE TABLE IF NOT EXISTS `booking_transfers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `booking_id` INT NOT NULL,
  `bank_account_id` INT NOT NULL,
  `recipient_type` TEXT DEFAULT NULL CHECK (`recipient_type` IN ('member','contact','other')),
  `recipient_id` INT DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `bank_name` VARCHAR(200) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'planned' CHECK (`status` IN ('planned','exported','paid','cancelled')),
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `description` VARCHAR(255) DEFAULT NULL,
  `context_type` VARCHAR(40) DEFAULT NULL,
  `context_id` INT DEFAULT NULL,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_booking_transfers_booking` ON `booking_transfers` (`booking_id`);
CREATE INDEX IF NOT EXISTS `idx_booking_transfers_bank` ON `booking_transfers` (`bank_account_id`);
CREATE TRIGGER IF NOT EXISTS `trg_booking_transfers_updated_at` AFTER UPDATE ON `booking_transfers` FOR EACH ROW
BEGIN
  UPDATE `booking_transfers` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `paypal_imports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `paypal_account_id` INT NOT NULL,
  `source_type` TEXT NOT NULL DEFAULT 'api' CHECK (`source_type` IN ('api','csv')),
  `file_name` VARCHAR(255) DEFAULT NULL,
  `period_start` DATETIME DEFAULT NULL,
  `period_end` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT DEFAULT NULL,
  `transaction_count` INT NOT NULL DEFAULT 0,
  `matched_count` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`paypal_account_id`) REFERENCES `paypal_accounts` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`imported_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_paypal_imports_account` ON `paypal_imports` (`paypal_account_id`);

CREATE TABLE IF NOT EXISTS `paypal_import_transactions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `import_id` INT NOT NULL,
  `paypal_account_id` INT NOT NULL,
  `paypal_transaction_id` VARCHAR(40) NOT NULL,
  `transaction_event_code` VARCHAR(20) DEFAULT NULL,
  `transaction_status` VARCHAR(20) DEFAULT NULL,
  `transaction_date` DATETIME NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `fee_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `gross_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `counterparty_name` VARCHAR(190) DEFAULT NULL,
  `counterparty_email` VARCHAR(190) DEFAULT NULL,
  `reference` VARCHAR(500) DEFAULT NULL,
  `invoice_number` VARCHAR(120) DEFAULT NULL,
  `paypal_reference_id` VARCHAR(40) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','matched','booked','ignored')),
  `booking_id` INT DEFAULT NULL,
  `match_type` VARCHAR(50) DEFAULT NULL,
  `matched_member_id` INT DEFAULT NULL,
  `matched_donor_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`import_id`) REFERENCES `paypal_imports` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`paypal_account_id`) REFERENCES `paypal_accounts` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uniq_paypal_tx_account` ON `paypal_import_transactions` (`paypal_account_id`, `paypal_transaction_id`);
CREATE INDEX IF NOT EXISTS `idx_paypal_tx_status` ON `paypal_import_transactions` (`status`);

CREATE TABLE IF NOT EXISTS `sumup_config` (
  `betrieb_id` INT NOT NULL PRIMARY KEY,
  `api_key` VARCHAR(190) DEFAULT NULL,
  `api_client_id` VARCHAR(190) DEFAULT NULL,
  `api_client_secret` VARCHAR(190) DEFAULT NULL,
  `fixed_customer_id` INT DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `revenue_label` VARCHAR(190) NOT NULL DEFAULT 'SumUp-Kartenzahlung',
  `payment_method_key` VARCHAR(60) NOT NULL DEFAULT 'card',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE TRIGGER IF NOT EXISTS `trg_sumup_config_updated_at` AFTER UPDATE ON `sumup_config` FOR EACH ROW
BEGIN
  UPDATE `sumup_config` SET `updated_at` = datetime('now','localtime') WHERE `betrieb_id` = NEW.`betrieb_id`;
END;
