-- The kept totals of each bank account's postings per account pair, with
-- the triggers that keep them and the index of account and pair, for
-- databases installed before (see the install script's
-- 990_bankkontosummen.sql).
-- schritt: summen
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'kh\_bankkontosummen\_%' ESCAPE '\'
CREATE TABLE IF NOT EXISTS `bank_account_totals` (
  `bank_account_id` INT NOT NULL,
  `debit_account_id` INT NOT NULL,
  `credit_account_id` INT NOT NULL,
  `amount_cents` INTEGER NOT NULL DEFAULT 0,
  `postings` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`bank_account_id`, `debit_account_id`, `credit_account_id`)
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_ins` AFTER INSERT ON `bookings` FOR EACH ROW
WHEN NEW.`bank_account_id` IS NOT NULL AND NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0
  AND COALESCE(NEW.`cancel_booking_id`, 0) = 0
BEGIN
  INSERT INTO `bank_account_totals` (`bank_account_id`, `debit_account_id`, `credit_account_id`, `amount_cents`, `postings`)
  VALUES (NEW.`bank_account_id`, NEW.`debit_account_id`, NEW.`credit_account_id`, CAST(round(NEW.`amount` * 100) AS INTEGER), 1)
  ON CONFLICT (`bank_account_id`, `debit_account_id`, `credit_account_id`) DO UPDATE SET
    `amount_cents` = `amount_cents` + excluded.`amount_cents`, `postings` = `postings` + 1;
END;

-- A change of what a posting counts for (its bank account, accounts,
-- amount, a cancellation) takes it off its old total and puts it on its new one.
CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_upd` AFTER UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`bank_account_id` IS NOT NEW.`bank_account_id` OR OLD.`debit_account_id` IS NOT NEW.`debit_account_id`
  OR OLD.`credit_account_id` IS NOT NEW.`credit_account_id` OR OLD.`amount` IS NOT NEW.`amount`
  OR OLD.`is_cancelled` IS NOT NEW.`is_cancelled` OR OLD.`is_storno` IS NOT NEW.`is_storno`
  OR OLD.`cancel_booking_id` IS NOT NEW.`cancel_booking_id`
BEGIN
  UPDATE `bank_account_totals` SET `amount_cents` = `amount_cents` - CAST(round(OLD.`amount` * 100) AS INTEGER),
    `postings` = `postings` - 1
  WHERE OLD.`bank_account_id` IS NOT NULL AND OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0
    AND COALESCE(OLD.`cancel_booking_id`, 0) = 0 AND `bank_account_id` = OLD.`bank_account_id`
    AND `debit_account_id` = OLD.`debit_account_id` AND `credit_account_id` = OLD.`credit_account_id`;
  INSERT INTO `bank_account_totals` (`bank_account_id`, `debit_account_id`, `credit_account_id`, `amount_cents`, `postings`)
  SELECT NEW.`bank_account_id`, NEW.`debit_account_id`, NEW.`credit_account_id`, CAST(round(NEW.`amount` * 100) AS INTEGER), 1
  WHERE NEW.`bank_account_id` IS NOT NULL AND NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0
    AND COALESCE(NEW.`cancel_booking_id`, 0) = 0
  ON CONFLICT (`bank_account_id`, `debit_account_id`, `credit_account_id`) DO UPDATE SET
    `amount_cents` = `amount_cents` + excluded.`amount_cents`, `postings` = `postings` + 1;
END;

-- Postings are not deleted (see 950_festschreibung.sql); should one go all
-- the same, its total follows.
CREATE TRIGGER IF NOT EXISTS `kh_bankkontosummen_del` AFTER DELETE ON `bookings` FOR EACH ROW
WHEN OLD.`bank_account_id` IS NOT NULL AND OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0
  AND COALESCE(OLD.`cancel_booking_id`, 0) = 0
BEGIN
  UPDATE `bank_account_totals` SET `amount_cents` = `amount_cents` - CAST(round(OLD.`amount` * 100) AS INTEGER),
    `postings` = `postings` - 1
  WHERE `bank_account_id` = OLD.`bank_account_id` AND `debit_account_id` = OLD.`debit_account_id`
    AND `credit_account_id` = OLD.`credit_account_id`;
END;

-- Filled from the postings already booked, in the same step as its triggers.
DELETE FROM `bank_account_totals`;
INSERT INTO `bank_account_totals` (`bank_account_id`, `debit_account_id`, `credit_account_id`, `amount_cents`, `postings`)
SELECT `bank_account_id`, `debit_account_id`, `credit_account_id`, SUM(CAST(round(`amount` * 100) AS INTEGER)), COUNT(*)
FROM `bookings` WHERE `bank_account_id` IS NOT NULL AND `is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0
  AND COALESCE(`cancel_booking_id`, 0) = 0
GROUP BY `bank_account_id`, `debit_account_id`, `credit_account_id`;
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_booking_bank_paar'
CREATE INDEX IF NOT EXISTS `idx_booking_bank_paar` ON `bookings` (`bank_account_id`, `debit_account_id`, `credit_account_id`);
