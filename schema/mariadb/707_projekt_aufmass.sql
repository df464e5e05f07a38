-- ---------------------------------------------------------------------------
-- Site records of projects: measurements, reports, acceptances and files.
-- ---------------------------------------------------------------------------

-- gaeb_item_id names an item of a stored bill of quantities; no foreign key.
CREATE TABLE IF NOT EXISTS `project_measurements` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `title` VARCHAR(250) NOT NULL COMMENT 'Leistung (Aufmaß-Position)',
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'MTK',
  `unit_price` DECIMAL(12,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `variant_id` INT UNSIGNED DEFAULT NULL,
  `note` TEXT DEFAULT NULL,
  `project_entry_id` INT UNSIGNED DEFAULT NULL COMMENT 'übernommene Projekt-Position',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `gaeb_item_id` INT UNSIGNED DEFAULT NULL COMMENT 'GAEB-Position, zu der das Aufmaß gehört',
  KEY `idx_measurements_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Aufmaß-Positionen';

CREATE TABLE IF NOT EXISTS `project_measurement_lines` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `measurement_id` INT UNSIGNED NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `description` VARCHAR(250) DEFAULT NULL COMMENT 'Ort/Bauteil',
  `factor` DECIMAL(12,3) NOT NULL DEFAULT 1 COMMENT 'Anzahl',
  `length` DECIMAL(12,3) DEFAULT NULL,
  `width` DECIMAL(12,3) DEFAULT NULL,
  `height` DECIMAL(12,3) DEFAULT NULL,
  `is_deduction` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'Abzug (Öffnungen)',
  `quantity` DECIMAL(14,3) NOT NULL DEFAULT 0 COMMENT 'Ergebnis der Zeile',
  KEY `idx_measlines_measurement` (`measurement_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Zeilen des Aufmaßes';

CREATE TABLE IF NOT EXISTS `project_reports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `report_type` VARCHAR(10) NOT NULL DEFAULT 'daily',
  `report_date` DATE NOT NULL,
  `weather` VARCHAR(100) DEFAULT NULL,
  `temperature` VARCHAR(20) DEFAULT NULL,
  `present_persons` TEXT DEFAULT NULL COMMENT 'anwesende Personen',
  `work_done` TEXT DEFAULT NULL COMMENT 'ausgeführte Arbeiten',
  `obstacles` TEXT DEFAULT NULL COMMENT 'Behinderungen, Besonderheiten',
  `notes` TEXT DEFAULT NULL,
  `signer_name` VARCHAR(150) DEFAULT NULL,
  `signature_path` VARCHAR(500) DEFAULT NULL,
  `signed_at` DATETIME DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_reports_project` (`project_id`, `report_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Tages- und Regieberichte (Bautagebuch)';

CREATE TABLE IF NOT EXISTS `project_acceptances` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `acceptance_date` DATE NOT NULL,
  `acceptance_type` VARCHAR(20) NOT NULL DEFAULT 'full',
  `participants` TEXT DEFAULT NULL,
  `defects` TEXT DEFAULT NULL COMMENT 'festgestellte Mängel',
  `reservations` TEXT DEFAULT NULL COMMENT 'Vorbehalte (Mängel, Vertragsstrafe)',
  `warranty_years` INT NOT NULL DEFAULT 5,
  `warranty_end` DATE DEFAULT NULL COMMENT 'Ende der Gewährleistung',
  `signer_name` VARCHAR(150) DEFAULT NULL,
  `signature_path` VARCHAR(500) DEFAULT NULL,
  `signed_at` DATETIME DEFAULT NULL,
  `task_id` INT UNSIGNED DEFAULT NULL COMMENT 'Erinnerung (tasks.id)',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_acceptances_project` (`project_id`),
  KEY `idx_acceptances_warranty` (`warranty_end`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Abnahmeprotokolle';

CREATE TABLE IF NOT EXISTS `erp_project_documents` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` INT UNSIGNED NOT NULL DEFAULT 0,
  `uploaded_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `report_id` INT UNSIGNED DEFAULT NULL COMMENT 'Foto zu einem Tages-/Regiebericht',
  `task_id` INT UNSIGNED DEFAULT NULL COMMENT 'Datei zu einer Projektaufgabe',
  `acceptance_id` INT UNSIGNED DEFAULT NULL COMMENT 'Datei zu einem Abnahmeprotokoll',
  `note_id` INT UNSIGNED DEFAULT NULL COMMENT 'Datei zu einer Projektnotiz',
  KEY `idx_pd_project` (`project_id`),
  CONSTRAINT `fk_pd_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
