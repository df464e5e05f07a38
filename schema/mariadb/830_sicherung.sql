-- ---------------------------------------------------------------------------
-- Backups: one row per run, local or to a profile's target.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `backup_log` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `backup_type` ENUM('full','database','documents') NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` BIGINT UNSIGNED DEFAULT NULL,
  `destination` VARCHAR(100) NOT NULL DEFAULT 'local' COMMENT 'Kommagetrennt: local,ftps,webdav',
  `encrypted` TINYINT(1) NOT NULL DEFAULT 0,
  `status` ENUM('success','failed') NOT NULL,
  `error_message` TEXT,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `part_count` INT UNSIGNED NOT NULL DEFAULT 1 COMMENT 'Anzahl der Teile (Sicherungen über 1024 MB: file_name.001 ...)',
  `note` TEXT DEFAULT NULL COMMENT 'Hinweis zum Lauf, z. B. fehlende Löschrechte am Ziel',
  `location` VARCHAR(500) DEFAULT NULL COMMENT 'Speicherort bei externen Zielen',
  KEY `idx_backup_log_created_by` (`created_by`),
  CONSTRAINT `fk_backup_log_user` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Sicherungsprotokoll';
