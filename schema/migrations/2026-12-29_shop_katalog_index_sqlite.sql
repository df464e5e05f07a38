-- The catalogue import finds a product by the shop id of its variants'
-- parent through this, for databases installed before it.
-- guard: SELECT COUNT(*) = 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_spm_parent'
CREATE INDEX IF NOT EXISTS `idx_spm_parent` ON `shop_product_mapping` (`shop_connection_id`, `external_parent_id`);
