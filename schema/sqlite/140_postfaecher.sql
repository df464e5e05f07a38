-- ---------------------------------------------------------------------------
-- POP3 mailboxes from which supplier invoices are taken in, the log of the
-- messages read from them and the outcome of each attachment. The mailbox
-- password is not kept here but in `encrypted_credentials`.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `pop3_accounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `host` VARCHAR(190) NOT NULL,
  `port` INT NOT NULL DEFAULT 995,
  `encryption` TEXT NOT NULL DEFAULT 'ssl' CHECK (`encryption` IN ('ssl','tls','none')),
  `username` VARCHAR(190) NOT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `last_run_at` DATETIME NULL DEFAULT NULL,
  `last_status` VARCHAR(20) NULL DEFAULT NULL,
  `last_message` VARCHAR(255) NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `fetch_interval_minutes` INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS `idx_pop3_betrieb` ON `pop3_accounts` (`betrieb_id`);

CREATE TABLE IF NOT EXISTS `pop3_fetch_log` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `pop3_account_id` INT NOT NULL,
  `message_uid` VARCHAR(190) NOT NULL,
  `subject` VARCHAR(500) DEFAULT NULL,
  `from_address` VARCHAR(255) DEFAULT NULL,
  `email_date` DATETIME DEFAULT NULL,
  `eml_path` VARCHAR(500) DEFAULT NULL,
  `eml_sha256` CHAR(64) DEFAULT NULL,
  `fetched_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `incoming_invoice_id` INT NULL DEFAULT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'ok',
  `message` VARCHAR(255) NULL DEFAULT NULL,
  `smime_status` VARCHAR(20) DEFAULT NULL,
  `smime_info` VARCHAR(255) DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_pop3_account_uid` ON `pop3_fetch_log` (`pop3_account_id`, `message_uid`);
CREATE INDEX IF NOT EXISTS `idx_pop3_log_account` ON `pop3_fetch_log` (`pop3_account_id`);

CREATE TABLE IF NOT EXISTS `pop3_fetch_attachments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `pop3_fetch_log_id` INT NOT NULL,
  `filename` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) DEFAULT NULL,
  `incoming_invoice_id` INT DEFAULT NULL,
  `auto_processed` INTEGER NOT NULL DEFAULT 0,
  `status` VARCHAR(20) NOT NULL DEFAULT 'ok',
  `message` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`pop3_fetch_log_id`) REFERENCES `pop3_fetch_log` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pfa_log` ON `pop3_fetch_attachments` (`pop3_fetch_log_id`);
CREATE INDEX IF NOT EXISTS `idx_pfa_invoice` ON `pop3_fetch_attachments` (`incoming_invoice_id`);
