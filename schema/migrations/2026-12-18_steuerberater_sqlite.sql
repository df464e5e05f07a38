-- The receipt-transfer profiles and their log for databases installed before
-- they came; a new installation has them from its install script.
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
CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfers_ortszeit_ins` AFTER INSERT ON `tax_advisor_transfers` FOR EACH ROW
WHEN (NEW.`instant_since` = CURRENT_TIMESTAMP) OR (NEW.`last_run_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tax_advisor_transfers` SET
    `instant_since` = CASE WHEN NEW.`instant_since` = CURRENT_TIMESTAMP THEN datetime(NEW.`instant_since`, 'localtime') ELSE `instant_since` END,
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfers_ortszeit_upd` AFTER UPDATE ON `tax_advisor_transfers` FOR EACH ROW
WHEN (NEW.`instant_since` = CURRENT_TIMESTAMP AND NEW.`instant_since` IS NOT OLD.`instant_since`)
  OR (NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `tax_advisor_transfers` SET
    `instant_since` = CASE WHEN NEW.`instant_since` = CURRENT_TIMESTAMP AND NEW.`instant_since` IS NOT OLD.`instant_since` THEN datetime(NEW.`instant_since`, 'localtime') ELSE `instant_since` END,
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at` THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfer_log_ortszeit_ins` AFTER INSERT ON `tax_advisor_transfer_log` FOR EACH ROW
WHEN (NEW.`transferred_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tax_advisor_transfer_log` SET `transferred_at` = datetime(NEW.`transferred_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfer_log_ortszeit_upd` AFTER UPDATE ON `tax_advisor_transfer_log` FOR EACH ROW
WHEN (NEW.`transferred_at` = CURRENT_TIMESTAMP AND NEW.`transferred_at` IS NOT OLD.`transferred_at`)
BEGIN
  UPDATE `tax_advisor_transfer_log` SET `transferred_at` = datetime(NEW.`transferred_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
