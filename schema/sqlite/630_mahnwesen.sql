-- ---------------------------------------------------------------------------
-- Dunning blocks, statutory base interest rates, payment methods of the
-- businesses and the queue of SEPA transfers and direct debits.
-- ---------------------------------------------------------------------------

-- At most one dunning block per invoice; blocked_until NULL = without end.
CREATE TABLE IF NOT EXISTS `dunning_blocks` (
  `document_id` INTEGER PRIMARY KEY NOT NULL,
  `reason` VARCHAR(255) NOT NULL,
  `blocked_until` DATE DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);

-- Base rate (§ 247 BGB) from valid_from until the next row; only changes are listed.
CREATE TABLE IF NOT EXISTS `base_interest_rates` (
  `valid_from` DATE NOT NULL PRIMARY KEY,
  `rate` DECIMAL(6,3) NOT NULL,
  `note` VARCHAR(200) DEFAULT NULL
);
INSERT OR IGNORE INTO `base_interest_rates` (`valid_from`, `rate`, `note`) VALUES
  ('2013-01-01', -0.13, NULL),
  ('2013-07-01', -0.38, NULL),
  ('2014-01-01', -0.63, NULL),
  ('2014-07-01', -0.73, NULL),
  ('2015-01-01', -0.83, NULL),
  ('2016-07-01', -0.88, 'unverändert bis 31.12.2022'),
  ('2023-01-01', 1.62, NULL),
  ('2023-07-01', 3.12, NULL),
  ('2024-01-01', 3.62, 'bisheriger Höchstwert'),
  ('2024-07-01', 3.37, NULL),
  ('2025-01-01', 2.27, NULL),
  ('2025-07-01', 1.27, 'unverändert zum 01.01.2026'),
  ('2026-07-01', 1.52, NULL);

-- Payment methods of a business: its own version of a standard method or a method of its own.
CREATE TABLE IF NOT EXISTS `betrieb_payment_methods` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `method_key` VARCHAR(64) NOT NULL,
  `label` VARCHAR(120) NOT NULL,
  `main_db_bank_account_id` INT DEFAULT NULL,
  `main_db_chart_account_id` INT DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `is_system` INTEGER NOT NULL DEFAULT 0,
  `epc_qr_enabled` INTEGER NOT NULL DEFAULT 1,
  `payment_note` VARCHAR(500) DEFAULT NULL,
  `icon` VARCHAR(64) DEFAULT NULL,
  `icon_color` VARCHAR(20) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uniq_betrieb_payment_method` ON `betrieb_payment_methods` (`betrieb_id`, `method_key`);
CREATE INDEX IF NOT EXISTS `idx_betrieb_payment_methods_betrieb` ON `betrieb_payment_methods` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_payment_methods_updated_at` AFTER UPDATE ON `betrieb_payment_methods` FOR EACH ROW
BEGIN
  UPDATE `betrieb_payment_methods` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Queued SEPA credit transfers and direct debits, one per source.
CREATE TABLE IF NOT EXISTS `sepa_requests` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `request_type` TEXT NOT NULL CHECK (`request_type` IN ('direct_debit','credit_transfer')),
  `source_type` VARCHAR(50) NOT NULL,
  `source_id` INT NOT NULL,
  `bank_account_id` INT DEFAULT NULL,
  `member_id` INT DEFAULT NULL,
  `donor_id` INT DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `mandate_reference` VARCHAR(35) DEFAULT NULL,
  `mandate_sign_date` DATE DEFAULT NULL,
  `sequence_type` TEXT NOT NULL DEFAULT 'OOFF' CHECK (`sequence_type` IN ('FRST','RCUR','OOFF','FNAL')),
  `amount` DECIMAL(14,2) NOT NULL,
  `reference_number` VARCHAR(50) DEFAULT NULL,
  `remittance_info` VARCHAR(140) DEFAULT NULL,
  `requested_date` DATE DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'open' CHECK (`status` IN ('open','exported','paid','cancelled','returned')),
  `last_exported_at` DATETIME DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `mandate_amend_reference` VARCHAR(35) DEFAULT NULL,
  `mandate_amend_iban` VARCHAR(34) DEFAULT NULL,
  `return_reason` VARCHAR(10) DEFAULT NULL,
  `returned_at` DATE DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_sepa_request_source` ON `sepa_requests` (`source_type`, `source_id`);
CREATE INDEX IF NOT EXISTS `idx_sepa_request_type_status` ON `sepa_requests` (`request_type`, `status`);
CREATE INDEX IF NOT EXISTS `idx_sepa_request_bank` ON `sepa_requests` (`bank_account_id`);
CREATE TRIGGER IF NOT EXISTS `trg_sepa_requests_updated_at` AFTER UPDATE ON `sepa_requests` FOR EACH ROW
BEGIN
  UPDATE `sepa_requests` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
