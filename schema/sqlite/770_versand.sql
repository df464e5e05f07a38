-- ---------------------------------------------------------------------------
-- Carrier connections: one configured access of a business to a carrier API,
-- with its encrypted access data, settings and own sender address.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `shipping_carriers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `carrier` TEXT NOT NULL CHECK (`carrier` IN ('dhl','dpd','hermes','gls','post')),
  `api_type` TEXT NOT NULL CHECK (`api_type` IN ('dhl_gkv','dhl_parcel_de','dpd_cloud','dpd_webconnect','hermes_hsi','gls_farm','dp_internetmarke')),
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `sandbox` INTEGER NOT NULL DEFAULT 0,
  `base_url` VARCHAR(255) DEFAULT NULL,
  `credentials_enc` TEXT DEFAULT NULL,
  `credentials_iv` VARCHAR(64) DEFAULT NULL,
  `settings_json` TEXT DEFAULT NULL,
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
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_shipping_carriers_betrieb` ON `shipping_carriers` (`betrieb_id`, `is_active`);
CREATE TRIGGER IF NOT EXISTS `trg_shipping_carriers_updated_at` AFTER UPDATE ON `shipping_carriers` FOR EACH ROW
BEGIN
  UPDATE `shipping_carriers` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
