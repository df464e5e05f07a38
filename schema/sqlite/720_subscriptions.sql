-- ---------------------------------------------------------------------------
-- Subscriptions of customers. Customer, product and business are plain
-- numbers here, without foreign keys.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `subscriptions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `subscription_number` VARCHAR(30) NOT NULL,
  `customer_id` INT NOT NULL,
  `product_id` INT NOT NULL,
  `order_date` DATE DEFAULT NULL,
  `start_date` DATE NOT NULL,
  `end_date` DATE NOT NULL,
  `billing_period` VARCHAR(20) DEFAULT NULL,
  `quantity` DECIMAL(12,3) NOT NULL DEFAULT 1.000,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `term_end` DATE DEFAULT NULL,
  `billing_lead` VARCHAR(4) NOT NULL DEFAULT '0',
  `auto_renew` INTEGER NOT NULL DEFAULT 1,
  `auto_billing` INTEGER NOT NULL DEFAULT 0,
  `auto_send` INTEGER NOT NULL DEFAULT 0,
  `auto_billing_since` DATE DEFAULT NULL,
  `auto_billing_by` INT DEFAULT NULL,
  `payment_method` VARCHAR(64) NOT NULL DEFAULT 'bank_transfer',
  `activation_trigger` TEXT NOT NULL DEFAULT 'payment' CHECK (`activation_trigger` IN ('invoice','payment','either')),
  `status` TEXT NOT NULL DEFAULT 'aktiv' CHECK (`status` IN ('aktiv','offen','ausgelaufen','gekuendigt','pausiert')),
  `cancelled_at` DATE DEFAULT NULL,
  `cancellation_effective` DATE DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_sub_betrieb_number` ON `subscriptions` (`betrieb_id`, `subscription_number`);
CREATE INDEX IF NOT EXISTS `idx_sub_betrieb` ON `subscriptions` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_sub_status` ON `subscriptions` (`status`);
CREATE INDEX IF NOT EXISTS `idx_sub_end` ON `subscriptions` (`end_date`);
CREATE INDEX IF NOT EXISTS `idx_sub_customer` ON `subscriptions` (`customer_id`);
CREATE TRIGGER IF NOT EXISTS `trg_subscriptions_updated_at` AFTER UPDATE ON `subscriptions` FOR EACH ROW
BEGIN
  UPDATE `subscriptions` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- The plans a business sells as subscriptions, and their categories.
CREATE TABLE IF NOT EXISTS `subscription_product_categories` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(150) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_subprodcat_betrieb_name` ON `subscription_product_categories` (`betrieb_id`, `name`);
CREATE INDEX IF NOT EXISTS `idx_subprodcat_betrieb` ON `subscription_product_categories` (`betrieb_id`);

CREATE TABLE IF NOT EXISTS `subscription_products` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `article_number` VARCHAR(40) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `short_description` TEXT DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `type` VARCHAR(50) NOT NULL DEFAULT 'service',
  `category_id` INT DEFAULT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `duration_months` INT NOT NULL DEFAULT 12,
  `billing_period` VARCHAR(20) NOT NULL DEFAULT 'month',
  `start_date_rule` VARCHAR(20) NOT NULL DEFAULT 'order_date',
  `start_day` INT DEFAULT NULL,
  `notice_period_days` INT NOT NULL DEFAULT 0,
  `min_term_periods` INT NOT NULL DEFAULT 0,
  `revenue_account_id` INT DEFAULT NULL,
  `non_renewable` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`category_id`) REFERENCES `subscription_product_categories` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_subprod_betrieb_artnr` ON `subscription_products` (`betrieb_id`, `article_number`);
CREATE INDEX IF NOT EXISTS `idx_subprod_betrieb` ON `subscription_products` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_subprod_active` ON `subscription_products` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_subprod_category` ON `subscription_products` (`category_id`);
CREATE TRIGGER IF NOT EXISTS `trg_subscription_products_updated_at` AFTER UPDATE ON `subscription_products` FOR EACH ROW
BEGIN
  UPDATE `subscription_products` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
