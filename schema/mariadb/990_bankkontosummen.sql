-- ---------------------------------------------------------------------------
-- Kept totals of the live postings of each bank account per account pair.
-- ---------------------------------------------------------------------------
-- The bank accounts' list names the postings assigned to a bank account that
-- do not run through its ledger account. Which account pairs a bank
-- account's postings have, and how many of them, is kept here by the
-- triggers below in the same transaction as every write of a posting,
-- whichever path writes it, so that a view reads a few rows instead of every
-- posting of the account: only the pairs that miss the ledger account are
-- then read from the postings, by the index of account and pair. A posting
-- counts while it is live (neither cancelled nor a reversal nor reversed);
-- amounts are whole cents.
CREATE TABLE IF NOT EXISTS `bank_account_totals` (
  `bank_account_id` INT UNSIGNED NOT NULL,
  `debit_account_id` INT UNSIGNED NOT NULL,
  `credit_account_id` INT UNSIGNED NOT NULL,
  `amount_cents` BIGINT NOT NULL DEFAULT 0,
  `postings` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`bank_account_id`, `debit_account_id`, `credit_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE INDEX IF NOT EXISTS `idx_booking_bank_paar` ON `bookings` (`bank_account_id`, `debit_account_id`, `credit_account_id`);

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_ins` AFTER INSERT ON `bookings` FOR EACH ROW
BEGIN
  IF NEW.`bank_account_id` IS NOT NULL AND NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0
    AND COALESCE(NEW.`cancel_booking_id`, 0) = 0 THEN
    INSERT INTO `bank_account_totals` (`bank_account_id`, `debit_account_id`, `credit_account_id`, `amount_cents`, `postings`)
    VALUES (NEW.`bank_account_id`, NEW.`debit_account_id`, NEW.`credit_account_id`, ROUND(NEW.`amount` * 100), 1)
    ON DUPLICATE KEY UPDATE `amount_cents` = `amount_cents` + VALUES(`amount_cents`), `postings` = `postings` + 1;
  END IF;
END//

-- A change of what a posting counts for (its bank account, accounts,
-- amount, a cancellation) takes it off its old total and puts it on its new one.
CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_upd` AFTER UPDATE ON `bookings` FOR EACH ROW
BEGIN
  IF NOT (OLD.`bank_account_id` <=> NEW.`bank_account_id`) OR NOT (OLD.`debit_account_id` <=> NEW.`debit_account_id`)
    OR NOT (OLD.`credit_account_id` <=> NEW.`credit_account_id`) OR NOT (OLD.`amount` <=> NEW.`amount`)
    OR NOT (OLD.`is_cancelled` <=> NEW.`is_cancelled`) OR NOT (OLD.`is_storno` <=> NEW.`is_storno`)
    OR NOT (OLD.`cancel_booking_id` <=> NEW.`cancel_booking_id`) THEN
    IF OLD.`bank_account_id` IS NOT NULL AND OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0
      AND COALESCE(OLD.`cancel_booking_id`, 0) = 0 THEN
      UPDATE `bank_account_totals` SET `amount_cents` = `amount_cents` - ROUND(OLD.`amount` * 100), `postings` = `postings` - 1
      WHERE `bank_account_id` = OLD.`bank_account_id` AND `debit_account_id` = OLD.`debit_account_id`
        AND `credit_account_id` = OLD.`credit_account_id`;
    END IF;
    IF NEW.`bank_account_id` IS NOT NULL AND NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0
      AND COALESCE(NEW.`cancel_booking_id`, 0) = 0 THEN
      INSERT INTO `bank_account_totals` (`bank_account_id`, `debit_account_id`, `credit_account_id`, `amount_cents`, `postings`)
      VALUES (NEW.`bank_account_id`, NEW.`debit_account_id`, NEW.`credit_account_id`, ROUND(NEW.`amount` * 100), 1)
      ON DUPLICATE KEY UPDATE `amount_cents` = `amount_cents` + VALUES(`amount_cents`), `postings` = `postings` + 1;
    END IF;
  END IF;
END//

-- Postings are not deleted (see 950_festschreibung.sql); should one go all
-- the same, its total follows.
CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_del` AFTER DELETE ON `bookings` FOR EACH ROW
BEGIN
  IF OLD.`bank_account_id` IS NOT NULL AND OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0
    AND COALESCE(OLD.`cancel_booking_id`, 0) = 0 THEN
    UPDATE `bank_account_totals` SET `amount_cents` = `amount_cents` - ROUND(OLD.`amount` * 100), `postings` = `postings` - 1
    WHERE `bank_account_id` = OLD.`bank_account_id` AND `debit_account_id` = OLD.`debit_account_id`
      AND `credit_account_id` = OLD.`credit_account_id`;
  END IF;
END//

DELIMITER ;
