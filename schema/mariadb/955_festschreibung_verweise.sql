-- ---------------------------------------------------------------------------
-- What a booking points to stays as long as the booking does (GoBD): a
-- statement line linked to a booking, an incoming invoice that is booked or
-- paid, an asset with its acquisition or depreciation postings (and those
-- depreciation rows) and a VAT return that was submitted are not deleted.
-- The program never deletes them; these triggers also stop a hand-written
-- statement. An ignored line that only points to the booking of the line it
-- duplicates may still go.
-- ---------------------------------------------------------------------------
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
