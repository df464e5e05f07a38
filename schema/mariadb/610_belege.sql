-- ---------------------------------------------------------------------------
-- Attachments of sales documents and the links of project entries to the
-- invoice lines that bill them.
-- ---------------------------------------------------------------------------

-- Files attached to a sales document; the file lies below the uploads
-- directory under file_path.
CREATE TABLE IF NOT EXISTS `document_attachments` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `document_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `mime_type` VARCHAR(120) NOT NULL DEFAULT 'application/octet-stream',
  `file_size` INT NOT NULL DEFAULT 0,
  `sha256` CHAR(64) DEFAULT NULL,
  `description` VARCHAR(255) DEFAULT NULL,
  `uploaded_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `project_document_id` INT UNSIGNED DEFAULT NULL,
  KEY `idx_document_attachments_document` (`document_id`),
  CONSTRAINT `fk_document_attachments_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per project entry billed (or reserved) by an invoice line.
CREATE TABLE IF NOT EXISTS `project_invoice_items` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_entry_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `document_item_id` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_pii_document` (`document_id`),
  KEY `idx_pii_entry` (`project_entry_id`),
  KEY `idx_pii_item` (`document_item_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
