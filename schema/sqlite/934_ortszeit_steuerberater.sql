-- ---------------------------------------------------------------------------
-- Local time for the receipt-transfer profiles and their log (see
-- 920_ortszeit.sql): a date-time column set from CURRENT_TIMESTAMP is
-- rewritten into local time after insert and after update.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfers_ortszeit_ins` AFTER INSERT ON `tax_advisor_transfers` FOR EACH ROW
WHEN (NEW.`instant_since` = CURRENT_TIMESTAMP) OR (NEW.`last_run_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tax_advisor_transfers` SET
    `instant_since` = CASE WHEN NEW.`instant_since` = CURRENT_TIMESTAMP THEN datetime(NEW.`instant_since`, 'localtime') ELSE `instant_since` END,
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfers_ortszeit_upd` AFTER UPDATE ON `tax_advisor_transfers` FOR EACH ROW
WHEN (NEW.`instant_since` = CURRENT_TIMESTAMP AND NEW.`instant_since` IS NOT OLD.`instant_since`)
  OR (NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `tax_advisor_transfers` SET
    `instant_since` = CASE WHEN NEW.`instant_since` = CURRENT_TIMESTAMP AND NEW.`instant_since` IS NOT OLD.`instant_since` THEN datetime(NEW.`instant_since`, 'localtime') ELSE `instant_since` END,
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at` THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfer_log_ortszeit_ins` AFTER INSERT ON `tax_advisor_transfer_log` FOR EACH ROW
WHEN (NEW.`transferred_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tax_advisor_transfer_log` SET `transferred_at` = datetime(NEW.`transferred_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_advisor_transfer_log_ortszeit_upd` AFTER UPDATE ON `tax_advisor_transfer_log` FOR EACH ROW
WHEN (NEW.`transferred_at` = CURRENT_TIMESTAMP AND NEW.`transferred_at` IS NOT OLD.`transferred_at`)
BEGIN
  UPDATE `tax_advisor_transfer_log` SET `transferred_at` = datetime(NEW.`transferred_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
