-- ---------------------------------------------------------------------------
-- POP3 mailboxes from which supplier invoices are taken in, the log of the
-- messages read from them and the outcome of each attachment. The mailbox
-- password is not kept here but in `encrypted_credentials`.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `pop3_accounts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `host` VARCHAR(190) NOT NULL,
  `port` INT UNSIGNED NOT NULL DEFAULT 995,
  `encryption` ENUM('ssl','tls','none') NOT NULL DEFAULT 'ssl',
  `username` VARCHAR(190) NOT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `fetch_interval_minutes` INT UNSIGNED NOT NULL DEFAULT 0,
  `last_run_at` DATETIME NULL DEFAULT NULL,
  `last_status` VARCHAR(20) NULL DEFAULT NULL,
  `last_message` VARCHAR(255) NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  INDEX `idx_pop3_betrieb` (`betrieb_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `pop3_fetch_log` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `pop3_account_id` INT UNSIGNED NOT NULL,
  `message_uid` VARCHAR(190) NOT NULL,
  `subject` VARCHAR(500) DEFAULT NULL,
  `from_address` VARCHAR(255) DEFAULT NULL,
  `email_date` DATETIME DEFAULT NULL,
  `eml_path` VARCHAR(500) DEFAULT NULL,
  `eml_sha256` CHAR(64) DEFAULT NULL,
  `fetched_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `incoming_invoice_id` INT UNSIGNED NULL DEFAULT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'ok',
  `message` VARCHAR(255) NULL DEFAULT NULL,
  `smime_status` VARCHAR(20) DEFAULT NULL,
  `smime_info` VARCHAR(255) DEFAULT NULL,
  UNIQUE KEY `uq_pop3_account_uid` (`pop3_account_id`, `message_uid`),
  INDEX `idx_pop3_log_account` (`pop3_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `pop3_fetch_attachments` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `pop3_fetch_log_id` INT UNSIGNED NOT NULL,
  `filename` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) DEFAULT NULL,
  `incoming_invoice_id` INT UNSIGNED DEFAULT NULL,
  `auto_processed` TINYINT(1) NOT NULL DEFAULT 0,
  `status` VARCHAR(20) NOT NULL DEFAULT 'ok',
  `message` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  INDEX `idx_pfa_log` (`pop3_fetch_log_id`),
  INDEX `idx_pfa_invoice` (`incoming_invoice_id`),
  CONSTRAINT `fk_pfa_log` FOREIGN KEY (`pop3_fetch_log_id`) REFERENCES `pop3_fetch_log` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
