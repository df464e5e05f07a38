-- The lease of a connection's feedback run (UTC end), for databases
-- installed before it came.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'shop_connections' AND column_name = 'feedback_lock_until'
ALTER TABLE `shop_connections` ADD COLUMN IF NOT EXISTS `feedback_lock_until` DATETIME DEFAULT NULL AFTER `order_import_lock_until`;
