-- ---------------------------------------------------------------------------
-- Projects and their entries (time, travel, material, ...).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `erp_projects` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_number` VARCHAR(30) NOT NULL UNIQUE,
  `contract_number` VARCHAR(60) DEFAULT NULL,
  `order_number` VARCHAR(60) DEFAULT NULL,
  `name` VARCHAR(200) NOT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `customer_id` INT UNSIGNED DEFAULT NULL,
  `status` ENUM('active','paused','completed','archived') NOT NULL DEFAULT 'active',
  `start_date` DATE DEFAULT NULL,
  `end_date` DATE DEFAULT NULL,
  `budget` DECIMAL(12,2) DEFAULT NULL,
  `default_rate_id` INT UNSIGNED DEFAULT NULL,
  `default_tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `travel_rate_km` DECIMAL(6,2) NOT NULL DEFAULT 0.30,
  `travel_cost` DECIMAL(10,2) DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `project_street` VARCHAR(200) DEFAULT NULL,
  `project_house_number` VARCHAR(20) DEFAULT NULL,
  `project_zip` VARCHAR(10) DEFAULT NULL,
  `project_city` VARCHAR(120) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'time_material',
  `planned_hours` DECIMAL(10,2) DEFAULT NULL,
  `holiday_state` VARCHAR(2) DEFAULT NULL,
  KEY `idx_erp_projects_status` (`status`),
  KEY `idx_erp_projects_customer` (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `erp_project_entries` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `entry_type` ENUM('time','material','expense','income','offer','delivery_note','credit_note') NOT NULL DEFAULT 'time',
  `is_travel` TINYINT(1) NOT NULL DEFAULT 0,
  `parent_entry_id` INT UNSIGNED DEFAULT NULL,
  `source_offer_id` INT UNSIGNED DEFAULT NULL,
  `source_delivery_note_id` INT UNSIGNED DEFAULT NULL,
  `source_credit_note_id` INT UNSIGNED DEFAULT NULL,
  `entry_date` DATE NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `quantity` DECIMAL(12,3) NOT NULL DEFAULT 1,
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'HUR',
  `rate_id` INT UNSIGNED DEFAULT NULL,
  `unit_price` DECIMAL(12,4) NOT NULL DEFAULT 0,
  `amount` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `cost_amount` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `variant_id` INT UNSIGNED DEFAULT NULL,
  `appointment_id` INT UNSIGNED DEFAULT NULL,
  `delivery_date` DATE DEFAULT NULL,
  `billable` TINYINT(1) NOT NULL DEFAULT 1,
  `billed` TINYINT(1) NOT NULL DEFAULT 0,
  `billed_document_id` INT UNSIGNED DEFAULT NULL,
  `receipt_path` VARCHAR(500) DEFAULT NULL,
  `receipt_name` VARCHAR(255) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `employee_id` INT UNSIGNED DEFAULT NULL,
  `start_time` VARCHAR(5) DEFAULT NULL,
  `end_time` VARCHAR(5) DEFAULT NULL,
  `break_minutes` INT NOT NULL DEFAULT 0,
  `approved_at` DATETIME DEFAULT NULL,
  `approved_by` INT UNSIGNED DEFAULT NULL,
  KEY `idx_pe_project` (`project_id`, `entry_date`),
  KEY `idx_pe_billing` (`project_id`, `billable`, `billed`),
  KEY `idx_pe_billed_document` (`billed_document_id`, `billed`),
  KEY `idx_pe_employee_date` (`employee_id`, `entry_date`),
  KEY `idx_pe_parent` (`parent_entry_id`, `is_travel`),
  CONSTRAINT `fk_pe_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Appointments of the calendar and the employees and vehicles assigned to them.
CREATE TABLE IF NOT EXISTS `erp_appointments` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `project_id` INT UNSIGNED DEFAULT NULL,
  `title` VARCHAR(250) NOT NULL,
  `location` VARCHAR(250) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `start_at` DATETIME NOT NULL,
  `end_at` DATETIME DEFAULT NULL,
  `all_day` TINYINT(1) NOT NULL DEFAULT 0,
  `has_travel` TINYINT(1) NOT NULL DEFAULT 0,
  `travel_cost` DECIMAL(10,2) DEFAULT NULL,
  `status` ENUM('planned','done','cancelled') NOT NULL DEFAULT 'planned',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_appt_start` (`start_at`),
  KEY `idx_appt_project` (`project_id`),
  KEY `idx_appt_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_appt_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `appointment_employees` (
  `appointment_id` INT UNSIGNED NOT NULL,
  `employee_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`appointment_id`, `employee_id`),
  KEY `idx_apptemp_employee` (`employee_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `appointment_vehicles` (
  `appointment_id` INT UNSIGNED NOT NULL,
  `vehicle_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`appointment_id`, `vehicle_id`),
  KEY `idx_apptveh_vehicle` (`vehicle_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
