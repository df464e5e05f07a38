-- ---------------------------------------------------------------------------
-- SumUp card payments: the import runs and one row per stored transaction;
-- an invoice made for a payment is linked by document_id.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `sumup_imports` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `source` ENUM('api','csv') NOT NULL,
  `period_from` DATE DEFAULT NULL,
  `period_to` DATE DEFAULT NULL,
  `file_name` VARCHAR(255) DEFAULT NULL,
  `row_count` INT NOT NULL DEFAULT 0,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `imported_by` INT UNSIGNED DEFAULT NULL,
  CONSTRAINT `fk_sumup_imports_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sumup_transactions` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `import_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `transaction_code` VARCHAR(80) DEFAULT NULL,
  `tx_date` DATETIME NOT NULL,
  `amount_gross` DECIMAL(14,2) NOT NULL,
  `fee` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `amount_net` DECIMAL(14,2) NOT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `payment_type` VARCHAR(40) DEFAULT NULL,
  `product_summary` VARCHAR(255) DEFAULT NULL,
  `status` VARCHAR(40) DEFAULT NULL,
  `raw` JSON DEFAULT NULL,
  `document_id` INT UNSIGNED DEFAULT NULL,
  `main_db_booking_id` INT UNSIGNED DEFAULT NULL,
  `tax_rate` DECIMAL(5,2) DEFAULT NULL,
  `tax_breakdown` LONGTEXT DEFAULT NULL,
  `items` LONGTEXT DEFAULT NULL,
  UNIQUE KEY `uq_sumup_tx` (`betrieb_id`, `transaction_code`),
  KEY `idx_sumup_date` (`tx_date`),
  KEY `idx_sumup_document` (`document_id`),
  CONSTRAINT `fk_sumup_tx_import` FOREIGN KEY (`import_id`) REFERENCES `sumup_imports` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sumup_tx_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_sumup_tx_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
