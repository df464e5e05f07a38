-- ---------------------------------------------------------------------------
-- Projects and their entries (time, travel, material, ...).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `erp_projects` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_number` VARCHAR(30) NOT NULL UNIQUE,
  `contract_number` VARCHAR(60) DEFAULT NULL,
  `order_number` VARCHAR(60) DEFAULT NULL,
  `name` VARCHAR(200) NOT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'active' CHECK (`status` IN ('active','paused','completed','archived')),
  `start_date` DATE DEFAULT NULL,
  `end_date` DATE DEFAULT NULL,
  `budget` DECIMAL(12,2) DEFAULT NULL,
  `default_rate_id` INT DEFAULT NULL,
  `default_tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `travel_rate_km` DECIMAL(6,2) NOT NULL DEFAULT 0.30,
  `travel_cost` DECIMAL(10,2) DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `project_street` VARCHAR(200) DEFAULT NULL,
  `project_house_number` VARCHAR(20) DEFAULT NULL,
  `project_zip` VARCHAR(10) DEFAULT NULL,
  `project_city` VARCHAR(120) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'time_material',
  `planned_hours` DECIMAL(10,2) DEFAULT NULL,
  `holiday_state` VARCHAR(2) DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS `idx_erp_projects_status` ON `erp_projects` (`status`);
CREATE INDEX IF NOT EXISTS `idx_erp_projects_customer` ON `erp_projects` (`customer_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_projects_updated_at` AFTER UPDATE ON `erp_projects` FOR EACH ROW
BEGIN
  UPDATE `erp_projects` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `erp_project_entries` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `entry_type` TEXT NOT NULL DEFAULT 'time' CHECK (`entry_type` IN ('time','material','expense','income','offer','delivery_note','credit_note')),
  `is_travel` INTEGER NOT NULL DEFAULT 0,
  `parent_entry_id` INT DEFAULT NULL,
  `source_offer_id` INT DEFAULT NULL,
  `source_delivery_note_id` INT DEFAULT NULL,
  `source_credit_note_id` INT DEFAULT NULL,
  `entry_date` DATE NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `quantity` DECIMAL(12,3) NOT NULL DEFAULT 1,
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'HUR',
  `rate_id` INT DEFAULT NULL,
  `unit_price` DECIMAL(12,4) NOT NULL DEFAULT 0,
  `amount` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `cost_amount` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `variant_id` INT DEFAULT NULL,
  `appointment_id` INT DEFAULT NULL,
  `delivery_date` DATE DEFAULT NULL,
  `billable` INTEGER NOT NULL DEFAULT 1,
  `billed` INTEGER NOT NULL DEFAULT 0,
  `billed_document_id` INT DEFAULT NULL,
  `receipt_path` VARCHAR(500) DEFAULT NULL,
  `receipt_name` VARCHAR(255) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `employee_id` INT DEFAULT NULL,
  `start_time` VARCHAR(5) DEFAULT NULL,
  `end_time` VARCHAR(5) DEFAULT NULL,
  `break_minutes` INT NOT NULL DEFAULT 0,
  `approved_at` DATETIME DEFAULT NULL,
  `approved_by` INT DEFAULT NULL,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pe_project` ON `erp_project_entries` (`project_id`, `entry_date`);
CREATE INDEX IF NOT EXISTS `idx_pe_billing` ON `erp_project_entries` (`project_id`, `billable`, `billed`);
-- The entries a document bills, asked by every finalisation.
CREATE INDEX IF NOT EXISTS `idx_pe_billed_document` ON `erp_project_entries` (`billed_document_id`, `billed`);
CREATE INDEX IF NOT EXISTS `idx_pe_employee_date` ON `erp_project_entries` (`employee_id`, `entry_date`);
-- An entry's travel entry (the form's notice, the save's check, the unlinking
-- on delete) without reading every entry of every project.
CREATE INDEX IF NOT EXISTS `idx_pe_parent` ON `erp_project_entries` (`parent_entry_id`, `is_travel`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_entries_updated_at` AFTER UPDATE ON `erp_project_entries` FOR EACH ROW
BEGIN
  UPDATE `erp_project_entries` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Appointments of the calendar and the employees and vehicles assigned to them.
CREATE TABLE IF NOT EXISTS `erp_appointments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT DEFAULT NULL,
  `project_id` INT DEFAULT NULL,
  `title` VARCHAR(250) NOT NULL,
  `location` VARCHAR(250) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `start_at` DATETIME NOT NULL,
  `end_at` DATETIME DEFAULT NULL,
  `all_day` INTEGER NOT NULL DEFAULT 0,
  `has_travel` INTEGER NOT NULL DEFAULT 0,
  `travel_cost` DECIMAL(10,2) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'planned' CHECK (`status` IN ('planned','done','cancelled')),
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_appt_start` ON `erp_appointments` (`start_at`);
CREATE INDEX IF NOT EXISTS `idx_appt_project` ON `erp_appointments` (`project_id`);
CREATE INDEX IF NOT EXISTS `idx_appt_betrieb` ON `erp_appointments` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_appointments_updated_at` AFTER UPDATE ON `erp_appointments` FOR EACH ROW
BEGIN
  UPDATE `erp_appointments` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `appointment_employees` (
  `appointment_id` INT NOT NULL,
  `employee_id` INT NOT NULL,
  PRIMARY KEY (`appointment_id`, `employee_id`)
);
CREATE INDEX IF NOT EXISTS `idx_apptemp_employee` ON `appointment_employees` (`employee_id`);

CREATE TABLE IF NOT EXISTS `appointment_vehicles` (
  `appointment_id` INT NOT NULL,
  `vehicle_id` INT NOT NULL,
  PRIMARY KEY (`appointment_id`, `vehicle_id`)
);
CREATE INDEX IF NOT EXISTS `idx_apptveh_vehicle` ON `appointment_vehicles` (`vehicle_id`);
