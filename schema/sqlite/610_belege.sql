-- ---------------------------------------------------------------------------
-- Attachments of sales documents and the links of project entries to the
-- invoice lines that bill them.
-- ---------------------------------------------------------------------------

-- Files attached to a sales document; the file lies below the uploads
-- directory under file_path.
CREATE TABLE IF NOT EXISTS `document_attachments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `mime_type` VARCHAR(120) NOT NULL DEFAULT 'application/octet-stream',
  `file_size` INT NOT NULL DEFAULT 0,
  `sha256` CHAR(64) DEFAULT NULL,
  `description` VARCHAR(255) DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `project_document_id` INT DEFAULT NULL,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_document_attachments_document` ON `document_attachments` (`document_id`);

-- One row per project entry billed (or reserved) by an invoice line.
CREATE TABLE IF NOT EXISTS `project_invoice_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_entry_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `document_item_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_pii_document` ON `project_invoice_items` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_pii_entry` ON `project_invoice_items` (`project_entry_id`);
CREATE INDEX IF NOT EXISTS `idx_pii_item` ON `project_invoice_items` (`document_item_id`);
