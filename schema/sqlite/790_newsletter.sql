-- ---------------------------------------------------------------------------
-- Newsletter campaigns of a business, their recipients (one row per address,
-- written when the sending starts) and their files (images and attachments
-- stored in the campaign folder below the uploads directory).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `newsletter_campaigns` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `subject` VARCHAR(255) NOT NULL DEFAULT '',
  `body` TEXT NOT NULL DEFAULT '',
  `filter_json` TEXT NOT NULL DEFAULT '{}',
  `status` TEXT NOT NULL DEFAULT 'draft' CHECK (`status` IN ('draft','sending','sent')),
  `total_count` INT NOT NULL DEFAULT 0,
  `sent_count` INT NOT NULL DEFAULT 0,
  `failed_count` INT NOT NULL DEFAULT 0,
  `account` VARCHAR(50) NOT NULL DEFAULT '',
  `created_by` INT DEFAULT NULL,
  `sent_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME DEFAULT NULL,
  `started_at` DATETIME DEFAULT NULL,
  `finished_at` DATETIME DEFAULT NULL,
  `last_error` VARCHAR(500) DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`sent_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_nl_campaigns_betrieb` ON `newsletter_campaigns` (`betrieb_id`);

CREATE TABLE IF NOT EXISTS `newsletter_recipients` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `campaign_id` INT NOT NULL,
  `customer_id` INT DEFAULT NULL,
  `email` VARCHAR(200) NOT NULL,
  `name` VARCHAR(300) NOT NULL DEFAULT '',
  `status` TEXT NOT NULL DEFAULT 'pending' CHECK (`status` IN ('pending','sent','failed')),
  `error` VARCHAR(500) DEFAULT NULL,
  `sent_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`campaign_id`) REFERENCES `newsletter_campaigns` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_nl_recipients_campaign` ON `newsletter_recipients` (`campaign_id`, `status`);
CREATE INDEX IF NOT EXISTS `idx_nl_recipients_customer` ON `newsletter_recipients` (`customer_id`);

CREATE TABLE IF NOT EXISTS `newsletter_files` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `campaign_id` INT NOT NULL,
  `kind` TEXT NOT NULL CHECK (`kind` IN ('image','attachment')),
  `name` VARCHAR(255) NOT NULL,
  `stored_name` VARCHAR(100) NOT NULL,
  `mime_type` VARCHAR(100) NOT NULL DEFAULT '',
  `size_bytes` BIGINT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`campaign_id`) REFERENCES `newsletter_campaigns` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_nl_files_campaign` ON `newsletter_files` (`campaign_id`);
