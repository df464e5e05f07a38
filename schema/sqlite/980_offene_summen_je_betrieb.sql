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
  `betrieb_id` INT NOT NULL,
  `slot` INTEGER NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `dunnable` INT NOT NULL DEFAULT 0,
  `dunnable_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
);

-- The supplier invoices still to pay (the menu's counter, the start page's
-- card): how many, what they come to in euros, and how many in a foreign
-- currency lack a rate, per business (and slot), kept by triggers with every
-- write of an invoice, where counting them read every open one.

CREATE TABLE IF NOT EXISTS `incoming_open_totals` (
  `betrieb_id` INT NOT NULL,
  `slot` INTEGER NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `open_cents` BIGINT NOT NULL DEFAULT 0,
  `unconverted` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
);

DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_ins`;
CREATE TRIGGER `kh_belegzahlen_summe_ins` AFTER INSERT ON `open_due_totals` FOR EACH ROW
BEGIN
  INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON CONFLICT (`betrieb_id`, `slot`) DO UPDATE SET `invoices` = `invoices` + excluded.`invoices`, `dunnable` = `dunnable` + excluded.`dunnable`, `dunnable_cents` = `dunnable_cents` + excluded.`dunnable_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_upd`;
CREATE TRIGGER `kh_belegzahlen_summe_upd` AFTER UPDATE ON `open_due_totals` FOR EACH ROW
BEGIN
  UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
  INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON CONFLICT (`betrieb_id`, `slot`) DO UPDATE SET `invoices` = `invoices` + excluded.`invoices`, `dunnable` = `dunnable` + excluded.`dunnable`, `dunnable_cents` = `dunnable_cents` + excluded.`dunnable_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_summe_del`;
CREATE TRIGGER `kh_belegzahlen_summe_del` AFTER DELETE ON `open_due_totals` FOR EACH ROW
BEGIN
  UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_ins`;
CREATE TRIGGER `kh_belegzahlen_eingang_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) SELECT NEW.`betrieb_id`, 0, 1, CAST(COALESCE(round((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0) AS INTEGER), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) WHERE (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004))
  ON CONFLICT (`betrieb_id`, `slot`) DO UPDATE SET `invoices` = `invoices` + 1, `open_cents` = `open_cents` + excluded.`open_cents`, `unconverted` = `unconverted` + excluded.`unconverted`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_upd`;
CREATE TRIGGER `kh_belegzahlen_eingang_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
WHEN OLD.`status` IS NOT NEW.`status` OR OLD.`total_gross` IS NOT NEW.`total_gross` OR OLD.`paid_amount` IS NOT NEW.`paid_amount` OR OLD.`currency` IS NOT NEW.`currency` OR OLD.`exchange_rate` IS NOT NEW.`exchange_rate` OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id` OR OLD.`id` IS NOT NEW.`id`
BEGIN
  UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - CAST(COALESCE(round((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0) AS INTEGER), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = 0 AND (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004));
  INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) SELECT NEW.`betrieb_id`, 0, 1, CAST(COALESCE(round((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0) AS INTEGER), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) WHERE (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004))
  ON CONFLICT (`betrieb_id`, `slot`) DO UPDATE SET `invoices` = `invoices` + 1, `open_cents` = `open_cents` + excluded.`open_cents`, `unconverted` = `unconverted` + excluded.`unconverted`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_eingang_del`;
CREATE TRIGGER `kh_belegzahlen_eingang_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - CAST(COALESCE(round((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0) AS INTEGER), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = 0 AND (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004));
END;

-- The credit notes of an invoice by kind first, the newest of a kind and
-- parent first: the lock on the range of an invoice's credit notes
-- (finance/geldtuer.cpp) then holds back credit notes alone. On the foreign
-- key's index the gap after its last entry took every new document without
-- a parent (in an installation without credit notes every new draft waited
-- for every payment under way); by kind alone, every new invoice without a
-- parent, which came last in its kind, just before the credit notes.
CREATE INDEX IF NOT EXISTS `idx_documents_gutschrift_zu` ON `documents` (`document_type`, `parent_document_id`, `id` DESC);
