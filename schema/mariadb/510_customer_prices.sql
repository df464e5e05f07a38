-- ---------------------------------------------------------------------------
-- Customer prices: fixed article prices, hourly rates and travel costs agreed
-- with single customers.
-- ---------------------------------------------------------------------------

-- A customer's fixed net price for an article; one row per customer and article.
CREATE TABLE IF NOT EXISTS `customer_product_prices` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `product_id` INT UNSIGNED NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_cust_prod` (`customer_id`, `product_id`),
  KEY `idx_cpp_customer` (`customer_id`),
  KEY `idx_cpp_product` (`product_id`),
  CONSTRAINT `fk_cpp_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_cpp_product` FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Hourly rates of a customer, as dated series per name.
CREATE TABLE IF NOT EXISTS `customer_hourly_rates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `hourly_rate` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1970-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_customer_rate_name_from` (`customer_id`, `name`, `valid_from`),
  KEY `idx_chr_customer` (`customer_id`),
  KEY `idx_chr_valid_from` (`valid_from`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Dated travel costs of a customer; two periods may start on the same day.
CREATE TABLE IF NOT EXISTS `customer_travel_costs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `cost_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL,
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `customer_id` (`customer_id`),
  KEY `valid_from` (`valid_from`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
