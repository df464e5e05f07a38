-- ---------------------------------------------------------------------------
-- Local time for the SumUp import runs and transactions (see
-- 920_ortszeit.sql).
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_sumup_imports_ortszeit_ins` AFTER INSERT ON `sumup_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `sumup_imports` SET `imported_at` = datetime(NEW.`imported_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sumup_imports_ortszeit_upd` AFTER UPDATE ON `sumup_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
BEGIN
  UPDATE `sumup_imports` SET `imported_at` = datetime(NEW.`imported_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sumup_transactions_ortszeit_ins` AFTER INSERT ON `sumup_transactions` FOR EACH ROW
WHEN (NEW.`tx_date` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `sumup_transactions` SET `tx_date` = datetime(NEW.`tx_date`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sumup_transactions_ortszeit_upd` AFTER UPDATE ON `sumup_transactions` FOR EACH ROW
WHEN (NEW.`tx_date` = CURRENT_TIMESTAMP AND NEW.`tx_date` IS NOT OLD.`tx_date`)
BEGIN
  UPDATE `sumup_transactions` SET `tx_date` = datetime(NEW.`tx_date`, 'localtime') WHERE rowid = NEW.rowid;
END;
