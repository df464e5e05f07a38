-- The open invoices by due date are kept in one row per business and day
-- (slot 0) instead of 32: SQLite has one writer, and the slots made as
-- many rows as there are open invoices, which every sum read (see the
-- install script's 972_offene_summen.sql).
-- schritt: trigger_ein_platz
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name IN ('kh_belegzahlen_faellig_ins', 'kh_belegzahlen_faellig_upd', 'kh_belegzahlen_faellig_del') AND sql NOT LIKE '%\% 32%' ESCAPE '\'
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
-- schritt: faellig_ein_platz
-- guard: SELECT COUNT(*) = 0 FROM `open_due_totals` WHERE `slot` <> 0
-- Filled from the documents already written.
DELETE FROM `open_due_totals`;
INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
SELECT d.`betrieb_id`, d.`due_date`, 0, COUNT(*), SUM((d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004)), SUM(CASE WHEN (d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN CAST(round((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) AS INTEGER) ELSE 0 END)
FROM `documents` d WHERE d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND d.`due_date` IS NOT NULL GROUP BY d.`betrieb_id`, d.`due_date`;
