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
