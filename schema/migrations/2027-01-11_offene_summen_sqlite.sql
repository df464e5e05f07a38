-- Databases installed before keep what their open documents come to
-- beside the documents' counts (see the install script's
-- 972_offene_summen.sql), and the indexes by which a document's credit
-- notes and the open documents are found and counted.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM pragma_table_info('document_totals') WHERE name = 'open_cents'
ALTER TABLE `document_totals` ADD COLUMN `open_documents` INTEGER NOT NULL DEFAULT 0;
ALTER TABLE `document_totals` ADD COLUMN `open_cents` INTEGER NOT NULL DEFAULT 0;
-- schritt: trigger
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name IN ('kh_belegzahlen_ins', 'kh_belegzahlen_upd', 'kh_belegzahlen_del') AND sql LIKE '%open_cents%'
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

-- What each group's documents stand open for, from the documents.
UPDATE `document_totals` SET `open_documents` = 0, `open_cents` = 0;
INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
  `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32, 0, 0, 0, 0,
  SUM(CAST(round((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) <> 0), SUM(CAST(round((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER))
FROM `documents` d GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32
ON CONFLICT (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`) DO UPDATE SET
  `open_documents` = excluded.`open_documents`, `open_cents` = excluded.`open_cents`;
-- schritt: index_gutschriften
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_parent'
CREATE INDEX IF NOT EXISTS `idx_documents_parent` ON `documents` (`parent_document_id`, `document_type`, `is_locked`);
-- schritt: index_eingang
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_in_offen_betrag'
CREATE INDEX IF NOT EXISTS `idx_in_offen_betrag` ON `incoming_invoices` (`status`, `open_amount`, `betrieb_id`);
-- schritt: index_faellig
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_faellig_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_faellig_offen` ON `documents` (`document_type`, `is_locked`, `due_date`);
-- schritt: index_mahnstand
-- guard: SELECT COUNT(*) FROM pragma_index_info('idx_documents_mahnstand') WHERE name = 'open_amount'
DROP INDEX IF EXISTS `idx_documents_mahnstand`;
CREATE INDEX `idx_documents_mahnstand` ON `documents` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`, `open_amount`);
-- schritt: index_bankkonto
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_booking_bankkonto'
CREATE INDEX IF NOT EXISTS `idx_booking_bankkonto` ON `bookings` (`bank_account_id`);
-- schritt: index_neueste
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_neueste'
CREATE INDEX IF NOT EXISTS `idx_documents_neueste` ON `documents` (`betrieb_id`, `document_type`, `is_locked`);
-- schritt: index_bankzeilen
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_shop_orders_extern'
CREATE INDEX IF NOT EXISTS `idx_documents_art_offen` ON `documents` (`document_type`, `open_amount`, `is_locked`, `betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_skonto` ON `documents` (`document_type`, `skonto_pct`, `is_locked`);
CREATE INDEX IF NOT EXISTS `idx_documents_referenz` ON `documents` (`reference`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_nummer` ON `shop_orders` (`external_number`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_extern` ON `shop_orders` (`external_id`);
-- schritt: index_anschrift
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_rechnungsanschrift'
CREATE INDEX IF NOT EXISTS `idx_documents_rechnungsanschrift` ON `documents` (`billing_address_id`);
-- schritt: faelligkeiten
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name IN ('kh_belegzahlen_faellig_ins', 'kh_belegzahlen_faellig_upd', 'kh_belegzahlen_faellig_del')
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
  SELECT NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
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
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32 AND OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL;
  INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
  SELECT NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL
  ON CONFLICT (`betrieb_id`, `due_date`, `slot`) DO UPDATE SET `invoices` = `invoices` + 1,
    `dunnable` = `dunnable` + excluded.`dunnable`, `dunnable_cents` = `dunnable_cents` + excluded.`dunnable_cents`;
END;

DROP TRIGGER IF EXISTS `kh_belegzahlen_faellig_del`;
CREATE TRIGGER `kh_belegzahlen_faellig_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
    `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32 AND OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL;
END;
-- Filled from the documents already written.
DELETE FROM `open_due_totals`;
INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
SELECT d.`betrieb_id`, d.`due_date`, d.`id` % 32, COUNT(*), SUM((d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004)), SUM(CASE WHEN (d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END)
FROM `documents` d WHERE d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND d.`due_date` IS NOT NULL GROUP BY d.`betrieb_id`, d.`due_date`, d.`id` % 32;
