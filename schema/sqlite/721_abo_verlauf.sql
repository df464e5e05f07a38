-- The history of each subscription and the billed periods: one row per
-- period and invoice line, so that no period is billed twice while its
-- invoice stands.
CREATE TABLE IF NOT EXISTS `subscription_history` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `subscription_id` INT NOT NULL,
  `action` VARCHAR(50) NOT NULL,
  `details` TEXT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_subhist_sub` ON `subscription_history` (`subscription_id`);
CREATE INDEX IF NOT EXISTS `idx_subhist_created` ON `subscription_history` (`created_at`);

CREATE TABLE IF NOT EXISTS `subscription_invoice_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `subscription_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `document_item_id` INT DEFAULT NULL,
  `period_start` DATE NOT NULL,
  `period_end` DATE NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_subinv_sub` ON `subscription_invoice_items` (`subscription_id`);
CREATE INDEX IF NOT EXISTS `idx_subinv_doc` ON `subscription_invoice_items` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_subinv_period` ON `subscription_invoice_items` (`subscription_id`, `period_start`);
