-- Statement lines belong to their import run: deleting a run deletes its
-- lines. SQLite adds a foreign key only by rebuilding the table, with
-- foreign keys off meanwhile so that the copy leaves the bookings alone;
-- lines of runs that no longer exist were unreachable and are dropped.
-- guard: SELECT COUNT(*) FROM pragma_foreign_key_list('bank_import_transactions') WHERE "table" = 'bank_imports'
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE `bank_import_transactions_neu` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `import_id` INT NOT NULL,
  `transaction_date` DATE NOT NULL,
  `value_date` DATE DEFAULT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `debtor_name` VARCHAR(200) DEFAULT NULL,
  `debtor_iban` VARCHAR(34) DEFAULT NULL,
  `creditor_name` VARCHAR(200) DEFAULT NULL,
  `creditor_iban` VARCHAR(34) DEFAULT NULL,
  `reference` TEXT DEFAULT NULL,
  `end_to_end_id` VARCHAR(35) DEFAULT NULL,
  `mandate_id` VARCHAR(35) DEFAULT NULL,
  `acct_svcr_ref` VARCHAR(80) DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','matched','booked','ignored')),
  `match_debug` TEXT DEFAULT NULL,
  `booking_id` INT DEFAULT NULL,
  `match_type` VARCHAR(50) DEFAULT NULL,
  `matched_member_id` INT DEFAULT NULL,
  `matched_donor_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `is_return` TINYINT(1) NOT NULL DEFAULT 0,
  `return_reason` VARCHAR(10) DEFAULT NULL,
  FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL
);
INSERT INTO `bank_import_transactions_neu` (`id`, `import_id`, `transaction_date`, `value_date`, `amount`, `currency`, `debtor_name`, `debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, `mandate_id`, `acct_svcr_ref`, `status`, `match_debug`, `booking_id`, `match_type`, `matched_member_id`, `matched_donor_id`, `created_at`, `sepa_creditor_id`, `is_return`, `return_reason`)
  SELECT `id`, `import_id`, `transaction_date`, `value_date`, `amount`, `currency`, `debtor_name`, `debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, `mandate_id`, `acct_svcr_ref`, `status`, `match_debug`, `booking_id`, `match_type`, `matched_member_id`, `matched_donor_id`, `created_at`, `sepa_creditor_id`, `is_return`, `return_reason`
  FROM `bank_import_transactions` WHERE `import_id` IN (SELECT `id` FROM `bank_imports`);
DROP TABLE `bank_import_transactions`;
ALTER TABLE `bank_import_transactions_neu` RENAME TO `bank_import_transactions`;
CREATE INDEX IF NOT EXISTS `idx_import_tx_import` ON `bank_import_transactions` (`import_id`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_status` ON `bank_import_transactions` (`status`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_booking` ON `bank_import_transactions` (`booking_id`);
CREATE INDEX IF NOT EXISTS `idx_import_tx_e2e` ON `bank_import_transactions` (`end_to_end_id`);
CREATE TRIGGER IF NOT EXISTS `trg_bank_import_transactions_ortszeit_ins` AFTER INSERT ON `bank_import_transactions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bank_import_transactions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_bank_import_transactions_ortszeit_upd` AFTER UPDATE ON `bank_import_transactions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `bank_import_transactions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;
COMMIT;
PRAGMA foreign_keys = ON;
