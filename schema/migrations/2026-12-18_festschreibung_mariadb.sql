-- Databases installed before the install script carried them get the
-- triggers that keep booked entries and final documents as they were booked
-- (see the install script's 950_festschreibung.sql); a new installation has
-- them from the start.
-- guard: SELECT COUNT(*) >= 8 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_festschreibung\_%'
-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_bookings_del` BEFORE DELETE ON `bookings` FOR EACH ROW
  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Buchungen werden nicht gelöscht (GoBD) - Korrektur über Storno'//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
BEGIN
  IF NOT (OLD.`amount` <=> NEW.`amount`)
    OR NOT (OLD.`booking_number` <=> NEW.`booking_number`)
    OR NOT (OLD.`source_type` <=> NEW.`source_type`)
    OR NOT (OLD.`source_id` <=> NEW.`source_id`)
    OR NOT (OLD.`is_storno` <=> NEW.`is_storno`)
    OR (COALESCE(OLD.`cancel_booking_id`, 0) <> 0 AND NOT (OLD.`cancel_booking_id` <=> NEW.`cancel_booking_id`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Betrag, Nummer, Herkunft und Storno-Kennzeichen einer Buchung werden nicht geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_corrections_del` BEFORE DELETE ON `booking_corrections` FOR EACH ROW
  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Das Korrekturprotokoll wird nicht geändert (GoBD)'//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_corrections_upd` BEFORE UPDATE ON `booking_corrections` FOR EACH ROW
  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Das Korrekturprotokoll wird nicht geändert (GoBD)'//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_documents_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`is_locked` = 1 AND (NOT (OLD.`document_number` <=> NEW.`document_number`)
    OR NOT (OLD.`document_date` <=> NEW.`document_date`)
    OR NOT (OLD.`subtotal_net` <=> NEW.`subtotal_net`)
    OR NOT (OLD.`discount_total` <=> NEW.`discount_total`)
    OR NOT (OLD.`tax_total` <=> NEW.`tax_total`)
    OR NOT (OLD.`total_gross` <=> NEW.`total_gross`)
    OR NOT (OLD.`customer_snapshot` <=> NEW.`customer_snapshot`)
    OR NOT (OLD.`billing_snapshot` <=> NEW.`billing_snapshot`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_documents_del` BEFORE DELETE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`is_locked` = 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein festgeschriebener Beleg wird nicht gelöscht (GoBD) - Korrektur über Storno oder Gutschrift';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_items_upd` BEFORE UPDATE ON `document_items` FOR EACH ROW
BEGIN
  IF (SELECT `is_locked` FROM `documents` WHERE `id` = OLD.`document_id`) = 1 AND (NOT (OLD.`document_id` <=> NEW.`document_id`)
    OR NOT (OLD.`item_type` <=> NEW.`item_type`)
    OR NOT (OLD.`name` <=> NEW.`name`)
    OR NOT (OLD.`description` <=> NEW.`description`)
    OR NOT (OLD.`quantity` <=> NEW.`quantity`)
    OR NOT (OLD.`unit_code` <=> NEW.`unit_code`)
    OR NOT (OLD.`unit_price_net` <=> NEW.`unit_price_net`)
    OR NOT (OLD.`unit_price_gross` <=> NEW.`unit_price_gross`)
    OR NOT (OLD.`discount_pct` <=> NEW.`discount_pct`)
    OR NOT (OLD.`discount_amount` <=> NEW.`discount_amount`)
    OR NOT (OLD.`tax_rate` <=> NEW.`tax_rate`)
    OR NOT (OLD.`tax_category` <=> NEW.`tax_category`)
    OR NOT (OLD.`line_net` <=> NEW.`line_net`)
    OR NOT (OLD.`line_tax` <=> NEW.`line_tax`)
    OR NOT (OLD.`line_gross` <=> NEW.`line_gross`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen eines festgeschriebenen Belegs werden nicht geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_festschreibung_items_del` BEFORE DELETE ON `document_items` FOR EACH ROW
BEGIN
  IF (SELECT `is_locked` FROM `documents` WHERE `id` = OLD.`document_id`) = 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen eines festgeschriebenen Belegs werden nicht geändert (GoBD)';
  END IF;
END//

DELIMITER ;
