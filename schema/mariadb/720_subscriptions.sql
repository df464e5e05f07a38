-- ---------------------------------------------------------------------------
-- Subscriptions of customers. Customer, product and business are plain
-- numbers here, without foreign keys.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `subscriptions` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `subscription_number` VARCHAR(30) NOT NULL,
  `customer_id` INT UNSIGNED NOT NULL,
  `product_id` INT UNSIGNED NOT NULL,
  `order_date` DATE DEFAULT NULL,
  `start_date` DATE NOT NULL,
  `end_date` DATE NOT NULL,
  `billing_period` VARCHAR(20) DEFAULT NULL,
  `quantity` DECIMAL(12,3) NOT NULL DEFAULT 1.000,
  `price_net` DECIMAL(14,4) DEFAULT NULL,
  `term_end` DATE DEFAULT NULL,
  `billing_lead` VARCHAR(4) NOT NULL DEFAULT '0',
  `auto_renew` TINYINT(1) NOT NULL DEFAULT 1,
  `auto_billing` TINYINT(1) NOT NULL DEFAULT 0,
  `auto_send` TINYINT(1) NOT NULL DEFAULT 0,
  `auto_billing_since` DATE DEFAULT NULL,
  `auto_billing_by` INT DEFAULT NULL,
  `payment_method` VARCHAR(64) NOT NULL DEFAULT 'bank_transfer',
  `activation_trigger` ENUM('invoice','payment','either') NOT NULL DEFAULT 'payment',
  `status` ENUM('aktiv','offen','ausgelaufen','gekuendigt','pausiert') NOT NULL DEFAULT 'aktiv',
  `cancelled_at` DATE DEFAULT NULL,
  `cancellation_effective` DATE DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_sub_betrieb_number` (`betrieb_id`, `subscription_number`),
  KEY `idx_sub_betrieb` (`betrieb_id`),
  KEY `idx_sub_status` (`status`),
  KEY `idx_sub_end` (`end_date`),
  KEY `idx_sub_customer` (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The plans a business sells as subscriptions, and their categories.
CREATE TABLE IF NOT EXISTS `subscription_product_categories` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(150) NOT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_subprodcat_betrieb_name` (`betrieb_id`, `name`),
  KEY `idx_subprodcat_betrieb` (`betrieb_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `subscription_products` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `article_number` VARCHAR(40) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `short_description` TEXT DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `type` VARCHAR(50) NOT NULL DEFAULT 'service',
  `category_id` INT UNSIGNED DEFAULT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `duration_months` INT UNSIGNED NOT NULL DEFAULT 12,
  `billing_period` VARCHAR(20) NOT NULL DEFAULT 'month',
  `start_date_rule` VARCHAR(20) NOT NULL DEFAULT 'order_date',
  `start_day` INT DEFAULT NULL,
  `notice_period_days` INT UNSIGNED NOT NULL DEFAULT 0,
  `min_term_periods` INT UNSIGNED NOT NULL DEFAULT 0,
  `revenue_account_id` INT UNSIGNED DEFAULT NULL,
  `non_renewable` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_subprod_betrieb_artnr` (`betrieb_id`, `article_number`),
  KEY `idx_subprod_betrieb` (`betrieb_id`),
  KEY `idx_subprod_active` (`is_active`),
  KEY `idx_subprod_category` (`category_id`),
  CONSTRAINT `fk_subprod_category` FOREIGN KEY (`category_id`) REFERENCES `subscription_product_categories` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
