-- The order import finds a buyer by e-mail through this, for databases
-- installed before it.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND index_name = 'idx_scm_email'
CREATE INDEX IF NOT EXISTS `idx_scm_email` ON `shop_customer_mapping` (`shop_connection_id`, `external_email`);
