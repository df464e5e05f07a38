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
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `account_number` VARCHAR(10) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `account_type` ENUM('asset','liability','equity','revenue','expense') NOT NULL,
  `parent_id` INT UNSIGNED DEFAULT NULL,
  `is_system` TINYINT(1) NOT NULL DEFAULT 0,
  `tax_relevant` TINYINT(1) NOT NULL DEFAULT 0,
  `classification` VARCHAR(50) DEFAULT NULL,
  `account_name_key` VARCHAR(100) DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `account_group` VARCHAR(80) DEFAULT NULL,
  `report_section` ENUM('income','expense','asset','liability','equity') DEFAULT NULL,
  `report_key` VARCHAR(80) DEFAULT NULL,
  `chart_frame` VARCHAR(10) DEFAULT NULL,
  `is_cash_effective` TINYINT(1) NOT NULL DEFAULT 1,
  `datev_automatic` TINYINT(1) NOT NULL DEFAULT 0,
  `datev_tax_key` VARCHAR(4) DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `number_scope` TINYINT DEFAULT 0,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `account_kind` VARCHAR(30) DEFAULT NULL,
  UNIQUE KEY `uk_account_number_scope` (`account_number`, `number_scope`),
  KEY `idx_account_number` (`account_number`),
  KEY `idx_account_type` (`account_type`),
  KEY `idx_report_section` (`report_section`, `report_key`),
  CONSTRAINT `fk_coa_parent` FOREIGN KEY (`parent_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Accounts offered only to the listed businesses (no row: offered to all).
CREATE TABLE IF NOT EXISTS `betrieb_chart_accounts` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `chart_account_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`betrieb_id`, `chart_account_id`),
  KEY `idx_bca_account` (`chart_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Accounts hidden from every business.
CREATE TABLE IF NOT EXISTS `betrieb_blocked_accounts` (
  `chart_account_id` INT UNSIGNED NOT NULL PRIMARY KEY
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Fiscal years, shared by all businesses; a closed year takes no postings.
CREATE TABLE IF NOT EXISTS `fiscal_years` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(50) NOT NULL,
  `start_date` DATE NOT NULL,
  `end_date` DATE NOT NULL,
  `is_closed` TINYINT(1) NOT NULL DEFAULT 0,
  `closed_at` DATETIME DEFAULT NULL,
  `closed_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT `fk_fy_closed_by` FOREIGN KEY (`closed_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Own bank and PayPal accounts, each tied to a ledger account.
CREATE TABLE IF NOT EXISTS `bank_accounts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `iban` VARCHAR(34) NOT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `bank_name` VARCHAR(200) DEFAULT NULL,
  `account_holder` VARCHAR(200) NOT NULL,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `opening_balance` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `opening_balance_date` DATE DEFAULT NULL,
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `default_import_format` VARCHAR(20) DEFAULT NULL COMMENT 'Standard-Import-Profil für den Bankimport (camt053/camt052/mt940/consors_csv); leer = kein Standard',
  `chart_account_id` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `account_type` VARCHAR(20) NOT NULL DEFAULT 'bank',
  UNIQUE KEY `uniq_bank_accounts_short_code` (`short_code`),
  KEY `idx_bank_accounts_chart_account` (`chart_account_id`),
  CONSTRAINT `fk_bank_accounts_chart` FOREIGN KEY (`chart_account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- General ledger of all businesses: one row per debit/credit pair,
-- the VAT of a split booking as a child row under parent_booking_id.
CREATE TABLE IF NOT EXISTS `bookings` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `booking_number` VARCHAR(64) NOT NULL UNIQUE,
  `booking_date` DATE NOT NULL,
  `value_date` DATE DEFAULT NULL,
  `description` VARCHAR(500) NOT NULL,
  `debit_account_id` INT UNSIGNED NOT NULL,
  `credit_account_id` INT UNSIGNED NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `gross_amount` DECIMAL(14,2) DEFAULT NULL,
  `net_amount` DECIMAL(14,2) DEFAULT NULL,
  `vat_amount` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `vat_rate` DECIMAL(5,2) DEFAULT NULL,
  `bank_account_id` INT UNSIGNED DEFAULT NULL,
  `fiscal_year_id` INT UNSIGNED NOT NULL,
  `cost_center_id` INT UNSIGNED DEFAULT NULL,
  `sub_cost_center_id` INT UNSIGNED DEFAULT NULL,
  `reference` VARCHAR(200) DEFAULT NULL,
  `document_path` VARCHAR(500) DEFAULT NULL,
  `is_auto_generated` TINYINT(1) NOT NULL DEFAULT 0,
  `source_type` VARCHAR(50) DEFAULT NULL,
  `source_id` INT UNSIGNED DEFAULT NULL,
  `import_file_name` VARCHAR(255) DEFAULT NULL,
  `imported_at` DATETIME DEFAULT NULL,
  `bank_import_match_key` VARCHAR(191) DEFAULT NULL,
  `paypal_import_match_key` VARCHAR(191) DEFAULT NULL,
  `parent_booking_id` INT UNSIGNED DEFAULT NULL,
  `is_vat_booking` TINYINT(1) NOT NULL DEFAULT 0,
  `member_id` INT UNSIGNED DEFAULT NULL,
  `donor_id` INT UNSIGNED DEFAULT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL,
  `is_cancelled` TINYINT(1) NOT NULL DEFAULT 0,
  `cancel_booking_id` INT UNSIGNED DEFAULT NULL,
  `is_storno` TINYINT(1) NOT NULL DEFAULT 0,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `notes` TEXT DEFAULT NULL,
  KEY `idx_booking_date` (`booking_date`),
  KEY `idx_booking_fiscal` (`fiscal_year_id`),
  KEY `idx_booking_source` (`source_type`, `source_id`),
  KEY `idx_booking_parent` (`parent_booking_id`),
  CONSTRAINT `fk_booking_debit` FOREIGN KEY (`debit_account_id`) REFERENCES `chart_of_accounts` (`id`),
  CONSTRAINT `fk_booking_credit` FOREIGN KEY (`credit_account_id`) REFERENCES `chart_of_accounts` (`id`),
  CONSTRAINT `fk_booking_bank` FOREIGN KEY (`bank_account_id`) REFERENCES `bank_accounts` (`id`),
  CONSTRAINT `fk_booking_fiscal` FOREIGN KEY (`fiscal_year_id`) REFERENCES `fiscal_years` (`id`),
  CONSTRAINT `fk_booking_parent` FOREIGN KEY (`parent_booking_id`) REFERENCES `bookings` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_booking_created_by` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
