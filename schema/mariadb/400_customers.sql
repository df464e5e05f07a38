-- ---------------------------------------------------------------------------
-- Customers (shared by all businesses), their addresses, groups and price lists.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `customer_groups` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(100) NOT NULL,
  `description` VARCHAR(255) DEFAULT NULL,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `tax_mode` ENUM('gross','net') NOT NULL DEFAULT 'gross',
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `price_lists` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(100) NOT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `customer_group_id` INT UNSIGNED DEFAULT NULL,
  `valid_from` DATE DEFAULT NULL,
  `valid_until` DATE DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  CONSTRAINT `fk_price_lists_group` FOREIGN KEY (`customer_group_id`) REFERENCES `customer_groups` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `customers` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_number` VARCHAR(30) NOT NULL UNIQUE,
  `type` ENUM('person','company') NOT NULL DEFAULT 'person',
  `salutation` VARCHAR(30) DEFAULT NULL,
  `title` VARCHAR(30) DEFAULT NULL,
  `first_name` VARCHAR(100) DEFAULT NULL,
  `last_name` VARCHAR(100) DEFAULT NULL,
  `company_name` VARCHAR(200) DEFAULT NULL,
  `email` VARCHAR(200) DEFAULT NULL,
  `billing_email` VARCHAR(200) DEFAULT NULL,
  `phone` VARCHAR(50) DEFAULT NULL,
  `mobile` VARCHAR(50) DEFAULT NULL,
  `fax` VARCHAR(50) DEFAULT NULL,
  `website` VARCHAR(200) DEFAULT NULL,
  `vat_id` VARCHAR(30) DEFAULT NULL,
  `reverse_charge_13b` TINYINT(1) NOT NULL DEFAULT 0,
  `tax_treatment` VARCHAR(20) DEFAULT NULL,
  `leitweg_id` VARCHAR(46) DEFAULT NULL,
  `electronic_address` VARCHAR(120) DEFAULT NULL,
  `electronic_address_scheme` VARCHAR(10) DEFAULT NULL,
  `invoice_format` VARCHAR(40) DEFAULT NULL,
  `offer_format` VARCHAR(40) DEFAULT NULL,
  `delivery_note_format` VARCHAR(40) DEFAULT NULL,
  `vat_id_verified_at` DATETIME DEFAULT NULL,
  `tax_number` VARCHAR(50) DEFAULT NULL,
  `customer_group_id` INT UNSIGNED DEFAULT NULL,
  `price_list_id` INT UNSIGNED DEFAULT NULL,
  `default_payment_terms_days` INT NOT NULL DEFAULT 14,
  `default_skonto_days` INT NOT NULL DEFAULT 0,
  `default_skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `credit_limit` DECIMAL(14,2) DEFAULT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `language` CHAR(2) NOT NULL DEFAULT 'de',
  `notes` TEXT DEFAULT NULL,
  `is_blocked` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `member_id` INT UNSIGNED DEFAULT NULL,
  `debitor_number` VARCHAR(10) DEFAULT NULL,
  `debitor_account_id` INT(10) UNSIGNED DEFAULT NULL,
  `epc_qr_disabled` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'kein EPC-QR-Code auf Rechnungen (Vorgabe, am Beleg übersteuerbar)',
  `newsletter_optout` TINYINT(1) NOT NULL DEFAULT 0 COMMENT 'Widerspruch gegen Newsletter (§ 7 Abs. 3 UWG)',
  KEY `idx_customers_name` (`last_name`, `first_name`),
  KEY `idx_customers_company` (`company_name`),
  KEY `idx_customers_email` (`email`),
  KEY `idx_customers_group` (`customer_group_id`),
  KEY `idx_customers_active` (`is_active`),
  KEY `idx_customers_suche` (`company_name`, `last_name`, `first_name`, `customer_number`, `email`, `is_active`, `is_blocked`),
  UNIQUE KEY `uq_customers_debitor_number` (`debitor_number`),
  CONSTRAINT `fk_customers_group` FOREIGN KEY (`customer_group_id`) REFERENCES `customer_groups` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_customers_price_list` FOREIGN KEY (`price_list_id`) REFERENCES `price_lists` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Billing and shipping addresses of the customers.
CREATE TABLE IF NOT EXISTS `customer_addresses` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `address_type` ENUM('billing','shipping','both') NOT NULL DEFAULT 'both',
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `company` VARCHAR(200) DEFAULT NULL,
  `first_name` VARCHAR(100) DEFAULT NULL,
  `last_name` VARCHAR(100) DEFAULT NULL,
  `street` VARCHAR(200) DEFAULT NULL,
  `house_number` VARCHAR(20) DEFAULT NULL,
  `zip_code` VARCHAR(20) DEFAULT NULL,
  `city` VARCHAR(100) DEFAULT NULL,
  `state` VARCHAR(100) DEFAULT NULL,
  `country` CHAR(2) NOT NULL DEFAULT 'DE',
  `phone` VARCHAR(50) DEFAULT NULL,
  `address_addition` VARCHAR(200) DEFAULT NULL,
  `check_status` VARCHAR(20) DEFAULT NULL,
  `check_note` VARCHAR(500) DEFAULT NULL,
  `checked_at` DATETIME DEFAULT NULL,
  `label` VARCHAR(100) DEFAULT NULL,
  KEY `idx_ca_customer` (`customer_id`),
  KEY `idx_ca_check` (`check_status`),
  CONSTRAINT `fk_ca_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Contact persons of a customer (purchasing, accounting and the like).
CREATE TABLE IF NOT EXISTS `customers_contacts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `contact_function` VARCHAR(150) DEFAULT NULL COMMENT 'Funktion, z. B. Einkauf',
  `phone` VARCHAR(50) DEFAULT NULL,
  `email` VARCHAR(190) DEFAULT NULL,
  `notes` VARCHAR(1000) DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_customers_contacts_customer` (`customer_id`),
  CONSTRAINT `fk_customers_contacts_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
