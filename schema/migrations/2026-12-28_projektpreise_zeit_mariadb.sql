-- Time stamps and the two lookup indexes of project prices, for databases
-- installed before them.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'erp_project_product_prices' AND column_name = 'updated_at'
ALTER TABLE `erp_project_product_prices`
  ADD COLUMN IF NOT EXISTS `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP AFTER `note`,
  ADD COLUMN IF NOT EXISTS `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP AFTER `created_at`,
  ADD INDEX IF NOT EXISTS `idx_ppp_project` (`project_id`),
  ADD INDEX IF NOT EXISTS `idx_ppp_product` (`product_id`);
