-- ---------------------------------------------------------------------------
-- Vehicles, premises and standing contracts of a business.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `betrieb_vehicles` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `license_plate` VARCHAR(20) NULL,
  `asset_id` INT UNSIGNED NULL,
  `acquisition_type` ENUM('purchase','leasing','rent') NOT NULL DEFAULT 'purchase',
  `first_use_date` DATE NULL,
  `private_use_method` ENUM('none','one_percent','logbook') NOT NULL DEFAULT 'none',
  `gross_list_price` DECIMAL(14,2) NULL,
  `commute_km` DECIMAL(6,1) NOT NULL DEFAULT 0,
  `logbook_private_share_pct` DECIMAL(5,2) NULL,
  `private_use_vat` TINYINT(1) NOT NULL DEFAULT 1,
  `private_use_vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `private_use_vat_rate_key` ENUM('standard','reduced','free','custom') NOT NULL DEFAULT 'standard',
  `revenue_account_id` INT UNSIGNED NULL,
  `expense_account_id` INT UNSIGNED NULL,
  `notes` TEXT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `drive_type` ENUM('combustion','electric','hybrid') NOT NULL DEFAULT 'combustion',
  `commute_days` INT NOT NULL DEFAULT 0,
  `use_end_date` DATE NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_veh_betrieb` ON `betrieb_vehicles` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_veh_asset` ON `betrieb_vehicles` (`asset_id`);

CREATE TABLE IF NOT EXISTS `betrieb_premises` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `premise_type` ENUM('office','workshop','storage','home_office','home_office_owned','other') NOT NULL DEFAULT 'office',
  `ownership` ENUM('rented','owned') NOT NULL DEFAULT 'rented',
  `acquisition_date` DATE NULL,
  `building_cost` DECIMAL(14,2) NULL,
  `land_cost` DECIMAL(14,2) NULL,
  `afa_rate_pct` DECIMAL(5,2) NULL,
  `property_market_value` DECIMAL(14,2) NULL,
  `is_business_asset` TINYINT(1) NOT NULL DEFAULT 0,
  `private_use_pct` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `address` VARCHAR(300) NULL,
  `total_sqm` DECIMAL(8,2) NULL,
  `business_sqm` DECIMAL(8,2) NULL,
  `deduction_method` ENUM('full','area_share','flat_rate','day_flat_rate') NOT NULL DEFAULT 'full',
  `flat_rate_annual` DECIMAL(10,2) NULL,
  `flat_rate_months` TINYINT UNSIGNED NOT NULL DEFAULT 12,
  `day_flat_rate_days` SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  `day_flat_rate_amount` DECIMAL(6,2) NOT NULL DEFAULT 6.00,
  `expense_account_id` INT UNSIGNED NULL,
  `notes` TEXT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `activity_center` TINYINT(1) NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_prem_betrieb` ON `betrieb_premises` (`betrieb_id`);

CREATE TABLE IF NOT EXISTS `betrieb_contracts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `contract_type` ENUM('vehicle_leasing','vehicle_insurance','rent','property_insurance','other') NOT NULL DEFAULT 'other',
  `title` VARCHAR(200) NOT NULL,
  `partner_name` VARCHAR(200) NULL,
  `partner_iban` VARCHAR(34) NULL,
  `contract_number` VARCHAR(80) NULL,
  `vehicle_id` INT UNSIGNED NULL,
  `premise_id` INT UNSIGNED NULL,
  `start_date` DATE NULL,
  `end_date` DATE NULL,
  `interval_months` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  `amount_net` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `vat_rate_key` ENUM('standard','reduced','free','custom') NOT NULL DEFAULT 'standard',
  `expense_account_id` INT UNSIGNED NULL,
  `document_path` VARCHAR(500) NULL,
  `document_name` VARCHAR(255) NULL,
  `notes` TEXT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_contract_betrieb` ON `betrieb_contracts` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_vehicle` ON `betrieb_contracts` (`vehicle_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_premise` ON `betrieb_contracts` (`premise_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_iban` ON `betrieb_contracts` (`partner_iban`);

-- Cost positions and filed documents of a premise.
CREATE TABLE IF NOT EXISTS `betrieb_premise_costs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `premise_id` INT UNSIGNED NOT NULL,
  `cost_type` ENUM('rent','utilities_advance','utilities_settlement','deposit','building_afa','mortgage_interest','property_tax','insurance','other') NOT NULL DEFAULT 'rent',
  `direction` ENUM('expense','refund') NOT NULL DEFAULT 'expense',
  `label` VARCHAR(200) NULL DEFAULT NULL,
  `valid_from` DATE NULL DEFAULT NULL,
  `valid_to` DATE NULL DEFAULT NULL,
  `due_date` DATE NULL DEFAULT NULL,
  `amount_net` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `vat_rate_key` ENUM('standard','reduced','free','custom') NOT NULL DEFAULT 'free',
  `period_from` DATE NULL DEFAULT NULL,
  `period_to` DATE NULL DEFAULT NULL,
  `document_id` INT UNSIGNED NULL DEFAULT NULL,
  `booking_id` INT UNSIGNED NULL DEFAULT NULL,
  `notes` TEXT NULL DEFAULT NULL,
  `created_by` INT UNSIGNED NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_pcost_betrieb` ON `betrieb_premise_costs` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_pcost_premise` ON `betrieb_premise_costs` (`premise_id`);
CREATE INDEX IF NOT EXISTS `idx_pcost_booking` ON `betrieb_premise_costs` (`booking_id`);

CREATE TABLE IF NOT EXISTS `betrieb_premise_documents` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `premise_id` INT UNSIGNED NOT NULL,
  `doc_type` ENUM('rental_contract','utilities_statement','handover','insurance','correspondence','other') NOT NULL DEFAULT 'other',
  `title` VARCHAR(200) NOT NULL,
  `doc_date` DATE NULL DEFAULT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` INT UNSIGNED NOT NULL DEFAULT 0,
  `notes` TEXT NULL DEFAULT NULL,
  `uploaded_by` INT UNSIGNED NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE INDEX IF NOT EXISTS `idx_pdoc_betrieb` ON `betrieb_premise_documents` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_pdoc_premise` ON `betrieb_premise_documents` (`premise_id`);
