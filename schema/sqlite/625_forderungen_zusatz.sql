-- Down payments deducted in final invoices, and the PayPal accounts whose
-- payment links open invoices carry.

-- One row per down-payment invoice deducted in a final invoice. A down
-- payment is deducted at most once: the key on its id keeps two final
-- invoices from deducting it at the same moment.
CREATE TABLE IF NOT EXISTS `document_down_payments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `final_document_id` INT NOT NULL,
  `down_payment_document_id` INT NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `vat_rate` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_ddp` ON `document_down_payments` (`final_document_id`, `down_payment_document_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `idx_ddp_down` ON `document_down_payments` (`down_payment_document_id`);

CREATE TABLE IF NOT EXISTS `paypal_accounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(120) NOT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `paypal_email` VARCHAR(190) DEFAULT NULL,
  `account_holder` VARCHAR(190) DEFAULT NULL,
  `client_id` VARCHAR(255) DEFAULT NULL,
  `api_mode` TEXT NOT NULL DEFAULT 'live' CHECK (`api_mode` IN ('live','sandbox')),
  `chart_account_id` INT DEFAULT NULL,
  `expense_chart_account_id` INT DEFAULT NULL,
  `standard_shop_chart_account_id` INT DEFAULT NULL,
  `last_transaction_at` DATETIME DEFAULT NULL,
  `last_transaction_id` VARCHAR(40) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `bank_account_id` INT DEFAULT NULL,
  `paypal_balance` DECIMAL(14,2) DEFAULT NULL,
  `paypal_balance_at` DATETIME DEFAULT NULL,
  `payment_link_enabled` INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (`chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`expense_chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`standard_shop_chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_paypal_accounts_active` ON `paypal_accounts` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_paypal_accounts_bank` ON `paypal_accounts` (`bank_account_id`);
CREATE TRIGGER IF NOT EXISTS `trg_paypal_accounts_updated_at` AFTER UPDATE ON `paypal_accounts` FOR EACH ROW
WHEN (NEW.`updated_at` IS OLD.`updated_at`)
BEGIN
  UPDATE `paypal_accounts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
