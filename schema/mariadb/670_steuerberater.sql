-- ---------------------------------------------------------------------------
-- Receipt transfer to the tax advisor: the transfer profiles and the log of
-- the receipts each profile has handed over (one row per profile, receipt,
-- month and file kind).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `tax_advisor_transfers` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `target_type` VARCHAR(20) NOT NULL COMMENT 'smb | webdav | sftp | ftps | ftp | folder | email',
  `target_url` VARCHAR(500) DEFAULT NULL,
  `target_host` VARCHAR(200) DEFAULT NULL,
  `target_port` INT DEFAULT NULL,
  `target_share` VARCHAR(200) DEFAULT NULL,
  `target_path` VARCHAR(500) DEFAULT NULL,
  `target_domain` VARCHAR(100) DEFAULT NULL,
  `target_username` VARCHAR(200) DEFAULT NULL,
  `tls_no_verify` TINYINT(1) NOT NULL DEFAULT 0,
  `email_outgoing` VARCHAR(200) DEFAULT NULL COMMENT 'z. B. DATEV-Upload-Adresse Rechnungsausgang',
  `email_incoming` VARCHAR(200) DEFAULT NULL COMMENT 'z. B. DATEV-Upload-Adresse Rechnungseingang',
  `folder_pattern` VARCHAR(200) NOT NULL DEFAULT '{jahr}/{monat}/{art}',
  `file_pattern` VARCHAR(200) NOT NULL DEFAULT '{datum}_{nummer}_{partner}',
  `include_outgoing` TINYINT(1) NOT NULL DEFAULT 1,
  `include_incoming` TINYINT(1) NOT NULL DEFAULT 1,
  `outgoing_basis` VARCHAR(10) NOT NULL DEFAULT 'auto' COMMENT 'auto | soll | ist',
  `incoming_basis` VARCHAR(10) NOT NULL DEFAULT 'invoice' COMMENT 'invoice | payment',
  `include_pdf` TINYINT(1) NOT NULL DEFAULT 1,
  `include_xml` TINYINT(1) NOT NULL DEFAULT 1,
  `include_list` TINYINT(1) NOT NULL DEFAULT 1,
  `as_zip` TINYINT(1) NOT NULL DEFAULT 0,
  `only_new` TINYINT(1) NOT NULL DEFAULT 1,
  `auto_enabled` TINYINT(1) NOT NULL DEFAULT 0,
  `auto_day` INT NOT NULL DEFAULT 5,
  `auto_time` VARCHAR(5) NOT NULL DEFAULT '06:30',
  `lookback_months` INT NOT NULL DEFAULT 2,
  `auto_interval` VARCHAR(10) NOT NULL DEFAULT 'month' COMMENT 'month | week',
  `auto_weekday` INT NOT NULL DEFAULT 1 COMMENT '1 = Montag … 7 = Sonntag',
  `last_auto_period` VARCHAR(7) DEFAULT NULL,
  `last_auto_week` VARCHAR(8) DEFAULT NULL COMMENT 'JJJJ-Wnn',
  `instant_enabled` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'sofort nach Finalisieren/Buchen (nur E-Mail)',
  `instant_since` DATETIME DEFAULT NULL,
  `last_run_at` DATETIME DEFAULT NULL,
  `last_result` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_tat_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_tat_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Belegübergabe an den Steuerberater: Profile';

CREATE TABLE IF NOT EXISTS `tax_advisor_transfer_log` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `transfer_id` INT UNSIGNED NOT NULL,
  `document_kind` VARCHAR(10) NOT NULL COMMENT 'document | incoming',
  `document_id` INT UNSIGNED NOT NULL,
  `period` VARCHAR(7) NOT NULL COMMENT 'Monat der Zuordnung JJJJ-MM',
  `file_kind` VARCHAR(10) NOT NULL COMMENT 'pdf | xml | mail',
  `file_name` VARCHAR(500) NOT NULL,
  `file_hash` CHAR(64) DEFAULT NULL,
  `transferred_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_tatl_beleg` (`transfer_id`, `document_kind`, `document_id`, `period`, `file_kind`),
  CONSTRAINT `fk_tatl_transfer` FOREIGN KEY (`transfer_id`) REFERENCES `tax_advisor_transfers` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Belegübergabe an den Steuerberater: übertragene Belege';
