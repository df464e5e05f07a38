-- Asset values and depreciation, recurring templates, provisions and per diems
-- for databases installed before they came; a new installation has them
-- from its install script.
CREATE TABLE IF NOT EXISTS `asset_valuations` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `asset_id` INT UNSIGNED NOT NULL,
  `valuation_date` DATE NOT NULL,
  `value` DECIMAL(14,2) NOT NULL,
  `method` ENUM('manual','acquisition','depreciation','donation','disposal') NOT NULL DEFAULT 'manual',
  `note` VARCHAR(255) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_assetval_asset` (`asset_id`, `valuation_date`),
  CONSTRAINT `fk_assetval_asset` FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `asset_depreciations` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `asset_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `year` SMALLINT UNSIGNED NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `book_value_after` DECIMAL(14,2) NOT NULL,
  `months` TINYINT UNSIGNED NOT NULL DEFAULT 12 COMMENT 'AfA-Monate im Jahr (pro rata temporis)',
  `method` ENUM('linear','degressive','e_sonder','gwg','pool') NOT NULL DEFAULT 'linear',
  `booking_id` INT UNSIGNED DEFAULT NULL COMMENT 'Verknüpfte Buchung (Aufwand an Anlagenkonto)',
  `note` VARCHAR(300) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_asset_year` (`asset_id`, `year`),
  KEY `idx_ad_betrieb_year` (`betrieb_id`, `year`),
  CONSTRAINT `fk_ad_asset` FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `recurring_bookings` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `title` VARCHAR(200) NOT NULL,
  `debit_account_id` INT UNSIGNED NOT NULL,
  `credit_account_id` INT UNSIGNED NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `vat_mode` VARCHAR(10) NOT NULL DEFAULT 'none',
  `cost_center_id` INT UNSIGNED DEFAULT NULL,
  `interval_months` INT NOT NULL DEFAULT 1,
  `start_date` DATE NOT NULL,
  `end_date` DATE DEFAULT NULL,
  `next_due_date` DATE NOT NULL,
  `last_booked_date` DATE DEFAULT NULL,
  `auto_book` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `description` VARCHAR(500) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_recurring_bookings_due` (`betrieb_id`, `is_active`, `next_due_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `provisions` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `label` VARCHAR(200) NOT NULL,
  `provision_type` VARCHAR(80) DEFAULT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `formed_date` DATE NOT NULL,
  `status` ENUM('open','dissolved') NOT NULL DEFAULT 'open',
  `account_id` INT UNSIGNED DEFAULT NULL,
  `expense_account_id` INT UNSIGNED DEFAULT NULL,
  `booking_id` INT UNSIGNED DEFAULT NULL,
  `dissolve_date` DATE DEFAULT NULL,
  `dissolve_booking_id` INT UNSIGNED DEFAULT NULL,
  `note` VARCHAR(500) DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_provisions_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `betrieb_per_diems` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `traveler_type` ENUM('unternehmer','arbeitnehmer') NOT NULL DEFAULT 'unternehmer',
  `traveler_name` VARCHAR(150) DEFAULT NULL,
  `appointment_id` INT UNSIGNED DEFAULT NULL,
  `travel_date` DATE NOT NULL,
  `absence_hours` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `rate_type` ENUM('none','partial','full') NOT NULL DEFAULT 'none',
  `country` VARCHAR(60) NOT NULL DEFAULT 'Deutschland',
  `amount` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `description` VARCHAR(300) DEFAULT NULL,
  `booking_id` INT UNSIGNED DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uniq_per_diem_appointment_date` (`appointment_id`, `travel_date`),
  KEY `idx_perdiem_betrieb_date` (`betrieb_id`, `travel_date`),
  KEY `idx_perdiem_booking` (`booking_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
