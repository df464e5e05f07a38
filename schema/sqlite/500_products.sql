-- ---------------------------------------------------------------------------
-- Article master: units, categories, articles and their variants.
-- ---------------------------------------------------------------------------

-- Units of measure (codes of UN/ECE Recommendations 20 and 21).
CREATE TABLE IF NOT EXISTS `units` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `code` VARCHAR(10) NOT NULL UNIQUE,
  `name` VARCHAR(120) NOT NULL,
  `is_decimal` INTEGER NOT NULL DEFAULT 0,
  `name_en` VARCHAR(120) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `list_code` VARCHAR(10) DEFAULT NULL
);

-- Category tree of the articles.
CREATE TABLE IF NOT EXISTS `product_categories` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `parent_id` INT DEFAULT NULL,
  `name` VARCHAR(150) NOT NULL,
  `slug` VARCHAR(150) DEFAULT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  FOREIGN KEY (`parent_id`) REFERENCES `product_categories` (`id`) ON DELETE SET NULL
);

-- Articles, shared by all businesses.
CREATE TABLE IF NOT EXISTS `products` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `sku` VARCHAR(64) NOT NULL UNIQUE,
  `name` VARCHAR(255) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `short_description` VARCHAR(500) DEFAULT NULL,
  `type` TEXT NOT NULL DEFAULT 'physical' CHECK (`type` IN ('physical','service','digital')),
  `category_id` INT DEFAULT NULL,
  `unit_id` INT DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `tax_rate_id` INT DEFAULT NULL,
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
  `track_stock` INTEGER NOT NULL DEFAULT 0,
  `has_variants` INTEGER NOT NULL DEFAULT 0,
  `track_batches` INTEGER NOT NULL DEFAULT 0,
  `track_serial` INTEGER NOT NULL DEFAULT 0,
  `track_expiry` INTEGER NOT NULL DEFAULT 0,
  `min_stock` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `preferred_shipping_carrier_id` INT DEFAULT NULL,
  `preferred_shipping_option` VARCHAR(80) DEFAULT NULL,
  FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`unit_id`) REFERENCES `units` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_products_cat` ON `products` (`category_id`);
-- The units offered in the forms: the active ones and those of articles.
CREATE INDEX IF NOT EXISTS `idx_products_unit` ON `products` (`unit_id`);
CREATE INDEX IF NOT EXISTS `idx_units_active` ON `units` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_products_amazon_asin` ON `products` (`amazon_asin`);
CREATE INDEX IF NOT EXISTS `idx_products_ebay_item` ON `products` (`ebay_item_number`);
CREATE INDEX IF NOT EXISTS `idx_products_active` ON `products` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_products_shipping_carrier` ON `products` (`preferred_shipping_carrier_id`);
CREATE TRIGGER IF NOT EXISTS `trg_products_updated_at` AFTER UPDATE ON `products` FOR EACH ROW
BEGIN
  UPDATE `products` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Variants of an article; every article has exactly one standard variant.
CREATE TABLE IF NOT EXISTS `product_variants` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `product_id` INT NOT NULL,
  `sku` VARCHAR(64) NOT NULL UNIQUE,
  `name_suffix` VARCHAR(200) DEFAULT NULL,
  `attributes` TEXT DEFAULT NULL,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `price_gross` DECIMAL(14,4) DEFAULT NULL,
  `cost_price` DECIMAL(14,4) DEFAULT NULL,
  `ean` VARCHAR(20) DEFAULT NULL,
  `weight_kg` DECIMAL(10,3) DEFAULT NULL,
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `tax_rate_id` INT DEFAULT NULL,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_variants_product` ON `product_variants` (`product_id`);
