-- The order import finds a buyer by e-mail, trimmed and case-blind,
-- through these, for databases installed before them.
-- guard: SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_scm_email', 'idx_customers_email_norm')
CREATE INDEX IF NOT EXISTS `idx_scm_email` ON `shop_customer_mapping` (`shop_connection_id`, LOWER(TRIM(`external_email`)));
CREATE INDEX IF NOT EXISTS `idx_customers_email_norm` ON `customers` (LOWER(TRIM(`email`)));
