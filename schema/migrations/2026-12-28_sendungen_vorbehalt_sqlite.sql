-- Shipments get two passing statuses: "pending" (a label claimed for a
-- document before the carrier is asked, so that a second request for the
-- same document is refused and a label paid at the carrier is never unknown
-- here) and "cancelling" (a cancellation on its way, so that it reaches the
-- carrier once). SQLite widens a CHECK only by rebuilding the table.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'shipping_shipments' AND sql LIKE '%''cancelling''%'
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE `shipping_shipments_neu` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `carrier_id` INT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `contact_id` INT DEFAULT NULL,
  `shop_order_id` INT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'created' CHECK (`status` IN ('created','cancelled','error','pending','cancelling')),
  `label_downloaded_at` DATETIME DEFAULT NULL,
  `notify_sent_at` DATETIME DEFAULT NULL,
  `notify_sent_to` VARCHAR(190) DEFAULT NULL,
  `notify_count` INT NOT NULL DEFAULT 0,
  `tracking_number` VARCHAR(64) DEFAULT NULL,
  `carrier_shipment_id` VARCHAR(128) DEFAULT NULL,
  `tracking_url` VARCHAR(255) DEFAULT NULL,
  `product_code` VARCHAR(40) DEFAULT NULL,
  `weight_kg` DECIMAL(8,3) DEFAULT NULL,
  `length_cm` INT DEFAULT NULL,
  `width_cm` INT DEFAULT NULL,
  `height_cm` INT DEFAULT NULL,
  `reference` VARCHAR(100) DEFAULT NULL,
  `recipient_name1` VARCHAR(100) NOT NULL,
  `recipient_name2` VARCHAR(100) DEFAULT NULL,
  `recipient_street` VARCHAR(100) NOT NULL,
  `recipient_house_no` VARCHAR(20) DEFAULT NULL,
  `recipient_zip` VARCHAR(20) NOT NULL,
  `recipient_city` VARCHAR(100) NOT NULL,
  `recipient_country` VARCHAR(2) NOT NULL DEFAULT 'DE',
  `recipient_email` VARCHAR(255) DEFAULT NULL,
  `recipient_phone` VARCHAR(50) DEFAULT NULL,
  `sender_json` TEXT DEFAULT NULL,
  `label_path` VARCHAR(255) DEFAULT NULL,
  `label_format` VARCHAR(10) NOT NULL DEFAULT 'PDF',
  `raw_response` TEXT DEFAULT NULL,
  `error_message` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `cancelled_at` DATETIME DEFAULT NULL,
  `cancelled_by` INT DEFAULT NULL,
  `shop_pushed_at` DATETIME DEFAULT NULL,
  `source` VARCHAR(10) NOT NULL DEFAULT 'kh',
  `shop_connection_id` INT DEFAULT NULL,
  `carrier_code` VARCHAR(20) DEFAULT NULL,
  `carrier_label` VARCHAR(100) DEFAULT NULL,
  `external_ref` VARCHAR(100) DEFAULT NULL,
  `synced_at` DATETIME DEFAULT NULL,
  `recipient_addition` VARCHAR(100) DEFAULT NULL,
  `address_warning` VARCHAR(500) DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`cancelled_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE SET NULL
);
INSERT INTO `shipping_shipments_neu` (`id`, `betrieb_id`, `carrier_id`, `document_id`, `customer_id`, `contact_id`, `shop_order_id`, `status`, `label_downloaded_at`, `notify_sent_at`, `notify_sent_to`, `notify_count`, `tracking_number`, `carrier_shipment_id`, `tracking_url`, `product_code`, `weight_kg`, `length_cm`, `width_cm`, `height_cm`, `reference`, `recipient_name1`, `recipient_name2`, `recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, `recipient_country`, `recipient_email`, `recipient_phone`, `sender_json`, `label_path`, `label_format`, `raw_response`, `error_message`, `created_by`, `created_at`, `cancelled_at`, `cancelled_by`, `shop_pushed_at`, `source`, `shop_connection_id`, `carrier_code`, `carrier_label`, `external_ref`, `synced_at`, `recipient_addition`, `address_warning`)
  SELECT `id`, `betrieb_id`, `carrier_id`, `document_id`, `customer_id`, `contact_id`, `shop_order_id`, `status`, `label_downloaded_at`, `notify_sent_at`, `notify_sent_to`, `notify_count`, `tracking_number`, `carrier_shipment_id`, `tracking_url`, `product_code`, `weight_kg`, `length_cm`, `width_cm`, `height_cm`, `reference`, `recipient_name1`, `recipient_name2`, `recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, `recipient_country`, `recipient_email`, `recipient_phone`, `sender_json`, `label_path`, `label_format`, `raw_response`, `error_message`, `created_by`, `created_at`, `cancelled_at`, `cancelled_by`, `shop_pushed_at`, `source`, `shop_connection_id`, `carrier_code`, `carrier_label`, `external_ref`, `synced_at`, `recipient_addition`, `address_warning`
  FROM `shipping_shipments`;
DROP TABLE `shipping_shipments`;
ALTER TABLE `shipping_shipments_neu` RENAME TO `shipping_shipments`;
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_betrieb_created` ON `shipping_shipments` (`betrieb_id`, `created_at`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_document` ON `shipping_shipments` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_tracking` ON `shipping_shipments` (`tracking_number`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_shop_order` ON `shipping_shipments` (`shop_order_id`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_customer` ON `shipping_shipments` (`customer_id`, `created_at`);
CREATE TRIGGER IF NOT EXISTS `trg_shipping_shipments_ortszeit_ins` AFTER INSERT ON `shipping_shipments` FOR EACH ROW
WHEN (NEW.`label_downloaded_at` = CURRENT_TIMESTAMP)
  OR (NEW.`notify_sent_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`cancelled_at` = CURRENT_TIMESTAMP)
  OR (NEW.`shop_pushed_at` = CURRENT_TIMESTAMP)
  OR (NEW.`synced_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shipping_shipments` SET
    `label_downloaded_at` = CASE WHEN NEW.`label_downloaded_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`label_downloaded_at`, 'localtime') ELSE `label_downloaded_at` END,
    `notify_sent_at` = CASE WHEN NEW.`notify_sent_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`notify_sent_at`, 'localtime') ELSE `notify_sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `cancelled_at` = CASE WHEN NEW.`cancelled_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`cancelled_at`, 'localtime') ELSE `cancelled_at` END,
    `shop_pushed_at` = CASE WHEN NEW.`shop_pushed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`shop_pushed_at`, 'localtime') ELSE `shop_pushed_at` END,
    `synced_at` = CASE WHEN NEW.`synced_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`synced_at`, 'localtime') ELSE `synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shipping_shipments_ortszeit_upd` AFTER UPDATE ON `shipping_shipments` FOR EACH ROW
WHEN (NEW.`label_downloaded_at` = CURRENT_TIMESTAMP AND NEW.`label_downloaded_at` IS NOT OLD.`label_downloaded_at`)
  OR (NEW.`notify_sent_at` = CURRENT_TIMESTAMP AND NEW.`notify_sent_at` IS NOT OLD.`notify_sent_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`cancelled_at` = CURRENT_TIMESTAMP AND NEW.`cancelled_at` IS NOT OLD.`cancelled_at`)
  OR (NEW.`shop_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_pushed_at` IS NOT OLD.`shop_pushed_at`)
  OR (NEW.`synced_at` = CURRENT_TIMESTAMP AND NEW.`synced_at` IS NOT OLD.`synced_at`)
BEGIN
  UPDATE `shipping_shipments` SET
    `label_downloaded_at` = CASE WHEN NEW.`label_downloaded_at` = CURRENT_TIMESTAMP AND NEW.`label_downloaded_at` IS NOT OLD.`label_downloaded_at` THEN datetime(NEW.`label_downloaded_at`, 'localtime') ELSE `label_downloaded_at` END,
    `notify_sent_at` = CASE WHEN NEW.`notify_sent_at` = CURRENT_TIMESTAMP AND NEW.`notify_sent_at` IS NOT OLD.`notify_sent_at` THEN datetime(NEW.`notify_sent_at`, 'localtime') ELSE `notify_sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `cancelled_at` = CASE WHEN NEW.`cancelled_at` = CURRENT_TIMESTAMP AND NEW.`cancelled_at` IS NOT OLD.`cancelled_at` THEN datetime(NEW.`cancelled_at`, 'localtime') ELSE `cancelled_at` END,
    `shop_pushed_at` = CASE WHEN NEW.`shop_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_pushed_at` IS NOT OLD.`shop_pushed_at` THEN datetime(NEW.`shop_pushed_at`, 'localtime') ELSE `shop_pushed_at` END,
    `synced_at` = CASE WHEN NEW.`synced_at` = CURRENT_TIMESTAMP AND NEW.`synced_at` IS NOT OLD.`synced_at` THEN datetime(NEW.`synced_at`, 'localtime') ELSE `synced_at` END
  WHERE rowid = NEW.rowid;
END;
COMMIT;
PRAGMA foreign_keys = ON;
