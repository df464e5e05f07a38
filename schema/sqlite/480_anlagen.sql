-- ---------------------------------------------------------------------------
-- Value history and posted depreciation of the fixed assets; recurring
-- booking templates, provisions and per-diem allowances of the businesses.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `asset_valuations` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `asset_id` INT NOT NULL,
  `valuation_date` DATE NOT NULL,
  `value` DECIMAL(14,2) NOT NULL,
  `method` TEXT NOT NULL DEFAULT 'manual' CHECK (`method` IN ('manual','acquisition','depreciation','donation','disposal')),
  `note` VARCHAR(255) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_assetval_asset` ON `asset_valuations` (`asset_id`, `valuation_date`);

CREATE TABLE IF NOT EXISTS `asset_depreciations` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `asset_id` INT NOT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `year` INTEGER NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `book_value_after` DECIMAL(14,2) NOT NULL,
  `months` INTEGER NOT NULL DEFAULT 12,
  `method` TEXT NOT NULL DEFAULT 'linear' CHECK (`method` IN ('linear','degressive','e_sonder','gwg','pool')),
  `booking_id` INT DEFAULT NULL,
  `note` VARCHAR(300) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_asset_year` ON `asset_depreciations` (`asset_id`, `year`);
CREATE INDEX IF NOT EXISTS `idx_ad_betrieb_year` ON `asset_depreciations` (`betrieb_id`, `year`);

CREATE TABLE IF NOT EXISTS `recurring_bookings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `title` VARCHAR(200) NOT NULL,
  `debit_account_id` INT NOT NULL,
  `credit_account_id` INT NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `vat_mode` VARCHAR(10) NOT NULL DEFAULT 'none',
  `cost_center_id` INT DEFAULT NULL,
  `interval_months` INTEGER NOT NULL DEFAULT 1,
  `start_date` DATE NOT NULL,
  `end_date` DATE DEFAULT NULL,
  `next_due_date` DATE NOT NULL,
  `last_booked_date` DATE DEFAULT NULL,
  `auto_book` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `description` VARCHAR(500) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_recurring_bookings_due` ON `recurring_bookings` (`betrieb_id`, `is_active`, `next_due_date`);
CREATE TRIGGER IF NOT EXISTS `trg_recurring_bookings_updated_at` AFTER UPDATE ON `recurring_bookings` FOR EACH ROW
BEGIN
  UPDATE `recurring_bookings` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `provisions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `label` VARCHAR(200) NOT NULL,
  `provision_type` VARCHAR(80) DEFAULT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `formed_date` DATE NOT NULL,
  `status` TEXT NOT NULL DEFAULT 'open' CHECK (`status` IN ('open','dissolved')),
  `account_id` INT DEFAULT NULL,
  `expense_account_id` INT DEFAULT NULL,
  `booking_id` INT DEFAULT NULL,
  `dissolve_date` DATE DEFAULT NULL,
  `dissolve_booking_id` INT DEFAULT NULL,
  `note` VARCHAR(500) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_provisions_status` ON `provisions` (`status`);
CREATE TRIGGER IF NOT EXISTS `trg_provisions_updated_at` AFTER UPDATE ON `provisions` FOR EACH ROW
BEGIN
  UPDATE `provisions` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TABLE IF NOT EXISTS `betrieb_per_diems` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `traveler_type` TEXT NOT NULL DEFAULT 'unternehmer' CHECK (`traveler_type` IN ('unternehmer','arbeitnehmer')),
  `traveler_name` VARCHAR(150) DEFAULT NULL,
  `appointment_id` INT DEFAULT NULL,
  `travel_date` DATE NOT NULL,
  `absence_hours` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `rate_type` TEXT NOT NULL DEFAULT 'none' CHECK (`rate_type` IN ('none','partial','full')),
  `country` VARCHAR(60) NOT NULL DEFAULT 'Deutschland',
  `amount` DECIMAL(10,2) NOT NULL DEFAULT 0,
  `description` VARCHAR(300) DEFAULT NULL,
  `booking_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uniq_per_diem_appointment_date` ON `betrieb_per_diems` (`appointment_id`, `travel_date`);
CREATE INDEX IF NOT EXISTS `idx_perdiem_betrieb_date` ON `betrieb_per_diems` (`betrieb_id`, `travel_date`);
CREATE INDEX IF NOT EXISTS `idx_perdiem_booking` ON `betrieb_per_diems` (`booking_id`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_per_diems_updated_at` AFTER UPDATE ON `betrieb_per_diems` FOR EACH ROW
BEGIN
  UPDATE `betrieb_per_diems` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
