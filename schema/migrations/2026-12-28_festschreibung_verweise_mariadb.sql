-- Databases installed before the install script carried them get the
-- triggers that keep what a booking points to (see the install script's
-- 955_festschreibung_verweise.sql); a new installation has them from the start.
-- guard: SELECT COUNT(*) >= 5 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_verweisschutz\_%'
-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_verweisschutz_bank_tx_del` BEFORE DELETE ON `bank_import_transactions` FOR EACH ROW
BEGIN
  IF COALESCE(OLD.`booking_id`, 0) <> 0
    AND NOT (OLD.`status` = 'ignored' AND OLD.`match_type` <=> 'possible_duplicate')
    AND EXISTS (SELECT 1 FROM `bookings` WHERE `id` = OLD.`booking_id`) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine gebuchte Kontoauszugszeile wird nicht gelöscht (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_verweisschutz_incoming_del` BEFORE DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF OLD.`status` IN ('booked', 'paid') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine gebuchte Eingangsrechnung wird nicht gelöscht (GoBD) - Korrektur über Storno';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_verweisschutz_assets_del` BEFORE DELETE ON `assets` FOR EACH ROW
BEGIN
  IF COALESCE(OLD.`acquisition_booking_id`, 0) <> 0
    OR EXISTS (SELECT 1 FROM `asset_depreciations` WHERE `asset_id` = OLD.`id` AND `booking_id` IS NOT NULL) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine Anlage mit Buchungen wird nicht gelöscht (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_verweisschutz_afa_del` BEFORE DELETE ON `asset_depreciations` FOR EACH ROW
BEGIN
  IF OLD.`booking_id` IS NOT NULL THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine gebuchte AfA wird nicht gelöscht (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_verweisschutz_vat_returns_del` BEFORE DELETE ON `vat_returns` FOR EACH ROW
BEGIN
  IF OLD.`status` = 'submitted' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine übermittelte Umsatzsteuer-Voranmeldung wird nicht gelöscht (GoBD)';
  END IF;
END//

DELIMITER ;
