-- ---------------------------------------------------------------------------
-- Shop connections and the links of shop customer accounts to customers.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `shop_connections` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `platform` TEXT NOT NULL CHECK (`platform` IN ('gambio','woocommerce','shopware','shopify','magento','amazon','ebay','other')),
  `base_url` VARCHAR(255) NOT NULL,
  `auth_type` TEXT NOT NULL DEFAULT 'basic' CHECK (`auth_type` IN ('basic','apikey','oauth','jwt')),
  `credentials_enc` TEXT DEFAULT NULL,
  `credentials_iv` VARCHAR(64) DEFAULT NULL,
  `webhook_secret` VARCHAR(128) DEFAULT NULL,
  `last_sync_at` DATETIME DEFAULT NULL,
  `last_sync_status` VARCHAR(40) DEFAULT NULL,
  `last_sync_message` TEXT DEFAULT NULL,
  `sync_products` INTEGER NOT NULL DEFAULT 1,
  `sync_stock` INTEGER NOT NULL DEFAULT 1,
  `sync_orders` INTEGER NOT NULL DEFAULT 1,
  `sync_mode` TEXT NOT NULL DEFAULT 'manual' CHECK (`sync_mode` IN ('manual','auto')),
  `sync_interval_minutes` INTEGER NOT NULL DEFAULT 60,
  `stock_push_after_id` INT DEFAULT NULL,
  `paypal_autopay` INTEGER NOT NULL DEFAULT 0,
  `stock_owner` TEXT NOT NULL DEFAULT 'kh' CHECK (`stock_owner` IN ('kh','shop')),
  `last_order_number` VARCHAR(64) DEFAULT NULL,
  `last_order_sync_at` DATETIME DEFAULT NULL,
  `order_status_filter` VARCHAR(255) DEFAULT NULL,
  `status_on_paid` VARCHAR(64) DEFAULT NULL,
  `status_on_shipped` VARCHAR(64) DEFAULT NULL,
  `status_push_since` DATETIME DEFAULT NULL,
  `status_on_cancelled` VARCHAR(64) DEFAULT NULL,
  `item_description_enabled` INTEGER NOT NULL DEFAULT 1,
  `sync_shipments` INTEGER NOT NULL DEFAULT 1,
  `default_warehouse_id` INT DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `order_import_lock_until` DATETIME DEFAULT NULL,
  `feedback_lock_until` DATETIME DEFAULT NULL,
  `invoice_upload_since` DATETIME DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`default_warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE SET NULL
);

-- One row links a customer to the customer account of one shop connection.
CREATE TABLE IF NOT EXISTS `shop_customer_mapping` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `customer_id` INT NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_email` VARCHAR(200) DEFAULT NULL,
  `first_seen_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_synced_at` DATETIME DEFAULT NULL,
  -- 1: the connection created the customer and keeps its names and addresses
  -- up to date; 0: linked by an e-mail match, the customer stays as it is
  `updates_customer` INTEGER NOT NULL DEFAULT 1,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scm_pair` ON `shop_customer_mapping` (`shop_connection_id`, `customer_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scm_ext` ON `shop_customer_mapping` (`shop_connection_id`, `external_id`);
CREATE INDEX IF NOT EXISTS `idx_scm_customer` ON `shop_customer_mapping` (`customer_id`);
-- The order import finds a buyer by e-mail, trimmed and case-blind, in the
-- connection's mapping and then among all customers.
CREATE INDEX IF NOT EXISTS `idx_scm_email` ON `shop_customer_mapping` (`shop_connection_id`, LOWER(TRIM(`external_email`)));
CREATE INDEX IF NOT EXISTS `idx_customers_email_norm` ON `customers` (LOWER(TRIM(`email`)));

-- One row per shop order an import saw, and the ids of variants in a shop.
CREATE TABLE IF NOT EXISTS `shop_orders` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_number` VARCHAR(100) DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `order_date` DATETIME NOT NULL,
  `status` VARCHAR(50) DEFAULT NULL,
  `payment_method` VARCHAR(50) DEFAULT NULL,
  `payment_info` TEXT DEFAULT NULL,
  `total_gross` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `raw_payload` TEXT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `import_error` TEXT DEFAULT NULL,
  `import_error_at` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `shop_paid_pushed_at` DATETIME DEFAULT NULL,
  `shop_push_message` VARCHAR(255) DEFAULT NULL,
  `shop_cancel_requested_at` DATETIME DEFAULT NULL,
  `shop_cancel_pushed_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_shop_order` ON `shop_orders` (`shop_connection_id`, `external_id`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_document` ON `shop_orders` (`document_id`);
-- The orders whose payment the feedback has not reported yet.
CREATE INDEX IF NOT EXISTS `idx_shop_orders_paid_push` ON `shop_orders` (`shop_connection_id`, `shop_paid_pushed_at`);

CREATE TABLE IF NOT EXISTS `shop_product_mapping` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `variant_id` INT NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_parent_id` VARCHAR(100) DEFAULT NULL,
  `external_sku` VARCHAR(100) DEFAULT NULL,
  `last_synced_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_spm` ON `shop_product_mapping` (`shop_connection_id`, `variant_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_spm_ext` ON `shop_product_mapping` (`shop_connection_id`, `external_id`);
-- the catalogue import finds a product by the shop id of its variants' parent
CREATE INDEX IF NOT EXISTS `idx_spm_parent` ON `shop_product_mapping` (`shop_connection_id`, `external_parent_id`);

-- The categories of the system tied to their ids in a shop.
CREATE TABLE IF NOT EXISTS `shop_category_mapping` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `category_id` INT NOT NULL,
  `external_id` VARCHAR(120) NOT NULL,
  `external_parent_id` VARCHAR(120) DEFAULT NULL,
  `path` VARCHAR(500) DEFAULT NULL,
  `last_synced_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scat_ext` ON `shop_category_mapping` (`shop_connection_id`, `external_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scat_cat` ON `shop_category_mapping` (`shop_connection_id`, `category_id`);

-- Stock changes of this program not yet reported to a shop that keeps the
-- stock: per connection and variant the sum still to be reported.
CREATE TABLE IF NOT EXISTS `shop_stock_pending` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `variant_id` INT NOT NULL,
  `delta` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `last_error` VARCHAR(255) DEFAULT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_ssp` ON `shop_stock_pending` (`shop_connection_id`, `variant_id`);

-- The finalised invoices and credit notes of Amazon orders handed to
-- Amazon as PDF files, one row per document.
CREATE TABLE IF NOT EXISTS `shop_invoice_uploads` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `shop_order_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `doc_type` VARCHAR(20) NOT NULL DEFAULT 'invoice',
  `status` VARCHAR(20) NOT NULL DEFAULT 'queued',
  `feed_id` VARCHAR(64) DEFAULT NULL,
  `transaction_id` VARCHAR(64) DEFAULT NULL,
  `message` VARCHAR(500) DEFAULT NULL,
  `attempts` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `submitted_at` DATETIME DEFAULT NULL,
  `done_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_shop_invoice_uploads_document` ON `shop_invoice_uploads` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_shop_invoice_uploads_status` ON `shop_invoice_uploads` (`shop_connection_id`, `status`);
