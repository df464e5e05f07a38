-- ---------------------------------------------------------------------------
-- Kept totals of the live postings per business, month, account pair and
-- cost centre.
-- ---------------------------------------------------------------------------

-- The start page's year figures (revenue and expense, the cost centres'
-- spending against their budgets) sum a whole year of postings; read from
-- these totals they cost a few hundred rows instead of every posting of the
-- year. The triggers below keep them in the same transaction as every write
-- of a posting, whichever path writes it. A posting counts while it is live
-- (neither cancelled nor a reversal nor reversed). Business and cost centre
-- are 0 for none; amounts are whole cents, so that the totals stay exact.
CREATE TABLE IF NOT EXISTS `booking_totals` (
  `month` TEXT NOT NULL,
  `cost_center_id` INT NOT NULL DEFAULT 0,
  `betrieb_id` INT NOT NULL DEFAULT 0,
  `debit_account_id` INT NOT NULL,
  `credit_account_id` INT NOT NULL,
  `amount_cents` INTEGER NOT NULL DEFAULT 0,
  `postings` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`)
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_ins` AFTER INSERT ON `bookings` FOR EACH ROW
WHEN NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0 AND COALESCE(NEW.`cancel_booking_id`, 0) = 0
BEGIN
  INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
    `amount_cents`, `postings`)
  VALUES (substr(NEW.`booking_date`, 1, 7), COALESCE(NEW.`cost_center_id`, 0), COALESCE(NEW.`betrieb_id`, 0),
    NEW.`debit_account_id`, NEW.`credit_account_id`, CAST(round(NEW.`amount` * 100) AS INTEGER), 1)
  ON CONFLICT (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`) DO UPDATE SET
    `amount_cents` = `amount_cents` + excluded.`amount_cents`, `postings` = `postings` + 1;
END;

-- A change of what a posting counts for (its date, accounts, cost centre, a
-- cancellation) takes it off its old total and puts it on its new one.
CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_upd` AFTER UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`booking_date` IS NOT NEW.`booking_date` OR OLD.`debit_account_id` IS NOT NEW.`debit_account_id`
  OR OLD.`credit_account_id` IS NOT NEW.`credit_account_id` OR OLD.`amount` IS NOT NEW.`amount`
  OR OLD.`cost_center_id` IS NOT NEW.`cost_center_id` OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id`
  OR OLD.`is_cancelled` IS NOT NEW.`is_cancelled` OR OLD.`is_storno` IS NOT NEW.`is_storno`
  OR OLD.`cancel_booking_id` IS NOT NEW.`cancel_booking_id`
BEGIN
  UPDATE `booking_totals` SET `amount_cents` = `amount_cents` - CAST(round(OLD.`amount` * 100) AS INTEGER),
    `postings` = `postings` - 1
  WHERE OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0 AND COALESCE(OLD.`cancel_booking_id`, 0) = 0
    AND `month` = substr(OLD.`booking_date`, 1, 7) AND `cost_center_id` = COALESCE(OLD.`cost_center_id`, 0)
    AND `betrieb_id` = COALESCE(OLD.`betrieb_id`, 0) AND `debit_account_id` = OLD.`debit_account_id`
    AND `credit_account_id` = OLD.`credit_account_id`;
  INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
    `amount_cents`, `postings`)
  SELECT substr(NEW.`booking_date`, 1, 7), COALESCE(NEW.`cost_center_id`, 0), COALESCE(NEW.`betrieb_id`, 0),
    NEW.`debit_account_id`, NEW.`credit_account_id`, CAST(round(NEW.`amount` * 100) AS INTEGER), 1
  WHERE NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0 AND COALESCE(NEW.`cancel_booking_id`, 0) = 0
  ON CONFLICT (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`) DO UPDATE SET
    `amount_cents` = `amount_cents` + excluded.`amount_cents`, `postings` = `postings` + 1;
END;

-- Postings are not deleted (see 950_festschreibung.sql); should one go all
-- the same, its total follows.
CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_del` AFTER DELETE ON `bookings` FOR EACH ROW
WHEN OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0 AND COALESCE(OLD.`cancel_booking_id`, 0) = 0
BEGIN
  UPDATE `booking_totals` SET `amount_cents` = `amount_cents` - CAST(round(OLD.`amount` * 100) AS INTEGER),
    `postings` = `postings` - 1
  WHERE `month` = substr(OLD.`booking_date`, 1, 7) AND `cost_center_id` = COALESCE(OLD.`cost_center_id`, 0)
    AND `betrieb_id` = COALESCE(OLD.`betrieb_id`, 0) AND `debit_account_id` = OLD.`debit_account_id`
    AND `credit_account_id` = OLD.`credit_account_id`;
END;
