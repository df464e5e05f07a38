-- ---------------------------------------------------------------------------
-- Carrier connections: one configured access of a business to a carrier API,
-- with its encrypted access data, settings and own sender address.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `shipping_carriers` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `carrier` ENUM('dhl','dpd','hermes','gls','post') NOT NULL,
  `api_type` ENUM('dhl_gkv','dhl_parcel_de','dpd_cloud','dpd_webconnect','hermes_hsi','gls_farm','dp_internetmarke') NOT NULL,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `sandbox` TINYINT(1) NOT NULL DEFAULT 0,
  `base_url` VARCHAR(255) DEFAULT NULL,
  `credentials_enc` TEXT DEFAULT NULL,
  `credentials_iv` VARCHAR(64) DEFAULT NULL,
  `settings_json` JSON DEFAULT NULL,
  `sender_name1` VARCHAR(100) DEFAULT NULL,
  `sender_name2` VARCHAR(100) DEFAULT NULL,
  `sender_street` VARCHAR(100) DEFAULT NULL,
  `sender_house_no` VARCHAR(20) DEFAULT NULL,
  `sender_zip` VARCHAR(20) DEFAULT NULL,
  `sender_city` VARCHAR(100) DEFAULT NULL,
  `sender_country` VARCHAR(2) DEFAULT NULL,
  `sender_email` VARCHAR(255) DEFAULT NULL,
  `sender_phone` VARCHAR(50) DEFAULT NULL,
  `last_test_at` DATETIME DEFAULT NULL,
  `last_test_status` VARCHAR(40) DEFAULT NULL,
  `last_test_message` TEXT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_shipping_carriers_betrieb` (`betrieb_id`, `is_active`),
  CONSTRAINT `fk_shipping_carriers_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Labels being asked for at a carrier: one row from the moment a label is
-- asked for until its shipment is recorded or the carrier refused it, so
-- that a second label for the same document waits meanwhile and a label
-- refused leaves no shipment behind. A row whose process ended becomes a
-- shipment "error" (aborted) with what it was asked for. The time is the
-- business clock's, written by the program, which judges the age by it.
CREATE TABLE IF NOT EXISTS `shipping_label_claims` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `carrier_id` INT UNSIGNED DEFAULT NULL,
  `document_id` INT UNSIGNED DEFAULT NULL,
  `customer_id` INT UNSIGNED DEFAULT NULL,
  `contact_id` INT UNSIGNED DEFAULT NULL,
  `shop_order_id` INT UNSIGNED DEFAULT NULL,
  `product_code` VARCHAR(40) DEFAULT NULL,
  `weight_kg` DECIMAL(8,3) DEFAULT NULL,
  `length_cm` INT DEFAULT NULL,
  `width_cm` INT DEFAULT NULL,
  `height_cm` INT DEFAULT NULL,
  `reference` VARCHAR(100) DEFAULT NULL,
  `recipient_name1` VARCHAR(100) NOT NULL,
  `recipient_name2` VARCHAR(100) DEFAULT NULL,
  `recipient_addition` VARCHAR(100) DEFAULT NULL,
  `recipient_street` VARCHAR(100) NOT NULL,
  `recipient_house_no` VARCHAR(20) DEFAULT NULL,
  `recipient_zip` VARCHAR(20) NOT NULL,
  `recipient_city` VARCHAR(100) NOT NULL,
  `recipient_country` VARCHAR(2) NOT NULL DEFAULT 'DE',
  `recipient_email` VARCHAR(255) DEFAULT NULL,
  `recipient_phone` VARCHAR(50) DEFAULT NULL,
  `sender_json` JSON DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL,
  UNIQUE KEY `uq_shipping_label_claims_document` (`document_id`),
  KEY `idx_shipping_label_claims_betrieb` (`betrieb_id`, `created_at`),
  CONSTRAINT `fk_shipping_label_claims_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_shipping_label_claims_carrier` FOREIGN KEY (`carrier_id`) REFERENCES `shipping_carriers` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shipping_label_claims_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shipping_label_claims_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shipping_label_claims_contact` FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shipping_label_claims_shop_order` FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_shipping_label_claims_created_by` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
