-- ---------------------------------------------------------------------------
-- What is booked stays as it was booked (GoBD). The database itself refuses
-- to delete ledger rows and the correction log, to rewrite a booking's
-- amount, number, origin, reversal flag or a reversal link once set, and to
-- change or delete what a final (locked) document says: its number, date,
-- totals, customer and address snapshots and its lines. The program corrects
-- through reversals, the correction log and credit notes and never needs
-- more; these triggers stop everything else, also a hand-written statement.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_bookings_del` BEFORE DELETE ON `bookings` FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'Buchungen werden nicht gelöscht (GoBD) - Korrektur über Storno');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`amount` IS NOT NEW.`amount`
  OR OLD.`booking_number` IS NOT NEW.`booking_number`
  OR OLD.`source_type` IS NOT NEW.`source_type`
  OR OLD.`source_id` IS NOT NEW.`source_id`
  OR OLD.`is_storno` IS NOT NEW.`is_storno`
  OR (COALESCE(OLD.`cancel_booking_id`, 0) <> 0 AND OLD.`cancel_booking_id` IS NOT NEW.`cancel_booking_id`)
BEGIN
  SELECT RAISE(ABORT, 'Betrag, Nummer, Herkunft und Storno-Kennzeichen einer Buchung werden nicht geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_corrections_del` BEFORE DELETE ON `booking_corrections` FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'Das Korrekturprotokoll wird nicht geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_corrections_upd` BEFORE UPDATE ON `booking_corrections` FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'Das Korrekturprotokoll wird nicht geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_documents_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`is_locked` = 1 AND (OLD.`document_number` IS NOT NEW.`document_number`
  OR OLD.`document_date` IS NOT NEW.`document_date`
  OR OLD.`subtotal_net` IS NOT NEW.`subtotal_net`
  OR OLD.`discount_total` IS NOT NEW.`discount_total`
  OR OLD.`tax_total` IS NOT NEW.`tax_total`
  OR OLD.`total_gross` IS NOT NEW.`total_gross`
  OR OLD.`customer_snapshot` IS NOT NEW.`customer_snapshot`
  OR OLD.`billing_snapshot` IS NOT NEW.`billing_snapshot`)
BEGIN
  SELECT RAISE(ABORT, 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_documents_del` BEFORE DELETE ON `documents` FOR EACH ROW
WHEN OLD.`is_locked` = 1
BEGIN
  SELECT RAISE(ABORT, 'Ein festgeschriebener Beleg wird nicht gelöscht (GoBD) - Korrektur über Storno oder Gutschrift');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_items_upd` BEFORE UPDATE ON `document_items` FOR EACH ROW
WHEN (SELECT `is_locked` FROM `documents` WHERE `id` = OLD.`document_id`) = 1 AND (OLD.`document_id` IS NOT NEW.`document_id`
  OR OLD.`item_type` IS NOT NEW.`item_type`
  OR OLD.`name` IS NOT NEW.`name`
  OR OLD.`description` IS NOT NEW.`description`
  OR OLD.`quantity` IS NOT NEW.`quantity`
  OR OLD.`unit_code` IS NOT NEW.`unit_code`
  OR OLD.`unit_price_net` IS NOT NEW.`unit_price_net`
  OR OLD.`unit_price_gross` IS NOT NEW.`unit_price_gross`
  OR OLD.`discount_pct` IS NOT NEW.`discount_pct`
  OR OLD.`discount_amount` IS NOT NEW.`discount_amount`
  OR OLD.`tax_rate` IS NOT NEW.`tax_rate`
  OR OLD.`tax_category` IS NOT NEW.`tax_category`
  OR OLD.`line_net` IS NOT NEW.`line_net`
  OR OLD.`line_tax` IS NOT NEW.`line_tax`
  OR OLD.`line_gross` IS NOT NEW.`line_gross`)
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen eines festgeschriebenen Belegs werden nicht geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_items_del` BEFORE DELETE ON `document_items` FOR EACH ROW
WHEN (SELECT `is_locked` FROM `documents` WHERE `id` = OLD.`document_id`) = 1
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen eines festgeschriebenen Belegs werden nicht geändert (GoBD)');
END;
