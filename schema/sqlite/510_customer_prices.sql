-- ---------------------------------------------------------------------------
-- Customer prices: fixed article prices, hourly rates and travel costs agreed
-- with single customers.
-- ---------------------------------------------------------------------------

-- A customer's fixed net price for an article; one row per customer and article.
CREATE TABLE IF NOT EXISTS `customer_product_prices` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `product_id` INT NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`product_id`) REFERENCES `products` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_cust_prod` ON `customer_product_prices` (`customer_id`, `product_id`);
CREATE INDEX IF NOT EXISTS `idx_cpp_customer` ON `customer_product_prices` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_cpp_product` ON `customer_product_prices` (`product_id`);
CREATE TRIGGER IF NOT EXISTS `trg_customer_product_prices_updated_at` AFTER UPDATE ON `customer_product_prices` FOR EACH ROW
BEGIN
  UPDATE `customer_product_prices` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Hourly rates of a customer, as dated series per name.
CREATE TABLE IF NOT EXISTS `customer_hourly_rates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `name` VARCHAR(120) NOT NULL,
  `hourly_rate` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `sort_order` INT NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL DEFAULT '1970-01-01',
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_customer_rate_name_from` ON `customer_hourly_rates` (`customer_id`, `name`, `valid_from`);
CREATE INDEX IF NOT EXISTS `idx_chr_customer` ON `customer_hourly_rates` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_chr_valid_from` ON `customer_hourly_rates` (`valid_from`);

-- Dated travel costs of a customer; two periods may start on the same day.
-- (SQLite index names are global, hence not the bare column names MariaDB uses.)
CREATE TABLE IF NOT EXISTS `customer_travel_costs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `cost_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `valid_from` DATE NOT NULL,
  `valid_to` DATE DEFAULT NULL,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_ctc_customer` ON `customer_travel_costs` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_ctc_valid_from` ON `customer_travel_costs` (`valid_from`);
