-- ---------------------------------------------------------------------------
-- Customers (shared by all businesses), their addresses, groups and price lists.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `customer_groups` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(100) NOT NULL,
  `description` VARCHAR(255) DEFAULT NULL,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `tax_mode` TEXT NOT NULL DEFAULT 'gross' CHECK (`tax_mode` IN ('gross','net')),
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS `price_lists` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(100) NOT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `customer_group_id` INT DEFAULT NULL,
  `valid_from` DATE DEFAULT NULL,
  `valid_until` DATE DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  FOREIGN KEY (`customer_group_id`) REFERENCES `customer_groups` (`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `customers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_number` VARCHAR(30) NOT NULL UNIQUE,
  `type` TEXT NOT NULL DEFAULT 'person' CHECK (`type` IN ('person','company')),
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
  `reverse_charge_13b` INTEGER NOT NULL DEFAULT 0,
  `tax_treatment` VARCHAR(20) DEFAULT NULL,
  `leitweg_id` VARCHAR(46) DEFAULT NULL,
  `electronic_address` VARCHAR(120) DEFAULT NULL,
  `electronic_address_scheme` VARCHAR(10) DEFAULT NULL,
  `invoice_format` VARCHAR(40) DEFAULT NULL,
  `offer_format` VARCHAR(40) DEFAULT NULL,
  `delivery_note_format` VARCHAR(40) DEFAULT NULL,
  `vat_id_verified_at` DATETIME DEFAULT NULL,
  `tax_number` VARCHAR(50) DEFAULT NULL,
  `customer_group_id` INT DEFAULT NULL,
  `price_list_id` INT DEFAULT NULL,
  `default_payment_terms_days` INT NOT NULL DEFAULT 14,
  `default_skonto_days` INT NOT NULL DEFAULT 0,
  `default_skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `credit_limit` DECIMAL(14,2) DEFAULT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `language` CHAR(2) NOT NULL DEFAULT 'de',
  `notes` TEXT DEFAULT NULL,
  `is_blocked` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `member_id` INT DEFAULT NULL,
  `debitor_number` VARCHAR(10) DEFAULT NULL,
  `debitor_account_id` INT(10) DEFAULT NULL,
  `epc_qr_disabled` INTEGER NOT NULL DEFAULT 0,
  `newsletter_optout` INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (`customer_group_id`) REFERENCES `customer_groups` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`price_list_id`) REFERENCES `price_lists` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_customers_name` ON `customers` (`last_name`, `first_name`);
CREATE INDEX IF NOT EXISTS `idx_customers_company` ON `customers` (`company_name`);
CREATE INDEX IF NOT EXISTS `idx_customers_email` ON `customers` (`email`);
CREATE INDEX IF NOT EXISTS `idx_customers_group` ON `customers` (`customer_group_id`);
-- The customer list counts the active customers and, by default, sorts by
-- company or last name (SQLite can index that expression).
CREATE INDEX IF NOT EXISTS `idx_customers_active` ON `customers` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_customers_sortname` ON `customers` (COALESCE(`company_name`, `last_name`), `first_name`);
-- The live search sorts its hits by company, last and first name and looks
-- for the words anywhere in those, the number and the e-mail address: in
-- this index a frequent word stops after the first hits in sort order, and
-- a rare one is looked for in the index alone, without the rows.
CREATE INDEX IF NOT EXISTS `idx_customers_suche` ON `customers`
  (`company_name`, `last_name`, `first_name`, `customer_number`, `email`, `is_active`, `is_blocked`);
-- A debitor number names one personal account: never two customers.
CREATE UNIQUE INDEX IF NOT EXISTS `uq_customers_debitor_number` ON `customers` (`debitor_number`);
CREATE TRIGGER IF NOT EXISTS `trg_customers_updated_at` AFTER UPDATE ON `customers` FOR EACH ROW
BEGIN
  UPDATE `customers` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Billing and shipping addresses of the customers.
CREATE TABLE IF NOT EXISTS `customer_addresses` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `address_type` TEXT NOT NULL DEFAULT 'both' CHECK (`address_type` IN ('billing','shipping','both')),
  `is_default` INTEGER NOT NULL DEFAULT 0,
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
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_ca_customer` ON `customer_addresses` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_ca_check` ON `customer_addresses` (`check_status`);

-- Contact persons of a customer (purchasing, accounting and the like).
CREATE TABLE IF NOT EXISTS `customers_contacts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `contact_function` VARCHAR(150) DEFAULT NULL,
  `phone` VARCHAR(50) DEFAULT NULL,
  `email` VARCHAR(190) DEFAULT NULL,
  `notes` VARCHAR(1000) DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_customers_contacts_customer` ON `customers_contacts` (`customer_id`);
