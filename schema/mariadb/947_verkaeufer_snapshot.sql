-- ---------------------------------------------------------------------------
-- The seller's data of a final document as at its finalisation (name,
-- address, VAT ID, tax number, bank details, contact line, letter texts) as
-- JSON: a file made later still shows the business as it was.
-- ---------------------------------------------------------------------------
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `seller_snapshot` LONGTEXT DEFAULT NULL AFTER `billing_snapshot`;

-- Frozen like the customer's snapshot: a final document keeps its seller.
-- The body ends at "//" (see 950_festschreibung.sql).
DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_verkaeufer_snapshot_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`is_locked` = 1 AND NOT (OLD.`seller_snapshot` <=> NEW.`seller_snapshot`) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift';
  END IF;
END//

DELIMITER ;
