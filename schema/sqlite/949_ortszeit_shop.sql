-- ---------------------------------------------------------------------------
-- Local time for the category links and the pending stock reports of shop
-- connections and for the Amazon invoice uploads: the same rewriting
-- triggers as in 920_ortszeit.sql.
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

CREATE TRIGGER IF NOT EXISTS `trg_shop_invoice_uploads_ortszeit_ins` AFTER INSERT ON `shop_invoice_uploads` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`submitted_at` = CURRENT_TIMESTAMP) OR (NEW.`done_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_invoice_uploads` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `submitted_at` = CASE WHEN NEW.`submitted_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`submitted_at`, 'localtime') ELSE `submitted_at` END,
    `done_at` = CASE WHEN NEW.`done_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`done_at`, 'localtime') ELSE `done_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_invoice_uploads_ortszeit_upd` AFTER UPDATE ON `shop_invoice_uploads` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`submitted_at` = CURRENT_TIMESTAMP AND NEW.`submitted_at` IS NOT OLD.`submitted_at`) OR (NEW.`done_at` = CURRENT_TIMESTAMP AND NEW.`done_at` IS NOT OLD.`done_at`)
BEGIN
  UPDATE `shop_invoice_uploads` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `submitted_at` = CASE WHEN NEW.`submitted_at` = CURRENT_TIMESTAMP AND NEW.`submitted_at` IS NOT OLD.`submitted_at` THEN datetime(NEW.`submitted_at`, 'localtime') ELSE `submitted_at` END,
    `done_at` = CASE WHEN NEW.`done_at` = CURRENT_TIMESTAMP AND NEW.`done_at` IS NOT OLD.`done_at` THEN datetime(NEW.`done_at`, 'localtime') ELSE `done_at` END
  WHERE rowid = NEW.rowid;
END;
