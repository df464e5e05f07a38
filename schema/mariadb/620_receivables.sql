-- ---------------------------------------------------------------------------
-- Receivables: SEPA direct-debit mandates of customers and dunnings.
-- ---------------------------------------------------------------------------

-- Direct-debit mandates; betrieb_id 0 makes a mandate valid for every business.
CREATE TABLE IF NOT EXISTS `customer_sepa_mandates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `customer_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL DEFAULT 0,
  `mandate_reference` VARCHAR(35) NOT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `sign_date` DATE NOT NULL,
  `status` ENUM('active','revoked','expired') NOT NULL DEFAULT 'active',
  `sequence_type` ENUM('FRST','RCUR','OOFF','FNAL') NOT NULL DEFAULT 'FRST',
  `last_used` DATE DEFAULT NULL,
  `mandate_pdf_path` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `amend_orig_reference` VARCHAR(35) DEFAULT NULL,
  `amend_orig_iban` VARCHAR(34) DEFAULT NULL,
  UNIQUE KEY `uq_mandate_ref` (`mandate_reference`),
  KEY `idx_csm_customer` (`customer_id`),
  CONSTRAINT `fk_csm_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Dunnings of finalised invoices, up to three levels each.
CREATE TABLE IF NOT EXISTS `dunnings` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `dunning_number` VARCHAR(40) DEFAULT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `level` TINYINT UNSIGNED NOT NULL,
  `dunning_date` DATE NOT NULL,
  `fee` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `interest` DECIMAL(10,2) NOT NULL DEFAULT 0.00,
  `due_date` DATE NOT NULL,
  `new_due_date` DATE DEFAULT NULL,
  `pdf_path` VARCHAR(500) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `sent_at` DATETIME DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_dunning_number` (`dunning_number`),
  KEY `idx_dunnings_document` (`document_id`),
  CONSTRAINT `fk_dunnings_document` FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
