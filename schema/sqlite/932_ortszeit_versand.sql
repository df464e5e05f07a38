-- ---------------------------------------------------------------------------
-- Local time for the carrier connections: the same rewriting triggers as in
-- 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_shipping_carriers_ortszeit_ins` AFTER INSERT ON `shipping_carriers` FOR EACH ROW
WHEN (NEW.`last_test_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shipping_carriers` SET
    `last_test_at` = CASE WHEN NEW.`last_test_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_test_at`, 'localtime') ELSE `last_test_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shipping_carriers_ortszeit_upd` AFTER UPDATE ON `shipping_carriers` FOR EACH ROW
WHEN (NEW.`last_test_at` = CURRENT_TIMESTAMP AND NEW.`last_test_at` IS NOT OLD.`last_test_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `shipping_carriers` SET
    `last_test_at` = CASE WHEN NEW.`last_test_at` = CURRENT_TIMESTAMP AND NEW.`last_test_at` IS NOT OLD.`last_test_at` THEN datetime(NEW.`last_test_at`, 'localtime') ELSE `last_test_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;
