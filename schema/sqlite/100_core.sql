-- ---------------------------------------------------------------------------
-- Core: update ledger, settings, VAT rates, users and roles, sessions,
-- audit log, stored access data and passkeys.
-- ---------------------------------------------------------------------------

-- Update ledger: one row per schema update script this database contains.
CREATE TABLE IF NOT EXISTS `schema_migrations` (
  `version` VARCHAR(60) NOT NULL PRIMARY KEY,
  `filename` VARCHAR(160) NOT NULL,
  `checksum` CHAR(64) NOT NULL,
  `applied_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `applied_by` VARCHAR(60) DEFAULT NULL
);

-- Run-time settings and number-range counters.
CREATE TABLE IF NOT EXISTS `settings` (
  `key` VARCHAR(100) NOT NULL PRIMARY KEY,
  `value` TEXT DEFAULT NULL,
  `category` VARCHAR(50) NOT NULL DEFAULT 'general',
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS `trg_settings_updated_at` AFTER UPDATE ON `settings` FOR EACH ROW
BEGIN
  UPDATE `settings` SET `updated_at` = datetime('now','localtime') WHERE `key` = NEW.`key`;
END;

-- VAT rates: global rows (betrieb_id 0) and rows of single businesses.
CREATE TABLE IF NOT EXISTS `tax_rates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL DEFAULT 0,
  `code` VARCHAR(20) NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `rate` DECIMAL(5,2) NOT NULL,
  `rate_key` TEXT NOT NULL DEFAULT 'other' CHECK (`rate_key` IN ('standard','reduced','free','other')),
  `tax_category` VARCHAR(10) NOT NULL DEFAULT 'S',
  `country` CHAR(2) NOT NULL DEFAULT 'DE',
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `valid_from` DATE DEFAULT NULL,
  `valid_to` DATE DEFAULT NULL,
  `sort` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_taxrate` ON `tax_rates` (`betrieb_id`, `code`, `country`);
CREATE INDEX IF NOT EXISTS `idx_taxrate_rate` ON `tax_rates` (`rate`);

-- Roles with their permission objects (JSON of permission key to true).
CREATE TABLE IF NOT EXISTS `roles` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(100) NOT NULL,
  `slug` VARCHAR(50) NOT NULL UNIQUE,
  `permissions` TEXT NOT NULL,
  `is_system` INTEGER NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS `trg_roles_updated_at` AFTER UPDATE ON `roles` FOR EACH ROW
BEGIN
  UPDATE `roles` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- User accounts.
CREATE TABLE IF NOT EXISTS `users` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `username` VARCHAR(100) NOT NULL UNIQUE,
  `email` VARCHAR(255) NOT NULL UNIQUE,
  `password_hash` VARCHAR(255) NOT NULL,
  `display_name` VARCHAR(200) NOT NULL,
  `role_id` INT NOT NULL,
  `totp_secret` VARCHAR(255) DEFAULT NULL,
  `totp_enabled` INTEGER NOT NULL DEFAULT 0,
  `totp_last_step` BIGINT DEFAULT NULL,
  `failed_logins` INT NOT NULL DEFAULT 0,
  `locked_until` DATETIME DEFAULT NULL,
  `last_login` DATETIME DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `search_delay_ms` INTEGER NOT NULL DEFAULT 300,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`role_id`) REFERENCES `roles` (`id`)
);
CREATE TRIGGER IF NOT EXISTS `trg_users_updated_at` AFTER UPDATE ON `users` FOR EACH ROW
BEGIN
  UPDATE `users` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Hints a user has dismissed.
CREATE TABLE IF NOT EXISTS `user_dismissed_hints` (
  `user_id` INT NOT NULL,
  `hint_key` VARCHAR(60) NOT NULL,
  `dismissed_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`user_id`, `hint_key`),
  FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE
);

-- Server-side session rows, keyed by the session id of the signed cookie.
CREATE TABLE IF NOT EXISTS `user_sessions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `sid` VARCHAR(64) NOT NULL,
  `user_id` INT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_activity` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `ip_address` VARCHAR(45) DEFAULT NULL,
  `user_agent` VARCHAR(255) DEFAULT NULL,
  `revoked_at` DATETIME DEFAULT NULL,
  `revoke_reason` VARCHAR(30) DEFAULT NULL,
  FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_us_sid` ON `user_sessions` (`sid`);
CREATE INDEX IF NOT EXISTS `idx_us_user` ON `user_sessions` (`user_id`);
CREATE INDEX IF NOT EXISTS `idx_us_activity` ON `user_sessions` (`last_activity`);

-- Append-only audit log.
CREATE TABLE IF NOT EXISTS `audit_log` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `user_id` INT DEFAULT NULL,
  `user_name` VARCHAR(150) DEFAULT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `action` VARCHAR(80) NOT NULL,
  `entity_type` VARCHAR(60) NOT NULL,
  `entity_id` VARCHAR(50) DEFAULT NULL,
  `old_values` TEXT DEFAULT NULL,
  `new_values` TEXT DEFAULT NULL,
  `ip_address` VARCHAR(45) DEFAULT NULL,
  `user_agent` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_audit_entity` ON `audit_log` (`entity_type`, `entity_id`);
CREATE INDEX IF NOT EXISTS `idx_audit_user` ON `audit_log` (`user_id`);
CREATE INDEX IF NOT EXISTS `idx_audit_betrieb` ON `audit_log` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_audit_date` ON `audit_log` (`created_at`);

-- Named sets of access data, stored encrypted.
CREATE TABLE IF NOT EXISTS `encrypted_credentials` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `service_name` VARCHAR(100) NOT NULL UNIQUE,
  `credentials` TEXT NOT NULL,
  `iv` VARCHAR(32) NOT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS `trg_encrypted_credentials_updated_at` AFTER UPDATE ON `encrypted_credentials` FOR EACH ROW
BEGIN
  UPDATE `encrypted_credentials` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Passkeys (WebAuthn credentials) of the users.
CREATE TABLE IF NOT EXISTS `webauthn_credentials` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `user_id` INT NOT NULL,
  `credential_id` VARCHAR(255) NOT NULL,
  `public_key` TEXT NOT NULL,
  `alg` INT NOT NULL DEFAULT -7,
  `sign_count` INTEGER NOT NULL DEFAULT 0,
  `aaguid` VARCHAR(32) DEFAULT NULL,
  `transports` VARCHAR(120) DEFAULT NULL,
  `device_name` VARCHAR(120) DEFAULT NULL,
  `user_agent` VARCHAR(255) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_used_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_webauthn_credential` ON `webauthn_credentials` (`credential_id`);
CREATE INDEX IF NOT EXISTS `idx_webauthn_user` ON `webauthn_credentials` (`user_id`);
