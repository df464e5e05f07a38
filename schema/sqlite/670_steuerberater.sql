-- ---------------------------------------------------------------------------
-- Receipt transfer to the tax advisor: the transfer profiles and the log of
-- the receipts each profile has handed over (one row per profile, receipt,
-- month and file kind).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `tax_advisor_transfers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `target_type` VARCHAR(20) NOT NULL,
  `target_url` VARCHAR(500) DEFAULT NULL,
  `target_host` VARCHAR(200) DEFAULT NULL,
  `target_port` INT DEFAULT NULL,
  `target_share` VARCHAR(200) DEFAULT NULL,
  `target_path` VARCHAR(500) DEFAULT NULL,
  `target_domain` VARCHAR(100) DEFAULT NULL,
  `target_username` VARCHAR(200) DEFAULT NULL,
  `tls_no_verify` INTEGER NOT NULL DEFAULT 0,
  `email_outgoing` VARCHAR(200) DEFAULT NULL,
  `email_incoming` VARCHAR(200) DEFAULT NULL,
  `folder_pattern` VARCHAR(200) NOT NULL DEFAULT '{jahr}/{monat}/{art}',
  `file_pattern` VARCHAR(200) NOT NULL DEFAULT '{datum}_{nummer}_{partner}',
  `include_outgoing` INTEGER NOT NULL DEFAULT 1,
  `include_incoming` INTEGER NOT NULL DEFAULT 1,
  `outgoing_basis` VARCHAR(10) NOT NULL DEFAULT 'auto',
  `incoming_basis` VARCHAR(10) NOT NULL DEFAULT 'invoice',
  `include_pdf` INTEGER NOT NULL DEFAULT 1,
  `include_xml` INTEGER NOT NULL DEFAULT 1,
  `include_list` INTEGER NOT NULL DEFAULT 1,
  `as_zip` INTEGER NOT NULL DEFAULT 0,
  `only_new` INTEGER NOT NULL DEFAULT 1,
  `auto_enabled` INTEGER NOT NULL DEFAULT 0,
  `auto_day` INT NOT NULL DEFAULT 5,
  `auto_time` VARCHAR(5) NOT NULL DEFAULT '06:30',
  `lookback_months` INT NOT NULL DEFAULT 2,
  `auto_interval` VARCHAR(10) NOT NULL DEFAULT 'month',
  `auto_weekday` INT NOT NULL DEFAULT 1,
  `last_auto_period` VARCHAR(7) DEFAULT NULL,
  `last_auto_week` VARCHAR(8) DEFAULT NULL,
  `instant_enabled` INTEGER NOT NULL DEFAULT 0,
  `instant_since` DATETIME DEFAULT NULL,
  `last_run_at` DATETIME DEFAULT NULL,
  `last_result` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_tat_betrieb` ON `tax_advisor_transfers` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfers_updated_at` AFTER UPDATE ON `tax_advisor_transfers` FOR EACH ROW
BEGIN
  UPDATE `tax_advisor_transfers` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `tax_advisor_transfer_log` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `transfer_id` INT NOT NULL,
  `document_kind` VARCHAR(10) NOT NULL,
  `document_id` INT NOT NULL,
  `period` VARCHAR(7) NOT NULL,
  `file_kind` VARCHAR(10) NOT NULL,
  `file_name` VARCHAR(500) NOT NULL,
  `file_hash` CHAR(64) DEFAULT NULL,
  `transferred_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`transfer_id`) REFERENCES `tax_advisor_transfers` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_tatl_beleg` ON `tax_advisor_transfer_log` (`transfer_id`, `document_kind`, `document_id`, `period`, `file_kind`);
