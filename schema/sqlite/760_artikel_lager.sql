-- ---------------------------------------------------------------------------
-- Article details, stock, prices and rates: category links, attributes,
-- pictures, warehouses' bins and storage places, stock levels, movements,
-- batches and serial numbers, delivery-note withdrawals, group prices,
-- customer discounts, platform prices, business and group rates, text blocks.
-- (After documents and projects: SQLite checks a key against a table that
-- must exist when the referenced rows change.)
-- ---------------------------------------------------------------------------

-- Additional categories of an article besides its main category.
CREATE TABLE IF NOT EXISTS `product_category_links` (
  `product_id` INT NOT NULL,
  `category_id` INT NOT NULL,
  `is_primary` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`product_id`, `category_id`),
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pcl_category` ON `product_category_links` (`category_id`);

-- Attribute types (size, colour, ...) and their values.
CREATE TABLE IF NOT EXISTS `product_attributes` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `code` VARCHAR(40) NOT NULL UNIQUE,
  `name` VARCHAR(100) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS `product_attribute_values` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `attribute_id` INT NOT NULL,
  `value` VARCHAR(120) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `external_gambio` VARCHAR(80) DEFAULT NULL,
  `external_woo` VARCHAR(80) DEFAULT NULL,
  FOREIGN KEY (`attribute_id`) REFERENCES `product_attributes` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_pav` ON `product_attribute_values` (`attribute_id`, `value`);

CREATE TABLE IF NOT EXISTS `product_variant_attributes` (
  `variant_id` INT NOT NULL,
  `attribute_value_id` INT NOT NULL,
  PRIMARY KEY (`variant_id`, `attribute_value_id`),
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`attribute_value_id`) REFERENCES `product_attribute_values` (`id`) ON DELETE CASCADE
);

INSERT OR IGNORE INTO `product_attributes` (`code`, `name`, `sort`) VALUES
('size', 'Größe', 10),
('color', 'Farbe', 20),
('material', 'Material', 30);

-- Pictures of an article or of one of its variants (up to four each).
CREATE TABLE IF NOT EXISTS `product_images` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `product_id` INT NOT NULL,
  `variant_id` INT DEFAULT NULL,
  `position` INTEGER NOT NULL DEFAULT 1,
  `file_path` VARCHAR(500) NOT NULL,
  `thumb_path` VARCHAR(500) DEFAULT NULL,
  `alt_text` VARCHAR(200) DEFAULT NULL,
  `is_primary` INTEGER NOT NULL DEFAULT 0,
  `width` INT DEFAULT NULL,
  `height` INT DEFAULT NULL,
  `file_size` INT DEFAULT NULL,
  `external_id` VARCHAR(100) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_img_product` ON `product_images` (`product_id`);
CREATE INDEX IF NOT EXISTS `idx_img_variant` ON `product_images` (`variant_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_img_pos` ON `product_images` (`product_id`, `variant_id`, `position`);

-- Storage bins of a warehouse; the code is unique within its warehouse.
CREATE TABLE IF NOT EXISTS `warehouse_bins` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `warehouse_id` INT NOT NULL,
  `code` VARCHAR(40) NOT NULL,
  `name` VARCHAR(150) DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_bin_code` ON `warehouse_bins` (`warehouse_id`, `code`);

-- Where an article (or one of its variants) is kept.
CREATE TABLE IF NOT EXISTS `product_storage_locations` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `product_id` INT NOT NULL,
  `variant_id` INT DEFAULT NULL,
  `warehouse_id` INT NOT NULL,
  `bin_id` INT DEFAULT NULL,
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_psl_product` ON `product_storage_locations` (`product_id`);

-- Stock of a variant in a warehouse, the part of it on each bin, and the
-- journal of every change.
CREATE TABLE IF NOT EXISTS `stock_levels` (
  `variant_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `reserved` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`variant_id`, `warehouse_id`),
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
);
CREATE TRIGGER IF NOT EXISTS `trg_stock_levels_updated_at` AFTER UPDATE ON `stock_levels` FOR EACH ROW
WHEN NEW.`updated_at` IS OLD.`updated_at`
BEGIN
  UPDATE `stock_levels` SET `updated_at` = datetime('now','localtime')
  WHERE `variant_id` = NEW.`variant_id` AND `warehouse_id` = NEW.`warehouse_id`;
END;

CREATE TABLE IF NOT EXISTS `stock_bin_levels` (
  `variant_id` INT NOT NULL,
  `bin_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`variant_id`, `bin_id`),
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_sbl_warehouse` ON `stock_bin_levels` (`warehouse_id`);
CREATE TRIGGER IF NOT EXISTS `trg_stock_bin_levels_updated_at` AFTER UPDATE ON `stock_bin_levels` FOR EACH ROW
WHEN NEW.`updated_at` IS OLD.`updated_at`
BEGIN
  UPDATE `stock_bin_levels` SET `updated_at` = datetime('now','localtime')
  WHERE `variant_id` = NEW.`variant_id` AND `bin_id` = NEW.`bin_id`;
END;

CREATE TABLE IF NOT EXISTS `stock_movements` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `variant_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `movement_type` TEXT NOT NULL CHECK (`movement_type` IN ('in','out','sale','return','transfer','adjustment','shop_sync','reservation','release')),
  `quantity` DECIMAL(14,4) NOT NULL,
  `balance_after` DECIMAL(14,4) DEFAULT NULL,
  `reference_type` VARCHAR(40) DEFAULT NULL,
  `reference_id` INT DEFAULT NULL,
  `batch_id` INT DEFAULT NULL,
  `serial_number` VARCHAR(100) DEFAULT NULL,
  `notes` VARCHAR(500) DEFAULT NULL,
  `user_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `bin_id` INT DEFAULT NULL,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_sm_variant` ON `stock_movements` (`variant_id`);
CREATE INDEX IF NOT EXISTS `idx_sm_bin` ON `stock_movements` (`bin_id`);
CREATE INDEX IF NOT EXISTS `idx_sm_reference` ON `stock_movements` (`reference_type`, `reference_id`);
CREATE INDEX IF NOT EXISTS `idx_sm_created` ON `stock_movements` (`created_at`);

-- Batches (with best-before dates) and serial numbers of tracked articles.
CREATE TABLE IF NOT EXISTS `stock_batches` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `variant_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `batch_number` VARCHAR(100) NOT NULL,
  `expiry_date` DATE DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `cost_price` DECIMAL(14,4) DEFAULT NULL,
  `received_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_batch` ON `stock_batches` (`variant_id`, `warehouse_id`, `batch_number`);

CREATE TABLE IF NOT EXISTS `stock_serials` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `variant_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `batch_id` INT DEFAULT NULL,
  `serial_number` VARCHAR(100) NOT NULL,
  `status` VARCHAR(10) NOT NULL DEFAULT 'in_stock',
  `received_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `issued_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`batch_id`) REFERENCES `stock_batches` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_stock_serial` ON `stock_serials` (`variant_id`, `serial_number`);
CREATE INDEX IF NOT EXISTS `idx_stock_serials_lager` ON `stock_serials` (`variant_id`, `warehouse_id`, `status`);

-- Withdrawal places of delivery-note positions. (The index name differs from
-- MariaDB's: SQLite index names are global and idx_dis_item is taken.)
CREATE TABLE IF NOT EXISTS `document_item_stock` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_item_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `bin_id` INT DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  FOREIGN KEY (`document_item_id`) REFERENCES `document_items` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_dis_stock_item` ON `document_item_stock` (`document_item_id`);

-- Quantities taken back on delivery-note lines; no foreign keys.
CREATE TABLE IF NOT EXISTS `document_item_returns` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `document_item_id` INT NOT NULL,
  `return_date` DATE NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL,
  `reason` VARCHAR(255) DEFAULT NULL,
  `stock_movement_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_dir_document` ON `document_item_returns` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_dir_item` ON `document_item_returns` (`document_item_id`);

-- A customer group's fixed net price for an article; no foreign keys.
CREATE TABLE IF NOT EXISTS `customer_group_prices` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_group_id` INT NOT NULL,
  `product_id` INT NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_group_prod` ON `customer_group_prices` (`customer_group_id`, `product_id`);
CREATE INDEX IF NOT EXISTS `idx_cgp_group` ON `customer_group_prices` (`customer_group_id`);
CREATE INDEX IF NOT EXISTS `idx_cgp_product` ON `customer_group_prices` (`product_id`);
CREATE TRIGGER IF NOT EXISTS `trg_customer_group_prices_updated_at` AFTER UPDATE ON `customer_group_prices` FOR EACH ROW
BEGIN
  UPDATE `customer_group_prices` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Discounts of a customer on one article or on one category.
CREATE TABLE IF NOT EXISTS `customer_discounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `product_id` INT DEFAULT NULL,
  `category_id` INT DEFAULT NULL,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_cust_disc_product` ON `customer_discounts` (`customer_id`, `product_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_cust_disc_category` ON `customer_discounts` (`customer_id`, `category_id`);
CREATE INDEX IF NOT EXISTS `idx_cust_disc_product` ON `customer_discounts` (`product_id`);
CREATE INDEX IF NOT EXISTS `idx_cust_disc_category` ON `customer_discounts` (`category_id`);
CREATE TRIGGER IF NOT EXISTS `trg_customer_discounts_updated_at` AFTER UPDATE ON `customer_discounts` FOR EACH ROW
BEGIN
  UPDATE `customer_discounts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Prices of a variant for one business and/or shop connection (0 = all).
CREATE TABLE IF NOT EXISTS `platform_prices` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `variant_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL DEFAULT 0,
  `shop_connection_id` INT NOT NULL DEFAULT 0,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `price_gross` DECIMAL(14,4) DEFAULT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `valid_from` DATE DEFAULT NULL,
  `valid_until` DATE DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_pp` ON `platform_prices` (`variant_id`, `betrieb_id`, `shop_connection_id`);
CREATE INDEX IF NOT EXISTS `idx_pp_variant` ON `platform_prices` (`variant_id`);
CREATE TRIGGER IF NOT EXISTS `trg_platform_prices_updated_at` AFTER UPDATE ON `platform_prices` FOR EACH ROW
BEGIN
  UPDATE `platform_prices` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Standard hourly rates and travel costs of businesses and customer groups.
CREATE TABLE IF NOT EXISTS `betrieb_hourly_rates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `hourly_rate` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `betrieb_travel_costs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `cost_net` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_group_hourly_rates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `group_id` INT NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `hourly_rate` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`group_id`) REFERENCES `customer_groups` (`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_group_travel_costs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `group_id` INT NOT NULL,
  `cost_net` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`group_id`) REFERENCES `customer_groups` (`id`) ON DELETE CASCADE
);

-- Reusable texts for the long description of document positions.
CREATE TABLE IF NOT EXISTS `position_text_blocks` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT DEFAULT NULL,
  `title` VARCHAR(120) NOT NULL,
  `body` TEXT NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_ptb_betrieb` ON `position_text_blocks` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_position_text_blocks_updated_at` AFTER UPDATE ON `position_text_blocks` FOR EACH ROW
BEGIN
  UPDATE `position_text_blocks` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Net price of an article agreed for a project.
CREATE TABLE IF NOT EXISTS `erp_project_product_prices` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `product_id` INT NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_project_prod` ON `erp_project_product_prices` (`project_id`, `product_id`);
CREATE INDEX IF NOT EXISTS `idx_ppp_project` ON `erp_project_product_prices` (`project_id`);
CREATE INDEX IF NOT EXISTS `idx_ppp_product` ON `erp_project_product_prices` (`product_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_product_prices_updated_at` AFTER UPDATE ON `erp_project_product_prices` FOR EACH ROW
BEGIN
  UPDATE `erp_project_product_prices` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
