-- The queue of Amazon invoice uploads for databases installed before it
-- came; a new installation has it from its install script.
-- The finalised invoices and credit notes of Amazon orders handed to
-- Amazon as PDF files, one row per document.
CREATE TABLE IF NOT EXISTS `shop_invoice_uploads` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `shop_order_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `doc_type` VARCHAR(20) NOT NULL DEFAULT 'invoice',
  `status` VARCHAR(20) NOT NULL DEFAULT 'queued',
  `feed_id` VARCHAR(64) DEFAULT NULL,
  `transaction_id` VARCHAR(64) DEFAULT NULL,
  `message` VARCHAR(500) DEFAULT NULL,
  `attempts` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `submitted_at` DATETIME DEFAULT NULL,
  `done_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`shop_order_id`) REFERENCES `shop_orders` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_shop_invoice_uploads_document` ON `shop_invoice_uploads` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_shop_invoice_uploads_status` ON `shop_invoice_uploads` (`shop_connection_id`, `status`);

CREATE TRIGGER IF NOT EXISTS `trg_shop_invoice_uploads_ortszeit_ins` AFTER INSERT ON `shop_invoice_uploads` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`submitted_at` = CURRENT_TIMESTAMP) OR (NEW.`done_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_invoice_uploads` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `submitted_at` = CASE WHEN NEW.`submitted_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`submitted_at`, 'localtime') ELSE `submitted_at` END,
    `done_at` = CASE WHEN NEW.`done_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`done_at`, 'localtime') ELSE `done_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_invoice_uploads_ortszeit_upd` AFTER UPDATE ON `shop_invoice_uploads` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`submitted_at` = CURRENT_TIMESTAMP AND NEW.`submitted_at` IS NOT OLD.`submitted_at`) OR (NEW.`done_at` = CURRENT_TIMESTAMP AND NEW.`done_at` IS NOT OLD.`done_at`)
BEGIN
  UPDATE `shop_invoice_uploads` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `submitted_at` = CASE WHEN NEW.`submitted_at` = CURRENT_TIMESTAMP AND NEW.`submitted_at` IS NOT OLD.`submitted_at` THEN datetime(NEW.`submitted_at`, 'localtime') ELSE `submitted_at` END,
    `done_at` = CASE WHEN NEW.`done_at` = CURRENT_TIMESTAMP AND NEW.`done_at` IS NOT OLD.`done_at` THEN datetime(NEW.`done_at`, 'localtime') ELSE `done_at` END
  WHERE rowid = NEW.rowid;
END;
