-- ---------------------------------------------------------------------------
-- Rentals: rental articles with their items and tariffs, contracts and their
-- lines, the billed units per invoice line, the collective billing settings
-- and the deposit movements. Whether an item is out follows from the lines
-- and is never stored with the item.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `rental_articles` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `article_number` VARCHAR(40) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `product_id` INT DEFAULT NULL,
  `tracking` VARCHAR(10) NOT NULL DEFAULT 'unit',
  `quantity_total` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'H87',
  `deposit` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `replacement_value` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `revenue_account_id` INT DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `notes` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`revenue_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_rental_articles_number` ON `rental_articles` (`betrieb_id`, `article_number`);

CREATE TABLE IF NOT EXISTS `rental_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `article_id` INT NOT NULL,
  `inventory_number` VARCHAR(60) NOT NULL,
  `serial_number` VARCHAR(100) DEFAULT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'available',
  `asset_id` INT DEFAULT NULL,
  `notes` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_rental_items_inventory` ON `rental_items` (`article_id`, `inventory_number`);

CREATE TABLE IF NOT EXISTS `rental_tariffs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `article_id` INT NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `period_unit` VARCHAR(10) NOT NULL DEFAULT 'day',
  `price_net` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `min_periods` INT NOT NULL DEFAULT 1,
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_rental_tariffs_article` ON `rental_tariffs` (`article_id`);

CREATE TABLE IF NOT EXISTS `rental_contracts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `rental_number` VARCHAR(40) NOT NULL,
  `customer_id` INT NOT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'reserved',
  `start_date` DATE NOT NULL,
  `planned_end_date` DATE DEFAULT NULL,
  `end_date` DATE DEFAULT NULL,
  `deposit_amount` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `deposit_status` VARCHAR(20) NOT NULL DEFAULT 'none',
  `reference` VARCHAR(100) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'collective',
  `delivery_document_id` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`)
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_rental_contracts_number` ON `rental_contracts` (`betrieb_id`, `rental_number`);
CREATE INDEX IF NOT EXISTS `idx_rental_contracts_customer` ON `rental_contracts` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_rental_contracts_status` ON `rental_contracts` (`betrieb_id`, `status`);
CREATE INDEX IF NOT EXISTS `idx_rental_contracts_delivery` ON `rental_contracts` (`delivery_document_id`);

CREATE TABLE IF NOT EXISTS `rental_lines` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contract_id` INT NOT NULL,
  `article_id` INT NOT NULL,
  `item_id` INT DEFAULT NULL,
  `quantity` DECIMAL(12,2) NOT NULL DEFAULT 1.00,
  `tariff_id` INT DEFAULT NULL,
  `tariff_name` VARCHAR(100) NOT NULL DEFAULT '',
  `period_unit` VARCHAR(10) NOT NULL DEFAULT 'day',
  `price_net` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `min_periods` INT NOT NULL DEFAULT 1,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `start_date` DATE NOT NULL,
  `planned_end_date` DATE DEFAULT NULL,
  `returned_date` DATE DEFAULT NULL,
  `return_note` VARCHAR(255) DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`),
  FOREIGN KEY (`item_id`) REFERENCES `rental_items` (`id`)
);
CREATE INDEX IF NOT EXISTS `idx_rental_lines_contract` ON `rental_lines` (`contract_id`);
CREATE INDEX IF NOT EXISTS `idx_rental_lines_article` ON `rental_lines` (`article_id`, `returned_date`);
CREATE INDEX IF NOT EXISTS `idx_rental_lines_item` ON `rental_lines` (`item_id`);

-- One row per invoice line that bills units of one contract line; a
-- negative number of units is a correction.
CREATE TABLE IF NOT EXISTS `rental_settlements` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contract_id` INT NOT NULL,
  `line_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `document_item_id` INT NOT NULL,
  `period_from` DATE NOT NULL,
  `period_to` DATE NOT NULL,
  `periods` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `quantity` DECIMAL(12,2) NOT NULL DEFAULT 1.00,
  `is_final` INTEGER NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`line_id`) REFERENCES `rental_lines` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_item_id`) REFERENCES `document_items` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_rental_settlements_line` ON `rental_settlements` (`line_id`);
CREATE INDEX IF NOT EXISTS `idx_rental_settlements_document` ON `rental_settlements` (`document_id`);

-- Per business: the collective billing schedule and the deposit accounts;
-- the row is written on the first save.
CREATE TABLE IF NOT EXISTS `rental_settings` (
  `betrieb_id` INTEGER NOT NULL PRIMARY KEY,
  `deposit_account_id` INT DEFAULT NULL,
  `retain_account_id` INT DEFAULT NULL,
  `auto_interval` VARCHAR(10) NOT NULL DEFAULT 'off',
  `auto_day` INT NOT NULL DEFAULT 1,
  `auto_send` INTEGER NOT NULL DEFAULT 0,
  `last_auto_run` DATE DEFAULT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`deposit_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`retain_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);

-- One row per deposit movement; the kind gives the direction of the
-- always positive amount.
CREATE TABLE IF NOT EXISTS `rental_deposit_bookings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contract_id` INT NOT NULL,
  `kind` VARCHAR(20) NOT NULL,
  `amount` DECIMAL(12,2) NOT NULL,
  `booking_date` DATE NOT NULL,
  `money_account_id` INT DEFAULT NULL,
  `booking_id` INT DEFAULT NULL,
  `payment_id` INT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `is_cancelled` INTEGER NOT NULL DEFAULT 0,
  `cancelled_at` DATETIME DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`),
  FOREIGN KEY (`money_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`payment_id`) REFERENCES `payments` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_rental_deposit_bookings_contract` ON `rental_deposit_bookings` (`contract_id`);
CREATE INDEX IF NOT EXISTS `idx_rental_deposit_bookings_booking` ON `rental_deposit_bookings` (`booking_id`);
