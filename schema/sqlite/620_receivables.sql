-- ---------------------------------------------------------------------------
-- Receivables: SEPA direct-debit mandates of customers and dunnings.
-- ---------------------------------------------------------------------------

-- Direct-debit mandates; betrieb_id 0 makes a mandate valid for every business.
CREATE TABLE IF NOT EXISTS `customer_sepa_mandates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `customer_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL DEFAULT 0,
  `mandate_reference` VARCHAR(35) NOT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `sign_date` DATE NOT NULL,
  `status` TEXT NOT NULL DEFAULT 'active' CHECK (`status` IN ('active','revoked','expired')),
  `sequence_type` TEXT NOT NULL DEFAULT 'FRST' CHECK (`sequence_type` IN ('FRST','RCUR','OOFF','FNAL')),
  `last_used` DATE DEFAULT NULL,
  `mandate_pdf_path` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `amend_orig_reference` VARCHAR(35) DEFAULT NULL,
  `amend_orig_iban` VARCHAR(34) DEFAULT NULL,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_mandate_ref` ON `customer_sepa_mandates` (`mandate_reference`);
CREATE INDEX IF NOT EXISTS `idx_csm_customer` ON `customer_sepa_mandates` (`customer_id`);
CREATE TRIGGER IF NOT EXISTS `trg_customer_sepa_mandates_updated_at` AFTER UPDATE ON `customer_sepa_mandates` FOR EACH ROW
BEGIN
  UPDATE `customer_sepa_mandates` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Dunnings of finalised invoices, up to three levels each.
CREATE TABLE IF NOT EXISTS `dunnings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `dunning_number` VARCHAR(40) DEFAULT NULL,
  `document_id` INT NOT NULL,
  `level` INTEGER NOT NULL,
  `dunning_date` DATE NOT NULL,
  `fee` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `interest` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `due_date` DATE NOT NULL,
  `new_due_date` DATE DEFAULT NULL,
  `pdf_path` VARCHAR(500) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `sent_at` DATETIME DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_dunning_number` ON `dunnings` (`dunning_number`);
CREATE INDEX IF NOT EXISTS `idx_dunnings_document` ON `dunnings` (`document_id`);
