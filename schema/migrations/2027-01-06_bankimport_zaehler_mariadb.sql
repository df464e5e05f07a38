-- The tab of a statement line as a generated column with its index, and the
-- counters of the lines per import run with the triggers that keep them,
-- for databases installed before (see the install script's
-- 967_bankimport_zaehler.sql); the counters start from the lines stored.
-- guard: SELECT COUNT(*) = 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_bank_zaehler_neu', 'kh_bank_zaehler_weg', 'kh_bank_zaehler_aendern')
ALTER TABLE `bank_import_transactions`
  ADD COLUMN IF NOT EXISTS `bank_reiter` VARCHAR(10) GENERATED ALWAYS AS (
    CASE WHEN `status` = 'ignored' THEN 'ignored'
         WHEN `status` = 'booked' OR COALESCE(`match_type`, '') = 'possible_duplicate' THEN 'booked'
         WHEN `status` IN ('new', 'matched') AND `amount` >= 0 THEN 'incoming'
         WHEN `status` IN ('new', 'matched') AND `amount` < 0 THEN 'outgoing' END) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_import_tx_reiter` ON `bank_import_transactions` (`bank_reiter`, `transaction_date`, `id`);

-- The lines of each run per tab, the open ("new", "matched") and all of
-- them, and the creation time of the latest booking a line of the run was
-- linked to: kept by the triggers below in the transaction of every write
-- of a line, whoever writes it, so that the list and its tabs count without
-- reading the lines; the lines of an import's hidden run are counted as it
-- is published (see below). The parts of one import are written by several
-- connections side by side: each connection keeps rows of its own
-- (`teil`), so that they do not wait for one another's counter row; a run's
-- counts are the sums of its rows. (A run deleted takes its lines and its
-- counters along by its foreign keys, which fire no trigger here.)
CREATE TABLE IF NOT EXISTS `bank_import_zaehler` (
  `import_id` INT UNSIGNED NOT NULL,
  `teil` INT NOT NULL DEFAULT 0,
  `incoming` INT NOT NULL DEFAULT 0,
  `outgoing` INT NOT NULL DEFAULT 0,
  `booked` INT NOT NULL DEFAULT 0,
  `ignored` INT NOT NULL DEFAULT 0,
  `offen` INT NOT NULL DEFAULT 0,
  `gesamt` INT NOT NULL DEFAULT 0,
  `letzte_buchung` DATETIME DEFAULT NULL,
  PRIMARY KEY (`import_id`, `teil`),
  CONSTRAINT `fk_bank_import_zaehler_import` FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

REPLACE INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, `offen`, `gesamt`, `letzte_buchung`)
SELECT bi.`id`, 0,
  SUM(CASE WHEN bit.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END), SUM(CASE WHEN bit.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
  SUM(CASE WHEN bit.`bank_reiter` = 'booked' THEN 1 ELSE 0 END), SUM(CASE WHEN bit.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
  SUM(CASE WHEN bit.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), COUNT(bit.`id`), MAX(b.`created_at`)
FROM `bank_imports` bi LEFT JOIN `bank_import_transactions` bit ON bit.`import_id` = bi.`id`
  LEFT JOIN `bookings` b ON b.`id` = bit.`booking_id`
GROUP BY bi.`id`;

-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

-- The lines an import stores for its hidden run pass by: its connections
-- name the run's import in `@kh_bankzaehler_lauf`, and the import counts
-- the run once, in the transaction that publishes it (a test of a variable
-- per row instead of a counter row written per row, which made the import
-- twice as slow).
CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_neu` AFTER INSERT ON `bank_import_transactions` FOR EACH ROW
BEGIN
  IF @kh_bankzaehler_lauf IS NULL OR NEW.`import_id` <> @kh_bankzaehler_lauf THEN
  INSERT INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, `offen`, `gesamt`, `letzte_buchung`)
  VALUES (NEW.`import_id`, CONNECTION_ID() % 16, (CASE WHEN NEW.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END), (CASE WHEN NEW.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
          (CASE WHEN NEW.`bank_reiter` = 'booked' THEN 1 ELSE 0 END), (CASE WHEN NEW.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
          (CASE WHEN NEW.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), 1,
          (SELECT b.`created_at` FROM `bookings` b WHERE b.`id` = NEW.`booking_id`))
  ON DUPLICATE KEY UPDATE `incoming` = `incoming` + VALUES(`incoming`), `outgoing` = `outgoing` + VALUES(`outgoing`),
    `booked` = `booked` + VALUES(`booked`), `ignored` = `ignored` + VALUES(`ignored`), `offen` = `offen` + VALUES(`offen`),
    `gesamt` = `gesamt` + VALUES(`gesamt`),
    `letzte_buchung` = CASE WHEN VALUES(`letzte_buchung`) IS NOT NULL AND (`letzte_buchung` IS NULL OR
      VALUES(`letzte_buchung`) > `letzte_buchung`) THEN VALUES(`letzte_buchung`) ELSE `letzte_buchung` END;
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_weg` AFTER DELETE ON `bank_import_transactions` FOR EACH ROW
BEGIN
  INSERT INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, `offen`, `gesamt`, `letzte_buchung`)
  VALUES (OLD.`import_id`, CONNECTION_ID() % 16, (CASE WHEN OLD.`bank_reiter` = 'incoming' THEN -1 ELSE 0 END), (CASE WHEN OLD.`bank_reiter` = 'outgoing' THEN -1 ELSE 0 END),
          (CASE WHEN OLD.`bank_reiter` = 'booked' THEN -1 ELSE 0 END), (CASE WHEN OLD.`bank_reiter` = 'ignored' THEN -1 ELSE 0 END),
          (CASE WHEN OLD.`status` IN ('new', 'matched') THEN -1 ELSE 0 END), -1,
          NULL)
  ON DUPLICATE KEY UPDATE `incoming` = `incoming` + VALUES(`incoming`), `outgoing` = `outgoing` + VALUES(`outgoing`),
    `booked` = `booked` + VALUES(`booked`), `ignored` = `ignored` + VALUES(`ignored`), `offen` = `offen` + VALUES(`offen`),
    `gesamt` = `gesamt` + VALUES(`gesamt`),
    `letzte_buchung` = CASE WHEN VALUES(`letzte_buchung`) IS NOT NULL AND (`letzte_buchung` IS NULL OR
      VALUES(`letzte_buchung`) > `letzte_buchung`) THEN VALUES(`letzte_buchung`) ELSE `letzte_buchung` END;
END//

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_aendern` AFTER UPDATE ON `bank_import_transactions` FOR EACH ROW
BEGIN
  IF NOT (OLD.`bank_reiter` <=> NEW.`bank_reiter`) OR NOT (OLD.`status` <=> NEW.`status`)
     OR NOT (OLD.`import_id` <=> NEW.`import_id`) OR NOT (OLD.`booking_id` <=> NEW.`booking_id`) THEN
  INSERT INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, `offen`, `gesamt`, `letzte_buchung`)
  VALUES (OLD.`import_id`, CONNECTION_ID() % 16, (CASE WHEN OLD.`bank_reiter` = 'incoming' THEN -1 ELSE 0 END), (CASE WHEN OLD.`bank_reiter` = 'outgoing' THEN -1 ELSE 0 END),
          (CASE WHEN OLD.`bank_reiter` = 'booked' THEN -1 ELSE 0 END), (CASE WHEN OLD.`bank_reiter` = 'ignored' THEN -1 ELSE 0 END),
          (CASE WHEN OLD.`status` IN ('new', 'matched') THEN -1 ELSE 0 END), -1,
          NULL)
  ON DUPLICATE KEY UPDATE `incoming` = `incoming` + VALUES(`incoming`), `outgoing` = `outgoing` + VALUES(`outgoing`),
    `booked` = `booked` + VALUES(`booked`), `ignored` = `ignored` + VALUES(`ignored`), `offen` = `offen` + VALUES(`offen`),
    `gesamt` = `gesamt` + VALUES(`gesamt`),
    `letzte_buchung` = CASE WHEN VALUES(`letzte_buchung`) IS NOT NULL AND (`letzte_buchung` IS NULL OR
      VALUES(`letzte_buchung`) > `letzte_buchung`) THEN VALUES(`letzte_buchung`) ELSE `letzte_buchung` END;
  INSERT INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, `offen`, `gesamt`, `letzte_buchung`)
  VALUES (NEW.`import_id`, CONNECTION_ID() % 16, (CASE WHEN NEW.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END), (CASE WHEN NEW.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
          (CASE WHEN NEW.`bank_reiter` = 'booked' THEN 1 ELSE 0 END), (CASE WHEN NEW.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
          (CASE WHEN NEW.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), 1,
          (SELECT b.`created_at` FROM `bookings` b WHERE b.`id` = NEW.`booking_id`))
  ON DUPLICATE KEY UPDATE `incoming` = `incoming` + VALUES(`incoming`), `outgoing` = `outgoing` + VALUES(`outgoing`),
    `booked` = `booked` + VALUES(`booked`), `ignored` = `ignored` + VALUES(`ignored`), `offen` = `offen` + VALUES(`offen`),
    `gesamt` = `gesamt` + VALUES(`gesamt`),
    `letzte_buchung` = CASE WHEN VALUES(`letzte_buchung`) IS NOT NULL AND (`letzte_buchung` IS NULL OR
      VALUES(`letzte_buchung`) > `letzte_buchung`) THEN VALUES(`letzte_buchung`) ELSE `letzte_buchung` END;
  END IF;
END//

DELIMITER ;
