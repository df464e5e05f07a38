-- Databases installed before them get the kept totals of the live postings
-- (see the install script's 210_buchungssummen.sql), filled from their
-- postings, and the triggers that keep them.
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_buchungssummen\_%'

CREATE TABLE IF NOT EXISTS `booking_totals` (
  `month` CHAR(7) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  `cost_center_id` INT UNSIGNED NOT NULL DEFAULT 0,
  `betrieb_id` INT UNSIGNED NOT NULL DEFAULT 0,
  `debit_account_id` INT UNSIGNED NOT NULL,
  `credit_account_id` INT UNSIGNED NOT NULL,
  `amount_cents` BIGINT NOT NULL DEFAULT 0,
  `postings` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Filled from the postings already booked.
DELETE FROM `booking_totals`;
INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
  `amount_cents`, `postings`)
SELECT DATE_FORMAT(`booking_date`, '%Y-%m'), COALESCE(`cost_center_id`, 0), COALESCE(`betrieb_id`, 0),
  `debit_account_id`, `credit_account_id`, SUM(ROUND(`amount` * 100)), COUNT(*)
FROM `bookings` WHERE `is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0
GROUP BY DATE_FORMAT(`booking_date`, '%Y-%m'), COALESCE(`cost_center_id`, 0), COALESCE(`betrieb_id`, 0),
  `debit_account_id`, `credit_account_id`;


-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner). A total
-- row is locked by the transaction that moves it until it commits: postings
-- of the same business, month, accounts and cost centre written at the same
-- time by two transactions wait for each other there, as they already do
-- for the booking number.

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_ins` AFTER INSERT ON `bookings` FOR EACH ROW
BEGIN
  IF NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0 AND COALESCE(NEW.`cancel_booking_id`, 0) = 0 THEN
    INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
      `amount_cents`, `postings`)
    VALUES (DATE_FORMAT(NEW.`booking_date`, '%Y-%m'), COALESCE(NEW.`cost_center_id`, 0), COALESCE(NEW.`betrieb_id`, 0),
      NEW.`debit_account_id`, NEW.`credit_account_id`, ROUND(NEW.`amount` * 100), 1)
    ON DUPLICATE KEY UPDATE `amount_cents` = `amount_cents` + VALUES(`amount_cents`), `postings` = `postings` + 1;
  END IF;
END//

-- A change of what a posting counts for (its date, accounts, cost centre, a
-- cancellation) takes it off its old total and puts it on its new one.
CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_upd` AFTER UPDATE ON `bookings` FOR EACH ROW
BEGIN
  IF NOT (OLD.`booking_date` <=> NEW.`booking_date`) OR NOT (OLD.`debit_account_id` <=> NEW.`debit_account_id`)
    OR NOT (OLD.`credit_account_id` <=> NEW.`credit_account_id`) OR NOT (OLD.`amount` <=> NEW.`amount`)
    OR NOT (OLD.`cost_center_id` <=> NEW.`cost_center_id`) OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`)
    OR NOT (OLD.`is_cancelled` <=> NEW.`is_cancelled`) OR NOT (OLD.`is_storno` <=> NEW.`is_storno`)
    OR NOT (OLD.`cancel_booking_id` <=> NEW.`cancel_booking_id`) THEN
    IF OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0 AND COALESCE(OLD.`cancel_booking_id`, 0) = 0 THEN
      UPDATE `booking_totals` SET `amount_cents` = `amount_cents` - ROUND(OLD.`amount` * 100), `postings` = `postings` - 1
      WHERE `month` = DATE_FORMAT(OLD.`booking_date`, '%Y-%m') AND `cost_center_id` = COALESCE(OLD.`cost_center_id`, 0)
        AND `betrieb_id` = COALESCE(OLD.`betrieb_id`, 0) AND `debit_account_id` = OLD.`debit_account_id`
        AND `credit_account_id` = OLD.`credit_account_id`;
    END IF;
    IF NEW.`is_cancelled` = 0 AND COALESCE(NEW.`is_storno`, 0) = 0 AND COALESCE(NEW.`cancel_booking_id`, 0) = 0 THEN
      INSERT INTO `booking_totals` (`month`, `cost_center_id`, `betrieb_id`, `debit_account_id`, `credit_account_id`,
        `amount_cents`, `postings`)
      VALUES (DATE_FORMAT(NEW.`booking_date`, '%Y-%m'), COALESCE(NEW.`cost_center_id`, 0), COALESCE(NEW.`betrieb_id`, 0),
        NEW.`debit_account_id`, NEW.`credit_account_id`, ROUND(NEW.`amount` * 100), 1)
      ON DUPLICATE KEY UPDATE `amount_cents` = `amount_cents` + VALUES(`amount_cents`), `postings` = `postings` + 1;
    END IF;
  END IF;
END//

-- Postings are not deleted (see 950_festschreibung.sql); should one go all
-- the same, its total follows.
CREATE TRIGGER IF NOT EXISTS `kh_buchungssummen_del` AFTER DELETE ON `bookings` FOR EACH ROW
BEGIN
  IF OLD.`is_cancelled` = 0 AND COALESCE(OLD.`is_storno`, 0) = 0 AND COALESCE(OLD.`cancel_booking_id`, 0) = 0 THEN
    UPDATE `booking_totals` SET `amount_cents` = `amount_cents` - ROUND(OLD.`amount` * 100), `postings` = `postings` - 1
    WHERE `month` = DATE_FORMAT(OLD.`booking_date`, '%Y-%m') AND `cost_center_id` = COALESCE(OLD.`cost_center_id`, 0)
      AND `betrieb_id` = COALESCE(OLD.`betrieb_id`, 0) AND `debit_account_id` = OLD.`debit_account_id`
      AND `credit_account_id` = OLD.`credit_account_id`;
  END IF;
END//

DELIMITER ;
