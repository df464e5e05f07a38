-- ---------------------------------------------------------------------------
-- What the open documents come to, kept beside their counts.
-- ---------------------------------------------------------------------------
-- The kept groups of the documents (608_belegzahlen.sql) also hold how many
-- of their documents stand open and for how much, by the figure every list
-- reads (the kept open amount, or the stated one of a document the ledger
-- holds no receivable for): the counts and totals over all open items, on
-- the start page and above the open items, then read a few hundred rows
-- instead of every open document. The triggers take the figure's columns
-- too, so that every write of them moves the group.

ALTER TABLE `document_totals` ADD COLUMN `open_documents` INTEGER NOT NULL DEFAULT 0;
ALTER TABLE `document_totals` ADD COLUMN `open_cents` INTEGER NOT NULL DEFAULT 0;

DROP TRIGGER IF EXISTS `kh_belegzahlen_ins`;
CREATE TRIGGER `kh_belegzahlen_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    CAST(round(NEW.`subtotal_net` * 100) AS INTEGER), CAST(round(NEW.`tax_total` * 100) AS INTEGER),
    CAST(round(NEW.`total_gross` * 100) AS INTEGER), CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) <> 0, CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER))
  ON CONFLICT (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`) DO UPDATE SET
    `documents` = `documents` + 1, `net_cents` = `net_cents` + excluded.`net_cents`,
    `tax_cents` = `tax_cents` + excluded.`tax_cents`, `gross_cents` = `gross_cents` + excluded.`gross_cents`,
    `open_documents` = `open_documents` + excluded.`open_documents`, `open_cents` = `open_cents` + excluded.`open_cents`;
END;

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals, what it stands open for) takes it off its
-- old group and puts it on its new one.
DROP TRIGGER IF EXISTS `kh_belegzahlen_upd`;
CREATE TRIGGER `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`status` IS NOT NEW.`status` OR OLD.`document_type` IS NOT NEW.`document_type`
  OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id` OR OLD.`is_locked` IS NOT NEW.`is_locked`
  OR OLD.`is_provisional` IS NOT NEW.`is_provisional`
  OR OLD.`subtotal_net` IS NOT NEW.`subtotal_net` OR OLD.`tax_total` IS NOT NEW.`tax_total`
  OR OLD.`total_gross` IS NOT NEW.`total_gross` OR OLD.`id` IS NOT NEW.`id`
  OR OLD.`open_amount` IS NOT NEW.`open_amount` OR OLD.`paid_amount` IS NOT NEW.`paid_amount`
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - CAST(round(OLD.`subtotal_net` * 100) AS INTEGER),
    `tax_cents` = `tax_cents` - CAST(round(OLD.`tax_total` * 100) AS INTEGER),
    `gross_cents` = `gross_cents` - CAST(round(OLD.`total_gross` * 100) AS INTEGER),
    `open_documents` = `open_documents` - (CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) <> 0), `open_cents` = `open_cents` - CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    CAST(round(NEW.`subtotal_net` * 100) AS INTEGER), CAST(round(NEW.`tax_total` * 100) AS INTEGER),
    CAST(round(NEW.`total_gross` * 100) AS INTEGER), CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) <> 0, CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER))
  ON CONFLICT (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`) DO UPDATE SET
    `documents` = `documents` + 1, `net_cents` = `net_cents` + excluded.`net_cents`,
    `tax_cents` = `tax_cents` + excluded.`tax_cents`, `gross_cents` = `gross_cents` + excluded.`gross_cents`,
    `open_documents` = `open_documents` + excluded.`open_documents`, `open_cents` = `open_cents` + excluded.`open_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_del`;
CREATE TRIGGER `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - CAST(round(OLD.`subtotal_net` * 100) AS INTEGER),
    `tax_cents` = `tax_cents` - CAST(round(OLD.`tax_total` * 100) AS INTEGER),
    `gross_cents` = `gross_cents` - CAST(round(OLD.`total_gross` * 100) AS INTEGER),
    `open_documents` = `open_documents` - (CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) <> 0), `open_cents` = `open_cents` - CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END;

-- A credit note is found from the invoice it corrects: the reader of an
-- invoice's open amount asks for its credit notes in every posting's commit.
CREATE INDEX IF NOT EXISTS `idx_documents_parent` ON `documents` (`parent_document_id`, `document_type`, `is_locked`);
-- The booked supplier invoices that stand open, counted and summed from the
-- index alone.
CREATE INDEX IF NOT EXISTS `idx_in_offen_betrag` ON `incoming_invoices` (`status`, `open_amount`, `betrieb_id`);
-- The open invoices in the order of their due date, read from the index in
-- that order for a page of open items.
CREATE INDEX IF NOT EXISTS `idx_documents_faellig_offen` ON `documents` (`document_type`, `is_locked`, `due_date`);
-- The overdue invoices of a business with their kept open amount (the
-- dunning figures, the menu's dunning counter) from the index alone.
DROP INDEX IF EXISTS `idx_documents_mahnstand`;
CREATE INDEX `idx_documents_mahnstand` ON `documents` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`, `open_amount`);
-- The postings of a bank account that miss its ledger account (the bank
-- accounts' list names them) are found by the account (MariaDB by the
-- index of its foreign key).
CREATE INDEX IF NOT EXISTS `idx_booking_bankkonto` ON `bookings` (`bank_account_id`);
-- The newest final documents of a business by kind, in the order of their
-- id (the start page's list).
CREATE INDEX IF NOT EXISTS `idx_documents_neueste` ON `documents` (`betrieb_id`, `document_type`, `is_locked`);
-- The open invoices a bank line may pay, found by what it names: the
-- stated amount of one without a kept figure, the customer's reference, the
-- shop order's number (the amount after the cash discount: see
-- 989_skonto_rest.sql).
CREATE INDEX IF NOT EXISTS `idx_documents_art_offen` ON `documents` (`document_type`, `open_amount`, `is_locked`, `betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_referenz` ON `documents` (`reference`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_nummer` ON `shop_orders` (`external_number`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_extern` ON `shop_orders` (`external_id`);
-- The documents of a billing address (the search of open invoices by the
-- recipient's name; MariaDB by the index of its foreign key).
CREATE INDEX IF NOT EXISTS `idx_documents_rechnungsanschrift` ON `documents` (`billing_address_id`);

-- ---------------------------------------------------------------------------
-- The open invoices by due date, kept.
-- ---------------------------------------------------------------------------
-- How many finalised invoices stand open per business and due date, and how
-- many of them can be dunned (with a customer and an amount still open) and
-- for how much: the overdue count of the start page, the menu's count of
-- due dunnings and the dunning figures add up the days before a limit (a
-- few thousand rows over ten years) instead of reading every overdue
-- invoice. The triggers keep them with every write of a document. SQLite
-- has one writer, so one row per day serves (slot 0): the 32 slots that
-- spread MariaDB's writers over rows would make as many rows as there are
-- open invoices, and every sum would read them all.

CREATE TABLE IF NOT EXISTS `open_due_totals` (
  `betrieb_id` INT NOT NULL,
  `due_date` DATE NOT NULL,
  `slot` INTEGER NOT NULL,
  `invoices` INTEGER NOT NULL DEFAULT 0,
  `dunnable` INTEGER NOT NULL DEFAULT 0,
  `dunnable_cents` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `due_date`, `slot`)
) WITHOUT ROWID;

DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_ins`;
CREATE TRIGGER `kh_belegzahlen_faellig_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
  SELECT NEW.`betrieb_id`, NEW.`due_date`, 0, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL
  ON CONFLICT (`betrieb_id`, `due_date`, `slot`) DO UPDATE SET `invoices` = `invoices` + 1,
    `dunnable` = `dunnable` + excluded.`dunnable`, `dunnable_cents` = `dunnable_cents` + excluded.`dunnable_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_upd`;
CREATE TRIGGER `kh_belegzahlen_faellig_upd` AFTER UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`document_type` IS NOT NEW.`document_type` OR OLD.`is_locked` IS NOT NEW.`is_locked` OR OLD.`status` IS NOT NEW.`status` OR OLD.`due_date` IS NOT NEW.`due_date` OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id` OR OLD.`customer_id` IS NOT NEW.`customer_id` OR OLD.`open_amount` IS NOT NEW.`open_amount` OR OLD.`total_gross` IS NOT NEW.`total_gross` OR OLD.`paid_amount` IS NOT NEW.`paid_amount` OR OLD.`id` IS NOT NEW.`id`
BEGIN
  UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
    `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = 0 AND OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL;
  INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
  SELECT NEW.`betrieb_id`, NEW.`due_date`, 0, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL
  ON CONFLICT (`betrieb_id`, `due_date`, `slot`) DO UPDATE SET `invoices` = `invoices` + 1,
    `dunnable` = `dunnable` + excluded.`dunnable`, `dunnable_cents` = `dunnable_cents` + excluded.`dunnable_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_del`;
CREATE TRIGGER `kh_belegzahlen_faellig_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
    `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = 0 AND OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL;
END;
