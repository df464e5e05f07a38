-- Databases installed before them get the kept totals of the live postings
-- (see the install script's 210_buchungssummen.sql), filled from their
-- postings, and the triggers that keep them.
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'kh\_buchungssummen\_%' ESCAPE '\'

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

-- Filled from the postings already booked.
DELETE FROM `booking_totals`;
INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
  `amount_cents`, `postings`)
SELECT substr(`booking_date`, 1, 7), COALESCE(`cost_center_id`, 0), COALESCE(`betrieb_id`, 0), `debit_account_id`,
  `credit_account_id`, SUM(CAST(round(`amount` * 100) AS INTEGER)), COUNT(*)
FROM `bookings` WHERE `is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0
GROUP BY substr(`booking_date`, 1, 7), COALESCE(`cost_center_id`, 0), COALESCE(`betrieb_id`, 0), `debit_account_id`,
  `credit_account_id`;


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
