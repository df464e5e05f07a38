-- ---------------------------------------------------------------------------
-- Personnel: employees with their absences, the time clock, and the payroll
-- settings, wage types and archived payroll files of each business.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `employees` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT DEFAULT NULL,
  `user_id` INT DEFAULT NULL,
  `personnel_number` VARCHAR(30) DEFAULT NULL,
  `name` VARCHAR(150) NOT NULL,
  `position_title` VARCHAR(100) DEFAULT NULL,
  `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `weekly_hours` DECIMAL(5,2) DEFAULT NULL,
  `color` VARCHAR(7) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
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
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_employees_user` ON `employees` (`user_id`);
CREATE INDEX IF NOT EXISTS `idx_employees_betrieb` ON `employees` (`betrieb_id`);
-- The employee choices: active employees in name order, read from the index
-- alone.
CREATE INDEX IF NOT EXISTS `idx_employees_active_name` ON `employees` (`is_active`, `name`, `betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_employees_updated_at` AFTER UPDATE ON `employees` FOR EACH ROW
WHEN NEW.`updated_at` IS OLD.`updated_at`
BEGIN
  UPDATE `employees` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- The one row that saves of employees without a business lock, so that two
-- of them cannot take the same user link or payroll number at once.
CREATE TABLE IF NOT EXISTS `employee_group_lock` (
  `id` INTEGER PRIMARY KEY
);
INSERT OR IGNORE INTO `employee_group_lock` (`id`) VALUES (1);

CREATE TABLE IF NOT EXISTS `employee_absences` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `employee_id` INT NOT NULL,
  `date_from` DATE NOT NULL,
  `date_to` DATE NOT NULL,
  `kind` VARCHAR(20) NOT NULL DEFAULT 'urlaub',
  `half_day` INTEGER NOT NULL DEFAULT 0,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_employee_absences_employee` ON `employee_absences` (`employee_id`, `date_from`);

CREATE TABLE IF NOT EXISTS `time_clock_entries` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `employee_id` INT NOT NULL,
  `project_id` INT DEFAULT NULL,
  `started_at` DATETIME NOT NULL,
  `ended_at` DATETIME DEFAULT NULL,
  `break_minutes` INT NOT NULL DEFAULT 0,
  `break_started_at` DATETIME DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `project_entry_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `approved_at` DATETIME DEFAULT NULL,
  `approved_by` INT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS `idx_time_clock_employee` ON `time_clock_entries` (`employee_id`, `started_at`);

CREATE TABLE IF NOT EXISTS `payroll_settings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `consultant_number` VARCHAR(7) DEFAULT NULL,
  `client_number` VARCHAR(5) DEFAULT NULL,
  `format` VARCHAR(20) NOT NULL DEFAULT 'datev_lodas',
  `require_approval` INTEGER NOT NULL DEFAULT 1,
  `transfer_cost_center` INTEGER NOT NULL DEFAULT 0,
  `salaried_hours` INTEGER NOT NULL DEFAULT 0,
  `overtime_mode` VARCHAR(10) NOT NULL DEFAULT 'none',
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_payroll_settings_betrieb` ON `payroll_settings` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_payroll_settings_updated_at` AFTER UPDATE ON `payroll_settings` FOR EACH ROW
WHEN NEW.`updated_at` IS OLD.`updated_at`
BEGIN
  UPDATE `payroll_settings` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `payroll_wage_types` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `category` VARCHAR(30) NOT NULL,
  `wage_type` VARCHAR(10) DEFAULT NULL,
  `absence_code` VARCHAR(5) DEFAULT NULL,
  `unit` VARCHAR(10) NOT NULL DEFAULT 'hours'
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_payroll_wage_types` ON `payroll_wage_types` (`betrieb_id`, `category`);

CREATE TABLE IF NOT EXISTS `payroll_exports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `period` CHAR(7) NOT NULL,
  `kind` VARCHAR(12) NOT NULL DEFAULT 'final',
  `format` VARCHAR(20) NOT NULL,
  `file_name` VARCHAR(150) NOT NULL,
  `file_content` TEXT NOT NULL,
  `file_hash` CHAR(64) NOT NULL,
  `employee_count` INT NOT NULL DEFAULT 0,
  `line_count` INT NOT NULL DEFAULT 0,
  `total_hours` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `status` VARCHAR(12) NOT NULL DEFAULT 'active',
  `revoked_at` DATETIME DEFAULT NULL,
  `revoked_by` INT DEFAULT NULL,
  `revoke_reason` VARCHAR(255) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_payroll_exports_period` ON `payroll_exports` (`betrieb_id`, `period`);

CREATE TABLE IF NOT EXISTS `payroll_export_lines` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `export_id` INT NOT NULL,
  `employee_id` INT NOT NULL,
  `category` VARCHAR(30) NOT NULL,
  `wage_type` VARCHAR(10) DEFAULT NULL,
  `hours` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `days` DECIMAL(6,2) NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS `idx_payroll_lines_export` ON `payroll_export_lines` (`export_id`);
CREATE INDEX IF NOT EXISTS `idx_payroll_lines_employee` ON `payroll_export_lines` (`employee_id`);
