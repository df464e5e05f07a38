-- ---------------------------------------------------------------------------
-- The seller's data of a final document as at its finalisation (name,
-- address, VAT ID, tax number, bank details, contact line, letter texts) as
-- JSON: a file made later still shows the business as it was.
-- ---------------------------------------------------------------------------
ALTER TABLE `documents` ADD COLUMN `seller_snapshot` TEXT DEFAULT NULL;

-- Frozen like the customer's snapshot: a final document keeps its seller.
CREATE TRIGGER IF NOT EXISTS `kh_verkaeufer_snapshot_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`is_locked` = 1 AND OLD.`seller_snapshot` IS NOT NEW.`seller_snapshot`
BEGIN
  SELECT RAISE(ABORT, 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift');
END;
