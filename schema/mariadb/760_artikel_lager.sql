-- ---------------------------------------------------------------------------
-- Article details, stock, prices and rates: category links, attributes,
-- pictures, warehouses' bins and storage places, stock levels, movements,
-- batches and serial numbers, delivery-note withdrawals, group prices,
-- customer discounts, platform prices, business and group rates, text blocks.
-- ---------------------------------------------------------------------------

-- Additional categories of an article besides its main category.
CREATE TABLE IF NOT EXISTS `product_category_links` (
  `product_id` INT UNSIGNED NOT NULL,
  `category_id` INT UNSIGNED NOT NULL,
  `is_primary` TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`product_id`, `category_id`),
  KEY `idx_pcl_category` (`category_id`),
  CONSTRAINT `fk_pcl_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_pcl_category` FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Attribute types (size, colour, ...) and their values.
CREATE TABLE IF NOT EXISTS `product_attributes` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `code` VARCHAR(40) NOT NULL UNIQUE,
  `name` VARCHAR(100) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `product_attribute_values` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `attribute_id` INT UNSIGNED NOT NULL,
  `value` VARCHAR(120) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `external_gambio` VARCHAR(80) DEFAULT NULL,
  `external_woo` VARCHAR(80) DEFAULT NULL,
  UNIQUE KEY `uq_pav` (`attribute_id`, `value`),
  CONSTRAINT `fk_pav_attribute` FOREIGN KEY (`attribute_id`) REFERENCES `product_attributes` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `product_variant_attributes` (
  `variant_id` INT UNSIGNED NOT NULL,
  `attribute_value_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`variant_id`, `attribute_value_id`),
  CONSTRAINT `fk_pva_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_pva_value` FOREIGN KEY (`attribute_value_id`) REFERENCES `product_attribute_values` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT IGNORE INTO `product_attributes` (`code`, `name`, `sort`) VALUES
('size', 'Größe', 10),
('color', 'Farbe', 20),
('material', 'Material', 30);

-- Pictures of an article or of one of its variants (up to four each).
CREATE TABLE IF NOT EXISTS `product_images` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `product_id` INT UNSIGNED NOT NULL,
  `variant_id` INT UNSIGNED DEFAULT NULL,
  `position` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  `file_path` VARCHAR(500) NOT NULL,
  `thumb_path` VARCHAR(500) DEFAULT NULL,
  `alt_text` VARCHAR(200) DEFAULT NULL,
  `is_primary` TINYINT(1) NOT NULL DEFAULT 0,
  `width` INT UNSIGNED DEFAULT NULL,
  `height` INT UNSIGNED DEFAULT NULL,
  `file_size` INT UNSIGNED DEFAULT NULL,
  `external_id` VARCHAR(100) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_img_pos` (`product_id`, `variant_id`, `position`),
  KEY `idx_img_product` (`product_id`),
  KEY `idx_img_variant` (`variant_id`),
  CONSTRAINT `fk_img_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_img_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Storage bins of a warehouse; the code is unique within its warehouse.
CREATE TABLE IF NOT EXISTS `warehouse_bins` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `code` VARCHAR(40) NOT NULL,
  `name` VARCHAR(150) DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_bin_code` (`warehouse_id`, `code`),
  CONSTRAINT `fk_bin_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Where an article (or one of its variants) is kept.
CREATE TABLE IF NOT EXISTS `product_storage_locations` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `product_id` INT UNSIGNED NOT NULL,
  `variant_id` INT UNSIGNED DEFAULT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `bin_id` INT UNSIGNED DEFAULT NULL,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  KEY `idx_psl_product` (`product_id`),
  CONSTRAINT `fk_psl_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_psl_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_psl_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_psl_bin` FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Stock of a variant in a warehouse, the part of it on each bin, and the
-- journal of every change.
CREATE TABLE IF NOT EXISTS `stock_levels` (
  `variant_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `reserved` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`variant_id`, `warehouse_id`),
  KEY `idx_sl_warehouse` (`warehouse_id`),
  CONSTRAINT `fk_sl_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sl_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `stock_bin_levels` (
  `variant_id` INT UNSIGNED NOT NULL,
  `bin_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`variant_id`, `bin_id`),
  KEY `idx_sbl_warehouse` (`warehouse_id`),
  CONSTRAINT `fk_sbl_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sbl_bin` FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sbl_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `stock_movements` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `variant_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `movement_type` ENUM('in','out','sale','return','transfer','adjustment','shop_sync','reservation','release') NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL,
  `balance_after` DECIMAL(14,4) DEFAULT NULL,
  `reference_type` VARCHAR(40) DEFAULT NULL,
  `reference_id` INT UNSIGNED DEFAULT NULL,
  `batch_id` INT UNSIGNED DEFAULT NULL,
  `serial_number` VARCHAR(100) DEFAULT NULL,
  `notes` VARCHAR(500) DEFAULT NULL,
  `user_id` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `bin_id` INT UNSIGNED DEFAULT NULL,
  KEY `idx_sm_variant` (`variant_id`),
  KEY `idx_sm_bin` (`bin_id`),
  KEY `idx_sm_reference` (`reference_type`, `reference_id`),
  KEY `idx_sm_created` (`created_at`),
  CONSTRAINT `fk_sm_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sm_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Batches (with best-before dates) and serial numbers of tracked articles.
CREATE TABLE IF NOT EXISTS `stock_batches` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `variant_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `batch_number` VARCHAR(100) NOT NULL,
  `expiry_date` DATE DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `cost_price` DECIMAL(14,4) DEFAULT NULL,
  `received_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_batch` (`variant_id`, `warehouse_id`, `batch_number`),
  KEY `idx_sb_warehouse` (`warehouse_id`),
  CONSTRAINT `fk_sb_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sb_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `stock_serials` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `variant_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `batch_id` INT UNSIGNED DEFAULT NULL,
  `serial_number` VARCHAR(100) NOT NULL,
  `status` VARCHAR(10) NOT NULL DEFAULT 'in_stock',
  `received_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `issued_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_stock_serial` (`variant_id`, `serial_number`),
  KEY `idx_stock_serials_lager` (`variant_id`, `warehouse_id`, `status`),
  CONSTRAINT `fk_ss_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_ss_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_ss_batch` FOREIGN KEY (`batch_id`) REFERENCES `stock_batches` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Withdrawal places of delivery-note positions.
CREATE TABLE IF NOT EXISTS `document_item_stock` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `document_item_id` INT UNSIGNED NOT NULL,
  `warehouse_id` INT UNSIGNED NOT NULL,
  `bin_id` INT UNSIGNED DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  KEY `idx_dis_item` (`document_item_id`),
  CONSTRAINT `fk_dist_item` FOREIGN KEY (`document_item_id`) REFERENCES `document_items` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_dist_warehouse` FOREIGN KEY (`warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_dist_bin` FOREIGN KEY (`bin_id`) REFERENCES `warehouse_bins` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Quantities taken back on delivery-note lines; no foreign keys.
CREATE TABLE IF NOT EXISTS `document_item_returns` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `document_id` INT UNSIGNED NOT NULL,
  `document_item_id` INT UNSIGNED NOT NULL,
  `return_date` DATE NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL,
  `reason` VARCHAR(255) DEFAULT NULL,
  `stock_movement_id` INT UNSIGNED DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_dir_document` (`document_id`),
  KEY `idx_dir_item` (`document_item_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A customer group's fixed net price for an article; no foreign keys.
CREATE TABLE IF NOT EXISTS `customer_group_prices` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_group_id` INT UNSIGNED NOT NULL,
  `product_id` INT UNSIGNED NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_group_prod` (`customer_group_id`, `product_id`),
  KEY `idx_cgp_group` (`customer_group_id`),
  KEY `idx_cgp_product` (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Discounts of a customer on one article or on one category.
CREATE TABLE IF NOT EXISTS `customer_discounts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `product_id` INT UNSIGNED DEFAULT NULL,
  `category_id` INT UNSIGNED DEFAULT NULL,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_cust_disc_product` (`customer_id`, `product_id`),
  UNIQUE KEY `uq_cust_disc_category` (`customer_id`, `category_id`),
  KEY `idx_cust_disc_product` (`product_id`),
  KEY `idx_cust_disc_category` (`category_id`),
  CONSTRAINT `fk_cust_disc_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_cust_disc_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_cust_disc_category` FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Prices of a variant for one business and/or shop connection (0 = all).
CREATE TABLE IF NOT EXISTS `platform_prices` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `variant_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL DEFAULT 0,
  `shop_connection_id` INT UNSIGNED NOT NULL DEFAULT 0,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `price_gross` DECIMAL(14,4) DEFAULT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `valid_from` DATE DEFAULT NULL,
  `valid_until` DATE DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_pp` (`variant_id`, `betrieb_id`, `shop_connection_id`),
  KEY `idx_pp_variant` (`variant_id`),
  CONSTRAINT `fk_pp_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Standard hourly rates and travel costs of businesses and customer groups.
CREATE TABLE IF NOT EXISTS `betrieb_hourly_rates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `hourly_rate` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_bhr_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_bhr_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `betrieb_travel_costs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `cost_net` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_btc_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_btc_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `customer_group_hourly_rates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `group_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `hourly_rate` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_cghr_group` (`group_id`),
  CONSTRAINT `fk_cghr_group` FOREIGN KEY (`group_id`) REFERENCES `customer_groups` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `customer_group_travel_costs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `group_id` INT UNSIGNED NOT NULL,
  `cost_net` DECIMAL(10,4) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1900-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_cgtc_group` (`group_id`),
  CONSTRAINT `fk_cgtc_group` FOREIGN KEY (`group_id`) REFERENCES `customer_groups` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Reusable texts for the long description of document positions.
CREATE TABLE IF NOT EXISTS `position_text_blocks` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `title` VARCHAR(120) NOT NULL,
  `body` TEXT NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_ptb_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_ptb_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Net price of an article agreed for a project.
CREATE TABLE IF NOT EXISTS `erp_project_product_prices` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `product_id` INT UNSIGNED NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_project_prod` (`project_id`, `product_id`),
  KEY `idx_ppp_project` (`project_id`),
  KEY `idx_ppp_product` (`product_id`),
  CONSTRAINT `fk_ppp_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
