-- ---------------------------------------------------------------------------
-- Shop connections and the links of shop customer accounts to customers.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `shop_connections` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `platform` ENUM('gambio','woocommerce','shopware','shopify','magento','amazon','ebay','other') NOT NULL,
  `base_url` VARCHAR(255) NOT NULL,
  `auth_type` ENUM('basic','apikey','oauth','jwt') NOT NULL DEFAULT 'basic',
  `credentials_enc` TEXT DEFAULT NULL,
  `credentials_iv` VARCHAR(64) DEFAULT NULL,
  `webhook_secret` VARCHAR(128) DEFAULT NULL,
  `last_sync_at` DATETIME DEFAULT NULL,
  `last_sync_status` VARCHAR(40) DEFAULT NULL,
  `last_sync_message` TEXT DEFAULT NULL,
  `sync_products` TINYINT(1) NOT NULL DEFAULT 1,
  `sync_stock` TINYINT(1) NOT NULL DEFAULT 1,
  `sync_orders` TINYINT(1) NOT NULL DEFAULT 1,
  `sync_mode` ENUM('manual','auto') NOT NULL DEFAULT 'manual',
  `sync_interval_minutes` INT NOT NULL DEFAULT 60,
  `stock_push_after_id` INT UNSIGNED DEFAULT NULL,
  `paypal_autopay` TINYINT(1) NOT NULL DEFAULT 0,
  `stock_owner` ENUM('kh','shop') NOT NULL DEFAULT 'kh',
  `last_order_number` VARCHAR(64) DEFAULT NULL,
  `last_order_sync_at` DATETIME DEFAULT NULL,
  `order_status_filter` VARCHAR(255) DEFAULT NULL,
  `status_on_paid` VARCHAR(64) DEFAULT NULL,
  `status_on_shipped` VARCHAR(64) DEFAULT NULL,
  `status_push_since` DATETIME DEFAULT NULL,
  `status_on_cancelled` VARCHAR(64) DEFAULT NULL,
  `item_description_enabled` TINYINT(1) NOT NULL DEFAULT 1,
  `sync_shipments` TINYINT(1) NOT NULL DEFAULT 1,
  `default_warehouse_id` INT UNSIGNED DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `order_import_lock_until` DATETIME DEFAULT NULL,
  `feedback_lock_until` DATETIME DEFAULT NULL,
  `invoice_upload_since` DATETIME DEFAULT NULL COMMENT 'Rechnungsupload an Amazon ab, NULL = aus',
  CONSTRAINT `fk_shop_connections_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_shop_connections_warehouse` FOREIGN KEY (`default_warehouse_id`) REFERENCES `warehouses` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row links a customer to the customer account of one shop connection.
CREATE TABLE IF NOT EXISTS `shop_customer_mapping` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `customer_id` INT UNSIGNED NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_email` VARCHAR(200) DEFAULT NULL,
  `first_seen_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_synced_at` DATETIME DEFAULT NULL,
  -- 1: the connection created the customer and keeps its names and addresses
  -- up to date; 0: linked by an e-mail match, the customer stays as it is
  `updates_customer` TINYINT(1) NOT NULL DEFAULT 1,
  UNIQUE KEY `uq_scm_pair` (`shop_connection_id`, `customer_id`),
  UNIQUE KEY `uq_scm_ext` (`shop_connection_id`, `external_id`),
  KEY `idx_scm_customer` (`customer_id`),
  -- the order import finds a buyer by e-mail (the collation is case-blind)
  KEY `idx_scm_email` (`shop_connection_id`, `external_email`),
  CONSTRAINT `fk_scm_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_scm_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per shop order an import saw, and the ids of variants in a shop.
CREATE TABLE IF NOT EXISTS `shop_orders` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_number` VARCHAR(100) DEFAULT NULL,
  `customer_id` INT UNSIGNED DEFAULT NULL,
  `order_date` DATETIME NOT NULL,
  `status` VARCHAR(50) DEFAULT NULL,
  `payment_method` VARCHAR(50) DEFAULT NULL,
  `payment_info` JSON DEFAULT NULL,
  `total_gross` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `raw_payload` JSON DEFAULT NULL,
  `document_id` INT UNSIGNED DEFAULT NULL,
  `import_error` TEXT DEFAULT NULL,
  `import_error_at` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `shop_paid_pushed_at` DATETIME DEFAULT NULL,
  `shop_push_message` VARCHAR(255) DEFAULT NULL,
  `shop_cancel_requested_at` DATETIME DEFAULT NULL,
  `shop_cancel_pushed_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_shop_order` (`shop_connection_id`, `external_id`),
  KEY `idx_shop_orders_document` (`document_id`),
  KEY `idx_shop_orders_paid_push` (`shop_connection_id`, `shop_paid_pushed_at`),
  CONSTRAINT `fk_shop_orders_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_shop_orders_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shop_orders_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `shop_product_mapping` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `variant_id` INT UNSIGNED NOT NULL,
  `external_id` VARCHAR(100) NOT NULL,
  `external_parent_id` VARCHAR(100) DEFAULT NULL,
  `external_sku` VARCHAR(100) DEFAULT NULL,
  `last_synced_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_spm` (`shop_connection_id`, `variant_id`),
  UNIQUE KEY `uq_spm_ext` (`shop_connection_id`, `external_id`),
  -- the catalogue import finds a product by the shop id of its variants' parent
  KEY `idx_spm_parent` (`shop_connection_id`, `external_parent_id`),
  CONSTRAINT `fk_spm_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_spm_variant` FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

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

-- The finalised invoices and credit notes of Amazon orders handed to
-- Amazon as PDF files, one row per document.
CREATE TABLE IF NOT EXISTS `shop_invoice_uploads` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `shop_order_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `doc_type` VARCHAR(20) NOT NULL DEFAULT 'invoice' COMMENT 'invoice | credit_note',
  `status` VARCHAR(20) NOT NULL DEFAULT 'queued' COMMENT 'waiting | queued | submitted | done | error',
  `feed_id` VARCHAR(64) DEFAULT NULL COMMENT 'Feed-Nummer bei Amazon',
  `transaction_id` VARCHAR(64) DEFAULT NULL COMMENT 'Transaktionsnummer der Erstattung (Gutschrift)',
  `message` VARCHAR(500) DEFAULT NULL,
  `attempts` INT UNSIGNED NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `submitted_at` DATETIME DEFAULT NULL,
  `done_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_shop_invoice_uploads_document` (`document_id`),
  KEY `idx_shop_invoice_uploads_status` (`shop_connection_id`, `status`),
  CONSTRAINT `fk_siu_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_siu_order` FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_siu_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
