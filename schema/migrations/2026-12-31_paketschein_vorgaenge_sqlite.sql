-- The labels being asked for at a carrier move from pending shipment rows
-- into a table of their own, so that a label the carrier refuses uses up
-- no shipment number; a pending row of an older version is taken as
-- aborted at the next start.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'shipping_label_claims'
CREATE TABLE IF NOT EXISTS `shipping_label_claims` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `carrier_id` INT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `contact_id` INT DEFAULT NULL,
  `shop_order_id` INT DEFAULT NULL,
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
  `sender_json` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`carrier_id`) REFERENCES `shipping_carriers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
-- One label at a time per document.
CREATE UNIQUE INDEX IF NOT EXISTS `uq_shipping_label_claims_document` ON `shipping_label_claims` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_shipping_label_claims_betrieb` ON `shipping_label_claims` (`betrieb_id`, `created_at`);
-- The rare rows in passing states, found without reading a business's labels.
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_status` ON `shipping_shipments` (`status`);
