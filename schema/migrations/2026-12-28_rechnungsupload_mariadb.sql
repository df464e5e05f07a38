-- The queue of Amazon invoice uploads for databases installed before it
-- came; a new installation has it from its install script.
-- The finalised invoices and credit notes of Amazon orders handed to
-- Amazon as PDF files, one row per document.
CREATE TABLE IF NOT EXISTS `shop_invoice_uploads` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `shop_connection_id` INT UNSIGNED NOT NULL,
  `shop_order_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `doc_type` VARCHAR(20) NOT NULL DEFAULT 'invoice' COMMENT 'invoice | credit_note',
  `status` VARCHAR(20) NOT NULL DEFAULT 'queued' COMMENT 'waiting | queued | submitted | done | error',
  `feed_id` VARCHAR(64) DEFAULT NULL COMMENT 'Feed-Nummer bei Amazon',
  `transaction_id` VARCHAR(64) DEFAULT NULL COMMENT 'Transaktionsnummer der Erstattung (Gutschrift)',
  `message` VARCHAR(500) DEFAULT NULL,
  `attempts` INT UNSIGNED NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `submitted_at` DATETIME DEFAULT NULL,
  `done_at` DATETIME DEFAULT NULL,
  UNIQUE KEY `uq_shop_invoice_uploads_document` (`document_id`),
  KEY `idx_shop_invoice_uploads_status` (`shop_connection_id`, `status`),
  CONSTRAINT `fk_siu_connection` FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_siu_order` FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_siu_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

ALTER TABLE `shop_connections` MODIFY `invoice_upload_since` DATETIME DEFAULT NULL COMMENT 'Rechnungsupload an Amazon ab, NULL = aus';
