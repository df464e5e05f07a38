-- The category links and the pending stock reports of shop connections for
-- databases installed before they came; a new installation has them from its
-- install script.
-- The categories of the system tied to their ids in a shop.
CREATE TABLE IF NOT EXISTS `shop_category_mapping` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `category_id` INT NOT NULL,
  `external_id` VARCHAR(120) NOT NULL,
  `external_parent_id` VARCHAR(120) DEFAULT NULL,
  `path` VARCHAR(500) DEFAULT NULL,
  `last_synced_at` DATETIME DEFAULT NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`category_id`) REFERENCES `product_categories` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scat_ext` ON `shop_category_mapping` (`shop_connection_id`, `external_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_scat_cat` ON `shop_category_mapping` (`shop_connection_id`, `category_id`);

-- Stock changes of this program not yet reported to a shop that keeps the
-- stock: per connection and variant the sum still to be reported.
CREATE TABLE IF NOT EXISTS `shop_stock_pending` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `shop_connection_id` INT NOT NULL,
  `variant_id` INT NOT NULL,
  `delta` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `last_error` VARCHAR(255) DEFAULT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_ssp` ON `shop_stock_pending` (`shop_connection_id`, `variant_id`);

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
