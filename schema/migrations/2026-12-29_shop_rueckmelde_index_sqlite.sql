-- The feedback to the shops finds its open payments and labels through
-- these, for databases installed before them.
-- guard: SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_shop_orders_paid_push', 'idx_shipping_shipments_shop_push')
CREATE INDEX IF NOT EXISTS `idx_shop_orders_paid_push` ON `shop_orders` (`shop_connection_id`, `shop_paid_pushed_at`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_shop_push` ON `shipping_shipments` (`shop_pushed_at`, `status`);
