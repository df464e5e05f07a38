-- A statement import in progress: the run of one bank account (at most one
-- at a time, which keeps two imports of one statement from both storing its
-- lines). Its lines go straight into `bank_import_transactions` under a
-- hidden run of `bank_imports` (657); `bank_import_laufzeilen` held them
-- until publishing in an earlier version and is only emptied now. A run
-- whose process died (`owner_pid` with its start in clock ticks since boot,
-- `owner_host` "host#boot") is marked `status` 'failed' at the start and
-- when the page is opened, its lines removed; the next import of the
-- account takes its place.
CREATE TABLE IF NOT EXISTS `bank_import_laeufe` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `bank_account_id` INT UNSIGNED NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `started_by` INT UNSIGNED DEFAULT NULL,
  `owner_pid` INT NOT NULL DEFAULT 0,
  `owner_host` VARCHAR(255) NOT NULL DEFAULT '',
  `owner_token` VARCHAR(40) NOT NULL DEFAULT '',
  `heartbeat` BIGINT NOT NULL DEFAULT 0,
  `lines_total` INT UNSIGNED NOT NULL DEFAULT 0,
  `lines_done` INT UNSIGNED NOT NULL DEFAULT 0,
  `owner_start` BIGINT NOT NULL DEFAULT 0,
  `status` VARCHAR(10) NOT NULL DEFAULT 'running',
  UNIQUE KEY `uq_bank_import_laeufe_konto` (`bank_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `bank_import_laufzeilen` (
  `lauf_id` INT UNSIGNED NOT NULL,
  `seq` INT UNSIGNED NOT NULL,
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
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `acct_svcr_ref` VARCHAR(80) DEFAULT NULL,
  `is_return` TINYINT(1) NOT NULL DEFAULT 0,
  `return_reason` VARCHAR(10) DEFAULT NULL,
  PRIMARY KEY (`lauf_id`, `seq`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
