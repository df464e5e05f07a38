-- The seller's data of a final document as at finalisation, for databases
-- installed before, frozen like the customer's snapshot.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'kh_verkaeufer_snapshot_upd'
ALTER TABLE `documents` ADD COLUMN `seller_snapshot` TEXT DEFAULT NULL;

CREATE TRIGGER IF NOT EXISTS `kh_verkaeufer_snapshot_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`is_locked` = 1 AND OLD.`seller_snapshot` IS NOT NEW.`seller_snapshot`
BEGIN
  SELECT RAISE(ABORT, 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift');
END;
