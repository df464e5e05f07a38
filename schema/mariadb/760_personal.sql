-- ---------------------------------------------------------------------------
-- Personnel: employees with their absences, the time clock, and the payroll
-- settings, wage types and archived payroll files of each business.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `employees` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `user_id` INT UNSIGNED DEFAULT NULL,
  `personnel_number` VARCHAR(30) DEFAULT NULL,
  `name` VARCHAR(150) NOT NULL,
  `position_title` VARCHAR(100) DEFAULT NULL,
  `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `weekly_hours` DECIMAL(5,2) DEFAULT NULL,
  `color` VARCHAR(7) DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `notes` TEXT DEFAULT NULL,
  `payroll_number` VARCHAR(10) DEFAULT NULL,
  `employment_type` VARCHAR(20) NOT NULL DEFAULT 'vollzeit',
  `pay_type` VARCHAR(12) NOT NULL DEFAULT 'stundenlohn',
  `hourly_wage` DECIMAL(10,2) DEFAULT NULL,
  `monthly_salary` DECIMAL(10,2) DEFAULT NULL,
  `entry_date` DATE DEFAULT NULL,
  `exit_date` DATE DEFAULT NULL,
  `cost_center` VARCHAR(20) DEFAULT NULL,
  `work_weekdays` VARCHAR(13) NOT NULL DEFAULT '1,2,3,4,5',
  `vacation_days` DECIMAL(4,1) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_employees_user` (`user_id`),
  KEY `idx_employees_betrieb` (`betrieb_id`),
  KEY `idx_employees_active_name` (`is_active`, `name`, `betrieb_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The one row that saves of employees without a business lock, so that two
-- of them cannot take the same user link or payroll number at once.
CREATE TABLE IF NOT EXISTS `employee_group_lock` (
  `id` INT UNSIGNED NOT NULL PRIMARY KEY
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `employee_group_lock` (`id`) VALUES (1);

CREATE TABLE IF NOT EXISTS `employee_absences` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `employee_id` INT UNSIGNED NOT NULL,
  `date_from` DATE NOT NULL,
  `date_to` DATE NOT NULL,
  `kind` VARCHAR(20) NOT NULL DEFAULT 'urlaub',
  `half_day` TINYINT(1) NOT NULL DEFAULT 0,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_employee_absences_employee` (`employee_id`, `date_from`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `time_clock_entries` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `employee_id` INT UNSIGNED NOT NULL,
  `project_id` INT UNSIGNED DEFAULT NULL,
  `started_at` DATETIME NOT NULL,
  `ended_at` DATETIME DEFAULT NULL,
  `break_minutes` INT NOT NULL DEFAULT 0,
  `break_started_at` DATETIME DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `project_entry_id` INT UNSIGNED DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `approved_at` DATETIME DEFAULT NULL,
  `approved_by` INT UNSIGNED DEFAULT NULL,
  KEY `idx_time_clock_employee` (`employee_id`, `started_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `payroll_settings` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `consultant_number` VARCHAR(7) DEFAULT NULL,
  `client_number` VARCHAR(5) DEFAULT NULL,
  `format` VARCHAR(20) NOT NULL DEFAULT 'datev_lodas',
  `require_approval` TINYINT(1) NOT NULL DEFAULT 1,
  `transfer_cost_center` TINYINT(1) NOT NULL DEFAULT 0,
  `salaried_hours` TINYINT(1) NOT NULL DEFAULT 0,
  `overtime_mode` VARCHAR(10) NOT NULL DEFAULT 'none',
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_payroll_settings_betrieb` (`betrieb_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `payroll_wage_types` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `category` VARCHAR(30) NOT NULL,
  `wage_type` VARCHAR(10) DEFAULT NULL,
  `absence_code` VARCHAR(5) DEFAULT NULL,
  `unit` VARCHAR(10) NOT NULL DEFAULT 'hours',
  UNIQUE KEY `uq_payroll_wage_types` (`betrieb_id`, `category`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `payroll_exports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `period` CHAR(7) NOT NULL COMMENT 'Abrechnungsmonat JJJJ-MM',
  `kind` VARCHAR(12) NOT NULL DEFAULT 'final' COMMENT 'final = Monatsabschluss, correction = Korrektur',
  `format` VARCHAR(20) NOT NULL,
  `file_name` VARCHAR(150) NOT NULL,
  `file_content` MEDIUMTEXT NOT NULL COMMENT 'übergebene Datei (Archiv)',
  `file_hash` CHAR(64) NOT NULL COMMENT 'SHA-256 der ausgelieferten Datei',
  `employee_count` INT NOT NULL DEFAULT 0,
  `line_count` INT NOT NULL DEFAULT 0,
  `total_hours` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `status` VARCHAR(12) NOT NULL DEFAULT 'active' COMMENT 'active|revoked',
  `revoked_at` DATETIME DEFAULT NULL,
  `revoked_by` INT UNSIGNED DEFAULT NULL,
  `revoke_reason` VARCHAR(255) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_payroll_exports_period` (`betrieb_id`, `period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Lohnexport: abgeschlossene Monate und Korrekturen';

CREATE TABLE IF NOT EXISTS `payroll_export_lines` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `export_id` INT UNSIGNED NOT NULL,
  `employee_id` INT UNSIGNED NOT NULL,
  `category` VARCHAR(30) NOT NULL,
  `wage_type` VARCHAR(10) DEFAULT NULL,
  `hours` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `days` DECIMAL(6,2) NOT NULL DEFAULT 0,
  KEY `idx_payroll_lines_export` (`export_id`),
  KEY `idx_payroll_lines_employee` (`employee_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Lohnexport: übergebene Werte je Mitarbeiter und Kategorie';

