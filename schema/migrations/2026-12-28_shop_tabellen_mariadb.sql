-- The category links and the pending stock reports of shop connections for
-- databases installed before they came; a new installation has them from its
-- install script.
-- The categories of the system tied to their ids in a shop.
CREATE TABLE IF NOT EXISTS `shop_category_mapping` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `category_id` INT UNSIGNED NOT NULL,
  `external_id` VARCHAR(120) NOT NULL,
  `external_parent_id` VARCHAR(120) DEFAULT NULL,
  `path` VARCHAR(500) DEFAULT NULL,
  `last_synced_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_scat_ext` (`shop_connection_id`, `external_id`),
  UNIQUE KEY `uq_scat_cat` (`shop_connection_id`, `category_id`),
  CONSTRAINT `fk_scat_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_scat_category` FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Stock changes of this program not yet reported to a shop that keeps the
-- stock: per connection and variant the sum still to be reported.
CREATE TABLE IF NOT EXISTS `shop_stock_pending` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `variant_id` INT UNSIGNED NOT NULL,
  `delta` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `last_error` VARCHAR(255) DEFAULT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_ssp` (`shop_connection_id`, `variant_id`),
  CONSTRAINT `fk_ssp_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_ssp_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
