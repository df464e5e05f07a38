-- ---------------------------------------------------------------------------
-- Article master: units, categories, articles and their variants.
-- ---------------------------------------------------------------------------

-- Units of measure (codes of UN/ECE Recommendations 20 and 21).
CREATE TABLE IF NOT EXISTS `units` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `code` VARCHAR(10) NOT NULL UNIQUE,
  `name` VARCHAR(120) NOT NULL,
  `is_decimal` TINYINT(1) NOT NULL DEFAULT 0,
  `name_en` VARCHAR(120) DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `list_code` VARCHAR(10) DEFAULT NULL,
  -- The units offered in the forms: the active ones (those of articles
  -- through the articles' key of their unit).
  KEY `idx_units_active` (`is_active`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Category tree of the articles.
CREATE TABLE IF NOT EXISTS `product_categories` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `parent_id` INT UNSIGNED DEFAULT NULL,
  `name` VARCHAR(150) NOT NULL,
  `slug` VARCHAR(150) DEFAULT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  CONSTRAINT `fk_pc_parent` FOREIGN KEY (`parent_id`) REFERENCES `product_categories` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Articles, shared by all businesses.
CREATE TABLE IF NOT EXISTS `products` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `sku` VARCHAR(64) NOT NULL UNIQUE,
  `name` VARCHAR(255) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `short_description` VARCHAR(500) DEFAULT NULL,
  `type` ENUM('physical','service','digital') NOT NULL DEFAULT 'physical',
  `category_id` INT UNSIGNED DEFAULT NULL,
  `unit_id` INT UNSIGNED DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `tax_rate_id` INT UNSIGNED DEFAULT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `price_gross` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `cost_price` DECIMAL(14,4) DEFAULT NULL,
  `weight_kg` DECIMAL(10,3) DEFAULT NULL,
  `ean` VARCHAR(20) DEFAULT NULL,
  `manufacturer` VARCHAR(150) DEFAULT NULL,
  `manufacturer_sku` VARCHAR(100) DEFAULT NULL,
  `amazon_asin` VARCHAR(20) DEFAULT NULL,
  `amazon_sku` VARCHAR(100) DEFAULT NULL,
  `ebay_item_number` VARCHAR(30) DEFAULT NULL,
  `ebay_sku` VARCHAR(100) DEFAULT NULL,
  `track_stock` TINYINT(1) NOT NULL DEFAULT 0,
  `has_variants` TINYINT(1) NOT NULL DEFAULT 0,
  `track_batches` TINYINT(1) NOT NULL DEFAULT 0,
  `track_serial` TINYINT(1) NOT NULL DEFAULT 0,
  `track_expiry` TINYINT(1) NOT NULL DEFAULT 0,
  `min_stock` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `preferred_shipping_carrier_id` INT UNSIGNED DEFAULT NULL,
  `preferred_shipping_option` VARCHAR(80) DEFAULT NULL,
  KEY `idx_products_cat` (`category_id`),
  KEY `idx_products_amazon_asin` (`amazon_asin`),
  KEY `idx_products_ebay_item` (`ebay_item_number`),
  KEY `idx_products_active` (`is_active`),
  KEY `idx_products_shipping_carrier` (`preferred_shipping_carrier_id`),
  CONSTRAINT `fk_products_category` FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_products_unit` FOREIGN KEY (`unit_id`) REFERENCES `units` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Variants of an article; every article has exactly one standard variant.
CREATE TABLE IF NOT EXISTS `product_variants` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `product_id` INT UNSIGNED NOT NULL,
  `sku` VARCHAR(64) NOT NULL UNIQUE,
  `name_suffix` VARCHAR(200) DEFAULT NULL,
  `attributes` JSON DEFAULT NULL,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `price_gross` DECIMAL(14,4) DEFAULT NULL,
  `cost_price` DECIMAL(14,4) DEFAULT NULL,
  `ean` VARCHAR(20) DEFAULT NULL,
  `weight_kg` DECIMAL(10,3) DEFAULT NULL,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `tax_rate_id` INT UNSIGNED DEFAULT NULL,
  KEY `idx_variants_product` (`product_id`),
  CONSTRAINT `fk_variants_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
