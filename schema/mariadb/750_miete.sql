-- ---------------------------------------------------------------------------
-- Rentals: rental articles with their items and tariffs, contracts and their
-- lines, the billed units per invoice line, the collective billing settings
-- and the deposit movements. Whether an item is out follows from the lines
-- and is never stored with the item.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `rental_articles` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `article_number` VARCHAR(40) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `product_id` INT UNSIGNED DEFAULT NULL,
  `tracking` VARCHAR(10) NOT NULL DEFAULT 'unit',
  `quantity_total` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'H87',
  `deposit` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `replacement_value` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `revenue_account_id` INT UNSIGNED DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `notes` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_rental_articles_number` (`betrieb_id`, `article_number`),
  CONSTRAINT `fk_rental_articles_betrieb_id` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_articles_product_id` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_rental_articles_revenue_account_id` FOREIGN KEY (`revenue_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `rental_items` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `article_id` INT UNSIGNED NOT NULL,
  `inventory_number` VARCHAR(60) NOT NULL,
  `serial_number` VARCHAR(100) DEFAULT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'available',
  `asset_id` INT UNSIGNED DEFAULT NULL,
  `notes` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_rental_items_inventory` (`article_id`, `inventory_number`),
  CONSTRAINT `fk_rental_items_article_id` FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_items_asset_id` FOREIGN KEY (`asset_id`) REFERENCES `assets` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `rental_tariffs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `article_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `period_unit` VARCHAR(10) NOT NULL DEFAULT 'day',
  `price_net` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `min_periods` INT NOT NULL DEFAULT 1,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  KEY `idx_rental_tariffs_article` (`article_id`),
  CONSTRAINT `fk_rental_tariffs_article_id` FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `rental_contracts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `rental_number` VARCHAR(40) NOT NULL,
  `customer_id` INT UNSIGNED NOT NULL,
  `status` VARCHAR(20) NOT NULL DEFAULT 'reserved',
  `start_date` DATE NOT NULL,
  `planned_end_date` DATE DEFAULT NULL,
  `end_date` DATE DEFAULT NULL,
  `deposit_amount` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `deposit_status` VARCHAR(20) NOT NULL DEFAULT 'none',
  `reference` VARCHAR(100) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'collective',
  `delivery_document_id` INT UNSIGNED DEFAULT NULL,
  UNIQUE KEY `uq_rental_contracts_number` (`betrieb_id`, `rental_number`),
  KEY `idx_rental_contracts_customer` (`customer_id`),
  KEY `idx_rental_contracts_status` (`betrieb_id`, `status`),
  KEY `idx_rental_contracts_delivery` (`delivery_document_id`),
  CONSTRAINT `fk_rental_contracts_betrieb_id` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_contracts_customer_id` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `rental_lines` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `contract_id` INT UNSIGNED NOT NULL,
  `article_id` INT UNSIGNED NOT NULL,
  `item_id` INT UNSIGNED DEFAULT NULL,
  `quantity` DECIMAL(12,2) NOT NULL DEFAULT 1.00,
  `tariff_id` INT UNSIGNED DEFAULT NULL,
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
  KEY `idx_rental_lines_contract` (`contract_id`),
  KEY `idx_rental_lines_article` (`article_id`, `returned_date`),
  KEY `idx_rental_lines_item` (`item_id`),
  CONSTRAINT `fk_rental_lines_contract_id` FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_lines_article_id` FOREIGN KEY (`article_id`) REFERENCES `rental_articles` (`id`),
  CONSTRAINT `fk_rental_lines_item_id` FOREIGN KEY (`item_id`) REFERENCES `rental_items` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per invoice line that bills units of one contract line; a
-- negative number of units is a correction.
CREATE TABLE IF NOT EXISTS `rental_settlements` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `contract_id` INT UNSIGNED NOT NULL,
  `line_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `document_item_id` INT UNSIGNED NOT NULL,
  `period_from` DATE NOT NULL,
  `period_to` DATE NOT NULL,
  `periods` DECIMAL(10,2) NOT NULL DEFAULT 0.00 COMMENT 'abgerechnete Mieteinheiten (negativ = Korrektur)',
  `quantity` DECIMAL(12,2) NOT NULL DEFAULT 1.00,
  `is_final` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'Schlussabrechnung nach Rückgabe',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_rental_settlements_line` (`line_id`),
  KEY `idx_rental_settlements_document` (`document_id`),
  CONSTRAINT `fk_rental_settlements_contract_id` FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_settlements_line_id` FOREIGN KEY (`line_id`) REFERENCES `rental_lines` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_settlements_document_id` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_settlements_document_item_id` FOREIGN KEY (`document_item_id`) REFERENCES `document_items` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Per business: the collective billing schedule and the deposit accounts;
-- the row is written on the first save.
CREATE TABLE IF NOT EXISTS `rental_settings` (
  `betrieb_id` INT UNSIGNED NOT NULL PRIMARY KEY,
  `deposit_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Kautionskonto, NULL = SKR03 1734 / SKR04 3550',
  `retain_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Ertragskonto einbehaltener Kautionen, NULL = SKR03 2700 / SKR04 4830',
  `auto_interval` VARCHAR(10) NOT NULL DEFAULT 'off' COMMENT 'Sammelabrechnung: off | daily | weekly | monthly',
  `auto_day` INT NOT NULL DEFAULT 1 COMMENT 'Wochentag 1-7 bzw. Monatstag 1-28',
  `auto_send` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'automatische Rechnungen finalisieren und versenden',
  `last_auto_run` DATE DEFAULT NULL COMMENT 'letzter Termin der Sammelabrechnung',
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT `fk_rental_settings_betrieb_id` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_rental_settings_deposit_account_id` FOREIGN KEY (`deposit_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_rental_settings_retain_account_id` FOREIGN KEY (`retain_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per deposit movement; the kind gives the direction of the
-- always positive amount.
CREATE TABLE IF NOT EXISTS `rental_deposit_bookings` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `contract_id` INT UNSIGNED NOT NULL,
  `kind` VARCHAR(20) NOT NULL COMMENT 'received | refunded | offset | retained',
  `amount` DECIMAL(12,2) NOT NULL,
  `booking_date` DATE NOT NULL,
  `money_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Geldkonto (erhalten/zurückgezahlt) bzw. Ertragskonto (einbehalten)',
  `booking_id` INT UNSIGNED DEFAULT NULL COMMENT 'Buchung (source_type rental_deposit bzw. Zahlungsbuchung)',
  `payment_id` INT UNSIGNED DEFAULT NULL COMMENT 'Verrechnung: Zahlung an der Rechnung',
  `document_id` INT UNSIGNED DEFAULT NULL COMMENT 'Verrechnung: Rechnung',
  `note` VARCHAR(255) DEFAULT NULL,
  `is_cancelled` TINYINT(1) NOT NULL DEFAULT 0,
  `cancelled_at` DATETIME DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_rental_deposit_bookings_contract` (`contract_id`),
  KEY `idx_rental_deposit_bookings_booking` (`booking_id`),
  CONSTRAINT `fk_rental_deposit_bookings_contract_id` FOREIGN KEY (`contract_id`) REFERENCES `rental_contracts` (`id`),
  CONSTRAINT `fk_rental_deposit_bookings_money_account_id` FOREIGN KEY (`money_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_rental_deposit_bookings_booking_id` FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_rental_deposit_bookings_payment_id` FOREIGN KEY (`payment_id`) REFERENCES `payments` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_rental_deposit_bookings_document_id` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
