-- The history of each subscription and the billed periods: one row per
-- period and invoice line, so that no period is billed twice while its
-- invoice stands.
CREATE TABLE IF NOT EXISTS `subscription_history` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `subscription_id` INT UNSIGNED NOT NULL,
  `action` VARCHAR(50) NOT NULL,
  `details` TEXT DEFAULT NULL,
  `document_id` INT UNSIGNED DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_subhist_sub` (`subscription_id`),
  KEY `idx_subhist_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `subscription_invoice_items` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `subscription_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `document_item_id` INT UNSIGNED DEFAULT NULL,
  `period_start` DATE NOT NULL,
  `period_end` DATE NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_subinv_sub` (`subscription_id`),
  KEY `idx_subinv_doc` (`document_id`),
  KEY `idx_subinv_period` (`subscription_id`, `period_start`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
