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

ALTER TABLE `document_totals` ADD COLUMN `open_documents` INT NOT NULL DEFAULT 0, ADD COLUMN `open_cents` BIGINT NOT NULL DEFAULT 0;

-- The bodies hold ";": they end at "//".

DROP TRIGGER IF EXISTS `kh_belegzahlen_ins`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_upd`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_del`;

DELIMITER //

CREATE TRIGGER `kh_belegzahlen_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100),
    ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) <> 0, ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100))
  ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
    `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`),
    `open_documents` = `open_documents` + VALUES(`open_documents`), `open_cents` = `open_cents` + VALUES(`open_cents`);
END//

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals, what it stands open for) takes it off its
-- old group and puts it on its new one.
CREATE TRIGGER `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`document_type` <=> NEW.`document_type`)
    OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`is_locked` <=> NEW.`is_locked`)
    OR NOT (OLD.`is_provisional` <=> NEW.`is_provisional`)
    OR NOT (OLD.`subtotal_net` <=> NEW.`subtotal_net`) OR NOT (OLD.`tax_total` <=> NEW.`tax_total`)
    OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`id` <=> NEW.`id`)
    OR NOT (OLD.`open_amount` <=> NEW.`open_amount`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) THEN
    UPDATE `document_totals` SET `documents` = `documents` - 1,
      `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
      `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
      `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100),
      `open_documents` = `open_documents` - (ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) <> 0), `open_cents` = `open_cents` - ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100)
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
      AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
    INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
      `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
      ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100),
      ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) <> 0, ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100))
    ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
      `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`),
      `open_documents` = `open_documents` + VALUES(`open_documents`), `open_cents` = `open_cents` + VALUES(`open_cents`);
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
    `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
    `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100),
    `open_documents` = `open_documents` - (ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) <> 0), `open_cents` = `open_cents` - ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END//

DELIMITER ;

-- A credit note is found from the invoice it corrects by the index of its
-- foreign key (`fk_documents_parent`).
-- The booked supplier invoices that stand open, counted and summed from the
-- index alone.
CREATE INDEX `idx_in_offen_betrag` ON `incoming_invoices` (`status`, `open_amount`, `betrieb_id`);
-- The open invoices in the order of their due date, read from the index in
-- that order for a page of open items.
CREATE INDEX `idx_documents_faellig_offen` ON `documents` (`document_type`, `is_locked`, `due_date`);
-- The overdue invoices of a business with their kept open amount (the
-- dunning figures, the menu's dunning counter) from the index alone.
ALTER TABLE `documents` DROP INDEX `idx_documents_mahnstand`, ADD INDEX `idx_documents_mahnstand` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`, `open_amount`);
-- The newest final documents of a business by kind, in the order of their
-- id (the start page's list).
CREATE INDEX `idx_documents_neueste` ON `documents` (`betrieb_id`, `document_type`, `is_locked`);
-- The open invoices a bank line may pay, found by what it names: the
-- stated amount of one without a kept figure, the customer's reference, the
-- shop order's number (the amount after the cash discount: see
-- 989_skonto_rest.sql).
CREATE INDEX `idx_documents_art_offen` ON `documents` (`document_type`, `open_amount`, `is_locked`, `betrieb_id`);
CREATE INDEX `idx_documents_referenz` ON `documents` (`reference`);
CREATE INDEX `idx_shop_orders_nummer` ON `shop_orders` (`external_number`);
CREATE INDEX `idx_shop_orders_extern` ON `shop_orders` (`external_id`);

-- ---------------------------------------------------------------------------
-- The open invoices by due date, kept.
-- ---------------------------------------------------------------------------
-- How many finalised invoices stand open per business and due date, and how
-- many of them can be dunned (with a customer and an amount still open) and
-- for how much: the overdue count of the start page, the menu's count of
-- due dunnings and the dunning figures add up the days before a limit (a
-- few thousand rows over ten years) instead of reading every overdue
-- invoice. The triggers keep them with every write of a document, spread
-- over 32 slots as the documents' groups are.

CREATE TABLE IF NOT EXISTS `open_due_totals` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `due_date` DATE NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `dunnable` INT NOT NULL DEFAULT 0,
  `dunnable_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `due_date`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_ins`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_upd`;
DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_del`;

DELIMITER //

CREATE TRIGGER `kh_belegzahlen_faellig_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  IF NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL THEN
    INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `dunnable` = `dunnable` + VALUES(`dunnable`),
      `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_faellig_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (OLD.`document_type` <=> NEW.`document_type`) OR NOT (OLD.`is_locked` <=> NEW.`is_locked`) OR NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`due_date` <=> NEW.`due_date`) OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`customer_id` <=> NEW.`customer_id`) OR NOT (OLD.`open_amount` <=> NEW.`open_amount`) OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) OR NOT (OLD.`id` <=> NEW.`id`) THEN
    IF OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL THEN
      UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
        `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END
      WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32;
    END IF;
    IF NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL THEN
      INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
      VALUES (NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END)
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `dunnable` = `dunnable` + VALUES(`dunnable`),
        `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
    END IF;
  END IF;
END//

CREATE TRIGGER `kh_belegzahlen_faellig_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL THEN
    UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
      `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32;
  END IF;
END//

DELIMITER ;
