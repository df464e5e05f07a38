-- ---------------------------------------------------------------------------
-- Local time for the number ranges of the businesses: the same rewriting
-- triggers as in 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_number_sequences_ortszeit_ins` AFTER INSERT ON `number_sequences` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `number_sequences` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_number_sequences_ortszeit_upd` AFTER UPDATE ON `number_sequences` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `number_sequences` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;
