-- ---------------------------------------------------------------------------
-- The open invoices due before a day per business, and the open supplier
-- invoices, kept.
-- ---------------------------------------------------------------------------
-- A figure of the invoices due before a day (the start page's overdue count,
-- the menu's count of due dunnings, the dunning figures) is the business's
-- kept total less the kept days from that day on: those not yet due and the
-- few before them, where adding up the days before it read a row per day
-- (and slot) since the oldest open invoice. The triggers on
-- `open_due_totals` keep the total per business and slot, so that the
-- writers of a day spread over the slots as they do there.

CREATE TABLE IF NOT EXISTS `open_due_sums` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `dunnable` INT NOT NULL DEFAULT 0,
  `dunnable_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The supplier invoices still to pay (the menu's counter, the start page's
-- card): how many, what they come to in euros, and how many in a foreign
-- currency lack a rate, per business (and slot), kept by triggers with every
-- write of an invoice, where counting them read every open one.

CREATE TABLE IF NOT EXISTS `incoming_open_totals` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `open_cents` BIGINT NOT NULL DEFAULT 0,
  `unconverted` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_ins`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_upd`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_del`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_ins`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_upd`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_del`;

-- The bodies hold ";": they end at "//".

DELIMITER //

CREATE TRIGGER `kh_belegzahlen_summe_ins` AFTER INSERT ON `open_due_totals` FOR EACH ROW
BEGIN
  INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
END//

CREATE TRIGGER `kh_belegzahlen_summe_upd` AFTER UPDATE ON `open_due_totals` FOR EACH ROW
BEGIN
  IF OLD.`betrieb_id` = NEW.`betrieb_id` AND OLD.`slot` = NEW.`slot` THEN
    INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices` - OLD.`invoices`, NEW.`dunnable` - OLD.`dunnable`, NEW.`dunnable_cents` - OLD.`dunnable_cents`)
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  ELSE
    UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
    INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_summe_del` AFTER DELETE ON `open_due_totals` FOR EACH ROW
BEGIN
  UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
END//

CREATE TRIGGER `kh_belegzahlen_eingang_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004)) THEN
    INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) VALUES (NEW.`betrieb_id`, NEW.`id` % 32, 1, COALESCE(ROUND((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)))
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `open_cents` = `open_cents` + VALUES(`open_cents`), `unconverted` = `unconverted` + VALUES(`unconverted`);
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_eingang_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) OR NOT (OLD.`currency` <=> NEW.`currency`) OR NOT (OLD.`exchange_rate` <=> NEW.`exchange_rate`) OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`id` <=> NEW.`id`) THEN
    IF (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004)) THEN
      UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - COALESCE(ROUND((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`id` % 32;
    END IF;
    IF (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004)) THEN
      INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) VALUES (NEW.`betrieb_id`, NEW.`id` % 32, 1, COALESCE(ROUND((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)))
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `open_cents` = `open_cents` + VALUES(`open_cents`), `unconverted` = `unconverted` + VALUES(`unconverted`);
    END IF;
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_eingang_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004)) THEN
    UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - COALESCE(ROUND((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`id` % 32;
  END IF;
END//

DELIMITER ;

-- The credit notes of an invoice by kind first, the newest of a kind and
-- parent first: the lock on the range of an invoice's credit notes
-- (finance/geldtuer.cpp) then holds back credit notes alone. On the foreign
-- key's index the gap after its last entry took every new document without
-- a parent (in an installation without credit notes every new draft waited
-- for every payment under way); by kind alone, every new invoice without a
-- parent, which came last in its kind, just before the credit notes.
CREATE INDEX IF NOT EXISTS `idx_documents_gutschrift_zu` ON `documents` (`document_type`, `parent_document_id`, `id` DESC);
