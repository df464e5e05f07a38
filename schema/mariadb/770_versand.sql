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
