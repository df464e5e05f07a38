-- Time stamps and the two lookup indexes of project prices, for databases
-- installed before them. SQLite adds no column with a time default, so the
-- table is built anew and its rows copied over.
-- guard: SELECT COUNT(*) FROM pragma_table_info('erp_project_product_prices') WHERE name = 'updated_at'
CREATE TABLE `erp_project_product_prices_neu` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `product_id` INT NOT NULL,
  `price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `note` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
INSERT INTO `erp_project_product_prices_neu` (`id`, `project_id`, `product_id`, `price_net`, `note`, `created_at`, `updated_at`)
SELECT `id`, `project_id`, `product_id`, `price_net`, `note`, datetime('now','localtime'), datetime('now','localtime')
FROM `erp_project_product_prices`;
DROP TABLE `erp_project_product_prices`;
ALTER TABLE `erp_project_product_prices_neu` RENAME TO `erp_project_product_prices`;
CREATE UNIQUE INDEX IF NOT EXISTS `uq_project_prod` ON `erp_project_product_prices` (`project_id`, `product_id`);
CREATE INDEX IF NOT EXISTS `idx_ppp_project` ON `erp_project_product_prices` (`project_id`);
CREATE INDEX IF NOT EXISTS `idx_ppp_product` ON `erp_project_product_prices` (`product_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_product_prices_updated_at` AFTER UPDATE ON `erp_project_product_prices` FOR EACH ROW
BEGIN
  UPDATE `erp_project_product_prices` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_product_prices_ortszeit_ins` AFTER INSERT ON `erp_project_product_prices` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_project_product_prices` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_project_product_prices_ortszeit_upd` AFTER UPDATE ON `erp_project_product_prices` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `erp_project_product_prices` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

