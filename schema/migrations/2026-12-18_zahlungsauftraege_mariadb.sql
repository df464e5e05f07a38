-- The SEPA queue, its export records, planned transfers of bookings, the
-- statement import runs, the earlier PayPal import and the SumUp settings:
-- databases installed before get the missing tables and the columns, widths
-- and indexes of the queue here; a new installation has them from its
-- install script.
-- guard: SELECT (SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'sepa_requests' AND column_name = 'returned_at') * (SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'sumup_config')
ALTER TABLE `sepa_requests` DROP FOREIGN KEY IF EXISTS `fk_sepa_requests_bank_account`;
ALTER TABLE `sepa_requests`
  MODIFY `source_type` VARCHAR(50) NOT NULL,
  ADD COLUMN IF NOT EXISTS `member_id` INT UNSIGNED DEFAULT NULL AFTER `bank_account_id`,
  ADD COLUMN IF NOT EXISTS `donor_id` INT UNSIGNED DEFAULT NULL AFTER `member_id`,
  ADD COLUMN IF NOT EXISTS `mandate_sign_date` DATE DEFAULT NULL AFTER `mandate_reference`,
  ADD COLUMN IF NOT EXISTS `sequence_type` ENUM('FRST','RCUR','OOFF','FNAL') NOT NULL DEFAULT 'OOFF' AFTER `mandate_sign_date`,
  MODIFY `reference_number` VARCHAR(50) DEFAULT NULL,
  ADD COLUMN IF NOT EXISTS `last_exported_at` DATETIME DEFAULT NULL AFTER `status`,
  ADD COLUMN IF NOT EXISTS `mandate_amend_reference` VARCHAR(35) DEFAULT NULL COMMENT 'Amendment: ursprüngliche Mandatsreferenz' AFTER `updated_at`,
  ADD COLUMN IF NOT EXISTS `mandate_amend_iban` VARCHAR(34) DEFAULT NULL COMMENT 'Amendment: ursprüngliche IBAN des Zahlungspflichtigen' AFTER `mandate_amend_reference`,
  ADD COLUMN IF NOT EXISTS `return_reason` VARCHAR(10) DEFAULT NULL COMMENT 'Rückgabegrund der Rücklastschrift bzw. des Rückläufers (ISO-Code)' AFTER `mandate_amend_iban`,
  ADD COLUMN IF NOT EXISTS `returned_at` DATE DEFAULT NULL COMMENT 'Datum der Rückbuchung' AFTER `return_reason`,
  DROP INDEX IF EXISTS `idx_sepa_requests_status`,
  DROP INDEX IF EXISTS `idx_sepa_requests_mandate`,
  DROP INDEX IF EXISTS `fk_sepa_requests_bank_account`,
  ADD INDEX IF NOT EXISTS `idx_sepa_request_type_status` (`request_type`, `status`),
  ADD INDEX IF NOT EXISTS `idx_sepa_request_bank` (`bank_account_id`);
CREATE TABLE IF NOT EXISTS `bank_imports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `bank_account_id` INT UNSIGNED NOT NULL,
  `import_type` VARCHAR(30) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT UNSIGNED DEFAULT NULL,
  `transaction_count` INT UNSIGNED NOT NULL DEFAULT 0,
  `matched_count` INT UNSIGNED NOT NULL DEFAULT 0,
  `is_archived` TINYINT(1) NOT NULL DEFAULT 0,
  KEY `idx_bank_imports_account` (`bank_account_id`),
  CONSTRAINT `fk_bank_imports_account` FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  CONSTRAINT `fk_bank_imports_user` FOREIGN KEY (`imported_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_import_tx_e2e` ON `bank_import_transactions` (`end_to_end_id`);

CREATE TABLE IF NOT EXISTS `bank_import_dismissed` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `bank_account_id` INT UNSIGNED NOT NULL,
  `match_key` CHAR(40) NOT NULL,
  `transaction_date` DATE NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `reference` VARCHAR(500) DEFAULT NULL,
  `counterparty` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `created_by` INT UNSIGNED DEFAULT NULL,
  UNIQUE KEY `uq_bank_import_dismissed_key` (`match_key`),
  KEY `idx_bank_import_dismissed_account` (`bank_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `bank_import_rules` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `match_iban` VARCHAR(34) DEFAULT NULL COMMENT 'Gegenpartei-IBAN (normalisiert), wichtigstes Merkmal',
  `match_name` VARCHAR(160) DEFAULT NULL COMMENT 'normalisierter Gegenpartei-Name',
  `match_purpose` VARCHAR(200) DEFAULT NULL COMMENT 'normalisiertes Verwendungszweck-Muster (optional)',
  `direction` ENUM('debit','credit') NOT NULL DEFAULT 'debit' COMMENT 'debit=Ausgabe, credit=Einnahme',
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `debit_account_id` INT UNSIGNED DEFAULT NULL,
  `credit_account_id` INT UNSIGNED DEFAULT NULL,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `vat_account_id` INT UNSIGNED DEFAULT NULL,
  `vat_booking_mode` VARCHAR(10) DEFAULT NULL,
  `label` VARCHAR(200) DEFAULT NULL COMMENT 'Anzeigename der Regel (z. B. Kontoführungsgebühr)',
  `auto_book` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'Passende Bankumsätze ohne Rückfrage buchen (vollautomatisch)',
  `hit_count` INT UNSIGNED NOT NULL DEFAULT 1,
  `last_used_at` DATETIME DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_bir_iban` (`match_iban`),
  KEY `idx_bir_name` (`match_name`),
  KEY `idx_bir_active` (`is_active`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sepa_exports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `export_type` ENUM('direct_debit','credit_transfer') NOT NULL,
  `bank_account_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `execution_date` DATE DEFAULT NULL,
  `xml_file_path` VARCHAR(500) DEFAULT NULL,
  `status` ENUM('exported','cancelled') NOT NULL DEFAULT 'exported',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_sepa_exports_type` (`export_type`, `created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sepa_export_items` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `export_id` INT UNSIGNED NOT NULL,
  `request_id` INT UNSIGNED NOT NULL,
  `source_type` VARCHAR(50) NOT NULL,
  `source_id` INT UNSIGNED NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `reference_number` VARCHAR(50) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `end_to_end_id` VARCHAR(35) DEFAULT NULL COMMENT 'Ende-zu-Ende-Kennung in der Exportdatei (Zuordnung von Rückläufern)',
  UNIQUE KEY `uq_sepa_export_request` (`export_id`, `request_id`),
  KEY `idx_sepa_export_item_e2e` (`end_to_end_id`),
  KEY `idx_sepa_export_item_source` (`source_type`, `source_id`),
  KEY `idx_sepa_export_item_request` (`request_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `booking_transfers` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `booking_id` INT UNSIGNED NOT NULL,
  `bank_account_id` INT UNSIGNED NOT NULL,
  `recipient_type` ENUM('member','contact','other') DEFAULT NULL,
  `recipient_id` INT UNSIGNED DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `bank_name` VARCHAR(200) DEFAULT NULL,
  `status` ENUM('planned','exported','paid','cancelled') NOT NULL DEFAULT 'planned',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `description` VARCHAR(255) DEFAULT NULL,
  `context_type` VARCHAR(40) DEFAULT NULL,
  `context_id` INT UNSIGNED DEFAULT NULL,
  KEY `idx_booking_transfers_booking` (`booking_id`),
  KEY `idx_booking_transfers_bank` (`bank_account_id`),
  CONSTRAINT `fk_booking_transfers_booking` FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_booking_transfers_bank` FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  CONSTRAINT `fk_booking_transfers_user` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `paypal_imports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `paypal_account_id` INT UNSIGNED NOT NULL,
  `source_type` ENUM('api','csv') NOT NULL DEFAULT 'api',
  `file_name` VARCHAR(255) DEFAULT NULL,
  `period_start` DATETIME DEFAULT NULL,
  `period_end` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT UNSIGNED DEFAULT NULL,
  `transaction_count` INT UNSIGNED NOT NULL DEFAULT 0,
  `matched_count` INT UNSIGNED NOT NULL DEFAULT 0,
  KEY `idx_paypal_imports_account` (`paypal_account_id`),
  CONSTRAINT `fk_paypal_imports_account` FOREIGN KEY (`paypal_account_id`) REFERENCES `paypal_accounts` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_paypal_imports_user` FOREIGN KEY (`imported_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `paypal_import_transactions` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `import_id` INT UNSIGNED NOT NULL,
  `paypal_account_id` INT UNSIGNED NOT NULL,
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
  `status` ENUM('new','matched','booked','ignored') NOT NULL DEFAULT 'new',
  `booking_id` INT UNSIGNED DEFAULT NULL,
  `match_type` VARCHAR(50) DEFAULT NULL,
  `matched_member_id` INT UNSIGNED DEFAULT NULL,
  `matched_donor_id` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uniq_paypal_tx_account` (`paypal_account_id`, `paypal_transaction_id`),
  KEY `idx_paypal_tx_status` (`status`),
  CONSTRAINT `fk_paypal_tx_import` FOREIGN KEY (`import_id`) REFERENCES `paypal_imports` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_paypal_tx_account` FOREIGN KEY (`paypal_account_id`) REFERENCES `paypal_accounts` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_paypal_tx_booking` FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sumup_config` (
  `betrieb_id` INT UNSIGNED NOT NULL PRIMARY KEY,
  `api_key` VARCHAR(190) DEFAULT NULL,
  `api_client_id` VARCHAR(190) DEFAULT NULL,
  `api_client_secret` VARCHAR(190) DEFAULT NULL,
  `fixed_customer_id` INT UNSIGNED DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `revenue_label` VARCHAR(190) NOT NULL DEFAULT 'SumUp-Kartenzahlung',
  `payment_method_key` VARCHAR(60) NOT NULL DEFAULT 'card',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  CONSTRAINT `fk_sumup_config_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
