-- ---------------------------------------------------------------------------
-- Bookkeeping: chart of accounts, fiscal years, bank accounts, ledger.
-- ---------------------------------------------------------------------------

-- The one chart of accounts of the installation (SKR03 or SKR04 and own accounts).
-- A shared account (offered to every business, `number_scope` 0) holds its
-- number alone; an account kept for businesses (`number_scope` NULL, set by
-- the triggers of 969_eigene_kontonummern.sql) leaves the number free for
-- another business's own. That two accounts with one number serve disjoint
-- businesses is checked by the account repository.
-- `vat_rate`: the VAT rate an account stands for where the rate is the
-- account's own fact (a down-payment account of 19 %, 7 % or none): the
-- postings and the return read it there, never from the account's name,
-- which the user may change.
-- `account_kind`: what the account stands for where the report key alone
-- does not tell it, as the charts and their update give it: the tax
-- accounts of an intra-Community acquisition ("eu_acquisition") and of
-- § 13b UStG ("reverse_charge"), the revenue accounts of a tax-free
-- intra-Community supply ("intra_eu_supply"), of a service taxed in another
-- EU state ("eu_service"), of § 13b ("reverse_charge"), of an export
-- ("export") and of a supply not taxable here ("non_taxable"), and the
-- expense of bad debts ("bad_debt"). The postings find these accounts by it
-- and their rate; the name is only a label.
CREATE TABLE IF NOT EXISTS `chart_of_accounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `account_number` VARCHAR(10) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `account_type` TEXT NOT NULL CHECK (`account_type` IN ('asset','liability','equity','revenue','expense')),
  `parent_id` INT DEFAULT NULL,
  `is_system` INTEGER NOT NULL DEFAULT 0,
  `tax_relevant` INTEGER NOT NULL DEFAULT 0,
  `classification` VARCHAR(50) DEFAULT NULL,
  `account_name_key` VARCHAR(100) DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `account_group` VARCHAR(80) DEFAULT NULL,
  `report_section` TEXT DEFAULT NULL CHECK (`report_section` IN ('income','expense','asset','liability','equity')),
  `report_key` VARCHAR(80) DEFAULT NULL,
  `chart_frame` VARCHAR(10) DEFAULT NULL,
  `is_cash_effective` INTEGER NOT NULL DEFAULT 1,
  `datev_automatic` INTEGER NOT NULL DEFAULT 0,
  `datev_tax_key` VARCHAR(4) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `number_scope` INTEGER DEFAULT 0,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `account_kind` VARCHAR(30) DEFAULT NULL,
  UNIQUE (`account_number`, `number_scope`),
  FOREIGN KEY (`parent_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_account_number` ON `chart_of_accounts` (`account_number`);
CREATE INDEX IF NOT EXISTS `idx_account_type` ON `chart_of_accounts` (`account_type`);
CREATE INDEX IF NOT EXISTS `idx_report_section` ON `chart_of_accounts` (`report_section`, `report_key`);

-- Accounts offered only to the listed businesses (no row: offered to all).
CREATE TABLE IF NOT EXISTS `betrieb_chart_accounts` (
  `betrieb_id` INT NOT NULL,
  `chart_account_id` INT NOT NULL,
  PRIMARY KEY (`betrieb_id`, `chart_account_id`)
);
CREATE INDEX IF NOT EXISTS `idx_bca_account` ON `betrieb_chart_accounts` (`chart_account_id`);

-- Accounts hidden from every business.
CREATE TABLE IF NOT EXISTS `betrieb_blocked_accounts` (
  `chart_account_id` INT NOT NULL PRIMARY KEY
);

-- Fiscal years, shared by all businesses; a closed year takes no postings.
CREATE TABLE IF NOT EXISTS `fiscal_years` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(50) NOT NULL,
  `start_date` DATE NOT NULL,
  `end_date` DATE NOT NULL,
  `is_closed` INTEGER NOT NULL DEFAULT 0,
  `closed_at` DATETIME DEFAULT NULL,
  `closed_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`closed_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);

-- Own bank and PayPal accounts, each tied to a ledger account.
CREATE TABLE IF NOT EXISTS `bank_accounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `bank_name` VARCHAR(200) DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `is_default` INTEGER NOT NULL DEFAULT 0,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `opening_balance` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `opening_balance_date` DATE DEFAULT NULL,
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `default_import_format` VARCHAR(20) DEFAULT NULL,
  `chart_account_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `account_type` VARCHAR(20) NOT NULL DEFAULT 'bank',
  FOREIGN KEY (`chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uniq_bank_accounts_short_code` ON `bank_accounts` (`short_code`);
CREATE INDEX IF NOT EXISTS `idx_bank_accounts_chart_account` ON `bank_accounts` (`chart_account_id`);
CREATE TRIGGER IF NOT EXISTS `trg_bank_accounts_updated_at` AFTER UPDATE ON `bank_accounts` FOR EACH ROW
BEGIN
  UPDATE `bank_accounts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- General ledger of all businesses: one row per debit/credit pair,
-- the VAT of a split booking as a child row under parent_booking_id.
CREATE TABLE IF NOT EXISTS `bookings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `booking_number` VARCHAR(64) NOT NULL UNIQUE,
  `booking_date` DATE NOT NULL,
  `value_date` DATE DEFAULT NULL,
  `description` VARCHAR(500) NOT NULL,
  `debit_account_id` INT NOT NULL,
  `credit_account_id` INT NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `gross_amount` DECIMAL(14,2) DEFAULT NULL,
  `net_amount` DECIMAL(14,2) DEFAULT NULL,
  `vat_amount` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `bank_account_id` INT DEFAULT NULL,
  `fiscal_year_id` INT NOT NULL,
  `cost_center_id` INT DEFAULT NULL,
  `sub_cost_center_id` INT DEFAULT NULL,
  `reference` VARCHAR(200) DEFAULT NULL,
  `document_path` VARCHAR(500) DEFAULT NULL,
  `is_auto_generated` INTEGER NOT NULL DEFAULT 0,
  `source_type` VARCHAR(50) DEFAULT NULL,
  `source_id` INT DEFAULT NULL,
  `import_file_name` VARCHAR(255) DEFAULT NULL,
  `imported_at` DATETIME DEFAULT NULL,
  `bank_import_match_key` VARCHAR(191) DEFAULT NULL,
  `paypal_import_match_key` VARCHAR(191) DEFAULT NULL,
  `parent_booking_id` INT DEFAULT NULL,
  `is_vat_booking` INTEGER NOT NULL DEFAULT 0,
  `member_id` INT DEFAULT NULL,
  `donor_id` INT DEFAULT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `is_cancelled` INTEGER NOT NULL DEFAULT 0,
  `cancel_booking_id` INT DEFAULT NULL,
  `is_storno` INTEGER NOT NULL DEFAULT 0,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `notes` TEXT DEFAULT NULL,
  FOREIGN KEY (`debit_account_id`) REFERENCES `chart_of_accounts` (`id`),
  FOREIGN KEY (`credit_account_id`) REFERENCES `chart_of_accounts` (`id`),
  FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  FOREIGN KEY (`fiscal_year_id`) REFERENCES `fiscal_years` (`id`),
  FOREIGN KEY (`parent_booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_booking_date` ON `bookings` (`booking_date`);
CREATE INDEX IF NOT EXISTS `idx_booking_fiscal` ON `bookings` (`fiscal_year_id`);
CREATE INDEX IF NOT EXISTS `idx_booking_source` ON `bookings` (`source_type`, `source_id`);
CREATE INDEX IF NOT EXISTS `idx_booking_parent` ON `bookings` (`parent_booking_id`);
CREATE TRIGGER IF NOT EXISTS `trg_bookings_updated_at` AFTER UPDATE ON `bookings` FOR EACH ROW
BEGIN
  UPDATE `bookings` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
