-- ---------------------------------------------------------------------------
-- Local time for the category links and the pending stock reports of shop
-- connections: the same rewriting triggers as in 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_shop_category_mapping_ortszeit_ins` AFTER INSERT ON `shop_category_mapping` FOR EACH ROW
WHEN (NEW.`last_synced_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_category_mapping` SET
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_category_mapping_ortszeit_upd` AFTER UPDATE ON `shop_category_mapping` FOR EACH ROW
WHEN (NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at`)
BEGIN
  UPDATE `shop_category_mapping` SET
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at` THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_stock_pending_ortszeit_ins` AFTER INSERT ON `shop_stock_pending` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_stock_pending` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_stock_pending_ortszeit_upd` AFTER UPDATE ON `shop_stock_pending` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `shop_stock_pending` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;
