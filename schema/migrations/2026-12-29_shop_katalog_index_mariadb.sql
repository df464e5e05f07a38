-- The catalogue import finds a product by the shop id of its variants'
-- parent through this, for databases installed before it.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND index_name = 'idx_spm_parent'
CREATE INDEX IF NOT EXISTS `idx_spm_parent` ON `shop_product_mapping` (`shop_connection_id`, `external_parent_id`);
