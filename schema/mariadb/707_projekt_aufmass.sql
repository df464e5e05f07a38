-- ---------------------------------------------------------------------------
-- Site records of projects: measurements with their lines.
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
