-- ---------------------------------------------------------------------------
-- Newsletter campaigns of a business, their recipients (one row per address,
-- written when the sending starts) and their files (images and attachments
-- stored in the campaign folder below the uploads directory).
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `newsletter_campaigns` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `subject` VARCHAR(255) NOT NULL DEFAULT '',
  `body` MEDIUMTEXT NOT NULL,
  `filter_json` TEXT NOT NULL,
  `status` ENUM('draft','sending','sent') NOT NULL DEFAULT 'draft',
  `total_count` INT NOT NULL DEFAULT 0,
  `sent_count` INT NOT NULL DEFAULT 0,
  `failed_count` INT NOT NULL DEFAULT 0,
  `account` VARCHAR(50) NOT NULL DEFAULT '',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `sent_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME DEFAULT NULL,
  `started_at` DATETIME DEFAULT NULL,
  `finished_at` DATETIME DEFAULT NULL,
  `last_error` VARCHAR(500) DEFAULT NULL COMMENT 'Grund der letzten Unterbrechung des Versands',
  KEY `idx_nl_campaigns_betrieb` (`betrieb_id`),
  CONSTRAINT `fk_nl_campaigns_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_nl_campaigns_created_by` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_nl_campaigns_sent_by` FOREIGN KEY (`sent_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `newsletter_recipients` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `campaign_id` INT UNSIGNED NOT NULL,
  `customer_id` INT UNSIGNED DEFAULT NULL,
  `email` VARCHAR(200) NOT NULL,
  `name` VARCHAR(300) NOT NULL DEFAULT '',
  `status` ENUM('pending','sent','failed') NOT NULL DEFAULT 'pending',
  `error` VARCHAR(500) DEFAULT NULL,
  `sent_at` DATETIME DEFAULT NULL,
  KEY `idx_nl_recipients_campaign` (`campaign_id`, `status`),
  KEY `idx_nl_recipients_customer` (`customer_id`),
  CONSTRAINT `fk_nl_recipients_campaign` FOREIGN KEY (`campaign_id`) REFERENCES `newsletter_campaigns` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_nl_recipients_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `newsletter_files` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `campaign_id` INT UNSIGNED NOT NULL,
  `kind` ENUM('image','attachment') NOT NULL,
  `name` VARCHAR(255) NOT NULL,
  `stored_name` VARCHAR(100) NOT NULL,
  `mime_type` VARCHAR(100) NOT NULL DEFAULT '',
  `size_bytes` BIGINT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_nl_files_campaign` (`campaign_id`),
  CONSTRAINT `fk_nl_files_campaign` FOREIGN KEY (`campaign_id`) REFERENCES `newsletter_campaigns` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
