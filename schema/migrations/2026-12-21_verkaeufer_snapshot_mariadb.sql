-- The seller's data of a final document as at finalisation, for databases
-- installed before, frozen like the customer's snapshot.
-- guard: SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name = 'kh_verkaeufer_snapshot_upd'
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `seller_snapshot` LONGTEXT DEFAULT NULL AFTER `billing_snapshot`;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_verkaeufer_snapshot_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`is_locked` = 1 AND NOT (OLD.`seller_snapshot` <=> NEW.`seller_snapshot`) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift';
  END IF;
END//

DELIMITER ;
