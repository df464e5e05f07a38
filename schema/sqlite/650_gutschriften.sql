-- ---------------------------------------------------------------------------
-- SumUp card payments: the import runs and one row per stored transaction;
-- an invoice made for a payment is linked by document_id.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `sumup_imports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `source` TEXT NOT NULL CHECK (`source` IN ('api','csv')),
  `period_from` DATE DEFAULT NULL,
  `period_to` DATE DEFAULT NULL,
  `file_name` VARCHAR(255) DEFAULT NULL,
  `row_count` INT NOT NULL DEFAULT 0,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `sumup_transactions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `import_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL,
  `transaction_code` VARCHAR(80) DEFAULT NULL,
  `tx_date` DATETIME NOT NULL,
  `amount_gross` DECIMAL(14,2) NOT NULL,
  `fee` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `amount_net` DECIMAL(14,2) NOT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `payment_type` VARCHAR(40) DEFAULT NULL,
  `product_summary` VARCHAR(255) DEFAULT NULL,
  `status` VARCHAR(40) DEFAULT NULL,
  `raw` TEXT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `main_db_booking_id` INT DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) DEFAULT NULL,
  `tax_breakdown` LONGTEXT DEFAULT NULL,
  `items` LONGTEXT DEFAULT NULL,
  FOREIGN KEY (`import_id`) REFERENCES `sumup_imports` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_sumup_tx` ON `sumup_transactions` (`betrieb_id`, `transaction_code`);
CREATE INDEX IF NOT EXISTS `idx_sumup_date` ON `sumup_transactions` (`tx_date`);
CREATE INDEX IF NOT EXISTS `idx_sumup_document` ON `sumup_transactions` (`document_id`);
