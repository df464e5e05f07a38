-- ---------------------------------------------------------------------------
-- The tab of a statement line and the counts of the lines per import run.
-- ---------------------------------------------------------------------------
-- The tab of the bank import list a line belongs to ("ignored", "booked"
-- also for a possible duplicate, "incoming", "outgoing"): the one rule the
-- list, its counts and the counters below read, so that a page of a tab is
-- read in order from an index instead of sorting every line.
ALTER TABLE `bank_import_transactions` ADD COLUMN `bank_reiter` TEXT GENERATED ALWAYS AS (
  CASE WHEN `status` = 'ignored' THEN 'ignored'
       WHEN `status` = 'booked' OR COALESCE(`match_type`, '') = 'possible_duplicate' THEN 'booked'
       WHEN `status` IN ('new', 'matched') AND `amount` >= 0 THEN 'incoming'
       WHEN `status` IN ('new', 'matched') AND `amount` < 0 THEN 'outgoing' END) VIRTUAL;
CREATE INDEX IF NOT EXISTS `idx_import_tx_reiter` ON `bank_import_transactions` (`bank_reiter`, `transaction_date`);

-- The lines of each run per tab, the open ("new", "matched") and all of
-- them, and the creation time of the latest booking a line of the run was
-- linked to: kept by the triggers below in the transaction of every write
-- of a line, whoever writes it, so that the list and its tabs count without
-- reading the lines. One row per run (`teil` 0): SQLite has one writer.
CREATE TABLE IF NOT EXISTS `bank_import_zaehler` (
  `import_id` INT NOT NULL,
  `teil` INT NOT NULL DEFAULT 0,
  `incoming` INT NOT NULL DEFAULT 0,
  `outgoing` INT NOT NULL DEFAULT 0,
  `booked` INT NOT NULL DEFAULT 0,
  `ignored` INT NOT NULL DEFAULT 0,
  `offen` INT NOT NULL DEFAULT 0,
  `gesamt` INT NOT NULL DEFAULT 0,
  `letzte_buchung` DATETIME DEFAULT NULL,
  PRIMARY KEY (`import_id`, `teil`),
  FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE
);

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_lauf` AFTER INSERT ON `bank_imports` FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO `bank_import_zaehler` (`import_id`) VALUES (NEW.`id`);
END;

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_neu` AFTER INSERT ON `bank_import_transactions` FOR EACH ROW
BEGIN
  UPDATE `bank_import_zaehler` SET
    `incoming` = `incoming` + (CASE WHEN NEW.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END),
    `outgoing` = `outgoing` + (CASE WHEN NEW.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
    `booked` = `booked` + (CASE WHEN NEW.`bank_reiter` = 'booked' THEN 1 ELSE 0 END),
    `ignored` = `ignored` + (CASE WHEN NEW.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
    `offen` = `offen` + (CASE WHEN NEW.`status` IN ('new', 'matched') THEN 1 ELSE 0 END),
    `gesamt` = `gesamt` + 1,
    `letzte_buchung` = COALESCE((SELECT CASE WHEN `letzte_buchung` IS NULL OR b.`created_at` > `letzte_buchung`
                                  THEN b.`created_at` ELSE `letzte_buchung` END FROM `bookings` b
                                  WHERE b.`id` = NEW.`booking_id`), `letzte_buchung`)
  WHERE `import_id` = NEW.`import_id`;
END;

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_weg` AFTER DELETE ON `bank_import_transactions` FOR EACH ROW
BEGIN
  UPDATE `bank_import_zaehler` SET
    `incoming` = `incoming` - (CASE WHEN OLD.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END),
    `outgoing` = `outgoing` - (CASE WHEN OLD.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
    `booked` = `booked` - (CASE WHEN OLD.`bank_reiter` = 'booked' THEN 1 ELSE 0 END),
    `ignored` = `ignored` - (CASE WHEN OLD.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
    `offen` = `offen` - (CASE WHEN OLD.`status` IN ('new', 'matched') THEN 1 ELSE 0 END),
    `gesamt` = `gesamt` - 1
  WHERE `import_id` = OLD.`import_id`;
END;

CREATE TRIGGER IF NOT EXISTS `kh_bank_zaehler_aendern` AFTER UPDATE OF `status`, `match_type`, `amount`, `import_id`, `booking_id` ON `bank_import_transactions` FOR EACH ROW
BEGIN
  UPDATE `bank_import_zaehler` SET
    `incoming` = `incoming` - (CASE WHEN OLD.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END),
    `outgoing` = `outgoing` - (CASE WHEN OLD.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
    `booked` = `booked` - (CASE WHEN OLD.`bank_reiter` = 'booked' THEN 1 ELSE 0 END),
    `ignored` = `ignored` - (CASE WHEN OLD.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
    `offen` = `offen` - (CASE WHEN OLD.`status` IN ('new', 'matched') THEN 1 ELSE 0 END),
    `gesamt` = `gesamt` - 1
  WHERE `import_id` = OLD.`import_id`;
  UPDATE `bank_import_zaehler` SET
    `incoming` = `incoming` + (CASE WHEN NEW.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END),
    `outgoing` = `outgoing` + (CASE WHEN NEW.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END),
    `booked` = `booked` + (CASE WHEN NEW.`bank_reiter` = 'booked' THEN 1 ELSE 0 END),
    `ignored` = `ignored` + (CASE WHEN NEW.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END),
    `offen` = `offen` + (CASE WHEN NEW.`status` IN ('new', 'matched') THEN 1 ELSE 0 END),
    `gesamt` = `gesamt` + 1,
    `letzte_buchung` = COALESCE((SELECT CASE WHEN `letzte_buchung` IS NULL OR b.`created_at` > `letzte_buchung`
                                  THEN b.`created_at` ELSE `letzte_buchung` END FROM `bookings` b
                                  WHERE b.`id` = NEW.`booking_id`), `letzte_buchung`)
  WHERE `import_id` = NEW.`import_id`;
END;
