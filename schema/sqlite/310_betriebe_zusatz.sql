-- ---------------------------------------------------------------------------
-- Vehicles, premises and standing contracts of a business.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `betrieb_vehicles` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `license_plate` VARCHAR(20) NULL,
  `asset_id` INT NULL,
  `acquisition_type` TEXT NOT NULL DEFAULT 'purchase' CHECK (`acquisition_type` IN ('purchase','leasing','rent')),
  `first_use_date` DATE NULL,
  `private_use_method` TEXT NOT NULL DEFAULT 'none' CHECK (`private_use_method` IN ('none','one_percent','logbook')),
  `gross_list_price` DECIMAL(14,2) NULL,
  `commute_km` DECIMAL(6,1) NOT NULL DEFAULT 0,
  `logbook_private_share_pct` DECIMAL(5,2) NULL,
  `private_use_vat` INTEGER NOT NULL DEFAULT 1,
  `private_use_vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `private_use_vat_rate_key` TEXT NOT NULL DEFAULT 'standard' CHECK (`private_use_vat_rate_key` IN ('standard','reduced','free','custom')),
  `revenue_account_id` INT NULL,
  `expense_account_id` INT NULL,
  `notes` TEXT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `drive_type` TEXT NOT NULL DEFAULT 'combustion' CHECK (`drive_type` IN ('combustion','electric','hybrid')),
  `commute_days` INT NOT NULL DEFAULT 0,
  `use_end_date` DATE NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_veh_betrieb` ON `betrieb_vehicles` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_veh_asset` ON `betrieb_vehicles` (`asset_id`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vehicles_updated_at` AFTER UPDATE ON `betrieb_vehicles` FOR EACH ROW
BEGIN
  UPDATE `betrieb_vehicles` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `betrieb_premises` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `premise_type` TEXT NOT NULL DEFAULT 'office' CHECK (`premise_type` IN ('office','workshop','storage','home_office','home_office_owned','other')),
  `ownership` TEXT NOT NULL DEFAULT 'rented' CHECK (`ownership` IN ('rented','owned')),
  `acquisition_date` DATE NULL,
  `building_cost` DECIMAL(14,2) NULL,
  `land_cost` DECIMAL(14,2) NULL,
  `afa_rate_pct` DECIMAL(5,2) NULL,
  `property_market_value` DECIMAL(14,2) NULL,
  `is_business_asset` INTEGER NOT NULL DEFAULT 0,
  `private_use_pct` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `address` VARCHAR(300) NULL,
  `total_sqm` DECIMAL(8,2) NULL,
  `business_sqm` DECIMAL(8,2) NULL,
  `deduction_method` TEXT NOT NULL DEFAULT 'full' CHECK (`deduction_method` IN ('full','area_share','flat_rate','day_flat_rate')),
  `flat_rate_annual` DECIMAL(10,2) NULL,
  `flat_rate_months` INTEGER NOT NULL DEFAULT 12,
  `day_flat_rate_days` INTEGER NOT NULL DEFAULT 0,
  `day_flat_rate_amount` DECIMAL(6,2) NOT NULL DEFAULT 6.00,
  `expense_account_id` INT NULL,
  `notes` TEXT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `activity_center` INTEGER NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_prem_betrieb` ON `betrieb_premises` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premises_updated_at` AFTER UPDATE ON `betrieb_premises` FOR EACH ROW
BEGIN
  UPDATE `betrieb_premises` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `betrieb_contracts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `contract_type` TEXT NOT NULL DEFAULT 'other' CHECK (`contract_type` IN ('vehicle_leasing','vehicle_insurance','rent','property_insurance','other')),
  `title` VARCHAR(200) NOT NULL,
  `partner_name` VARCHAR(200) NULL,
  `partner_iban` VARCHAR(34) NULL,
  `contract_number` VARCHAR(80) NULL,
  `vehicle_id` INT NULL,
  `premise_id` INT NULL,
  `start_date` DATE NULL,
  `end_date` DATE NULL,
  `interval_months` INTEGER NOT NULL DEFAULT 1,
  `amount_net` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `vat_rate_key` TEXT NOT NULL DEFAULT 'standard' CHECK (`vat_rate_key` IN ('standard','reduced','free','custom')),
  `expense_account_id` INT NULL,
  `document_path` VARCHAR(500) NULL,
  `document_name` VARCHAR(255) NULL,
  `notes` TEXT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_contract_betrieb` ON `betrieb_contracts` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_vehicle` ON `betrieb_contracts` (`vehicle_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_premise` ON `betrieb_contracts` (`premise_id`);
CREATE INDEX IF NOT EXISTS `idx_contract_iban` ON `betrieb_contracts` (`partner_iban`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_contracts_updated_at` AFTER UPDATE ON `betrieb_contracts` FOR EACH ROW
BEGIN
  UPDATE `betrieb_contracts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Cost positions and filed documents of a premise.
CREATE TABLE IF NOT EXISTS `betrieb_premise_costs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `premise_id` INT NOT NULL,
  `cost_type` TEXT NOT NULL DEFAULT 'rent' CHECK (`cost_type` IN ('rent','utilities_advance','utilities_settlement','deposit','building_afa','mortgage_interest','property_tax','insurance','other')),
  `direction` TEXT NOT NULL DEFAULT 'expense' CHECK (`direction` IN ('expense','refund')),
  `label` VARCHAR(200) NULL DEFAULT NULL,
  `valid_from` DATE NULL DEFAULT NULL,
  `valid_to` DATE NULL DEFAULT NULL,
  `due_date` DATE NULL DEFAULT NULL,
  `amount_net` DECIMAL(12,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `vat_rate_key` TEXT NOT NULL DEFAULT 'free' CHECK (`vat_rate_key` IN ('standard','reduced','free','custom')),
  `period_from` DATE NULL DEFAULT NULL,
  `period_to` DATE NULL DEFAULT NULL,
  `document_id` INT NULL DEFAULT NULL,
  `booking_id` INT NULL DEFAULT NULL,
  `notes` TEXT NULL DEFAULT NULL,
  `created_by` INT NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_pcost_betrieb` ON `betrieb_premise_costs` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_pcost_premise` ON `betrieb_premise_costs` (`premise_id`);
CREATE INDEX IF NOT EXISTS `idx_pcost_booking` ON `betrieb_premise_costs` (`booking_id`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premise_costs_updated_at` AFTER UPDATE ON `betrieb_premise_costs` FOR EACH ROW
BEGIN
  UPDATE `betrieb_premise_costs` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `betrieb_premise_documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `premise_id` INT NOT NULL,
  `doc_type` TEXT NOT NULL DEFAULT 'other' CHECK (`doc_type` IN ('rental_contract','utilities_statement','handover','insurance','correspondence','other')),
  `title` VARCHAR(200) NOT NULL,
  `doc_date` DATE NULL DEFAULT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` INT NOT NULL DEFAULT 0,
  `notes` TEXT NULL DEFAULT NULL,
  `uploaded_by` INT NULL DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_pdoc_betrieb` ON `betrieb_premise_documents` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_pdoc_premise` ON `betrieb_premise_documents` (`premise_id`);
