-- Down payments deducted in final invoices, and the PayPal accounts whose
-- payment links open invoices carry.

-- One row per down-payment invoice deducted in a final invoice. A down
-- payment is deducted at most once: the key on its id keeps two final
-- invoices from deducting it at the same moment.
CREATE TABLE IF NOT EXISTS `document_down_payments` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `final_document_id` INT UNSIGNED NOT NULL,
  `down_payment_document_id` INT UNSIGNED NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_ddp` (`final_document_id`, `down_payment_document_id`),
  UNIQUE KEY `idx_ddp_down` (`down_payment_document_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `paypal_accounts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(120) NOT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `paypal_email` VARCHAR(190) DEFAULT NULL,
  `account_holder` VARCHAR(190) DEFAULT NULL,
  `client_id` VARCHAR(255) DEFAULT NULL,
  `api_mode` ENUM('live','sandbox') NOT NULL DEFAULT 'live',
  `chart_account_id` INT UNSIGNED DEFAULT NULL,
  `expense_chart_account_id` INT UNSIGNED DEFAULT NULL,
  `standard_shop_chart_account_id` INT UNSIGNED DEFAULT NULL,
  `last_transaction_at` DATETIME DEFAULT NULL,
  `last_transaction_id` VARCHAR(40) DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `bank_account_id` INT UNSIGNED DEFAULT NULL,
  `paypal_balance` DECIMAL(14,2) DEFAULT NULL,
  `paypal_balance_at` DATETIME DEFAULT NULL,
  `payment_link_enabled` TINYINT(1) NOT NULL DEFAULT 0,
  KEY `idx_paypal_accounts_active` (`is_active`),
  KEY `idx_paypal_accounts_bank` (`bank_account_id`),
  CONSTRAINT `fk_paypal_accounts_chart` FOREIGN KEY (`chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_paypal_accounts_expense` FOREIGN KEY (`expense_chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_paypal_accounts_shop` FOREIGN KEY (`standard_shop_chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
