-- The labels being asked for at a carrier move from pending shipment rows
-- into a table of their own, so that a label the carrier refuses uses up
-- no shipment number; a pending row of an older version is taken as
-- aborted at the next start.
-- guard: SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'shipping_label_claims'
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
-- The rare rows in passing states, found without reading a business's labels.
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_status` ON `shipping_shipments` (`status`);
