-- Whether a connection may rewrite the customer a link points to: only one
-- it created. Links stored before keep the rewriting they had.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'shop_customer_mapping' AND column_name = 'updates_customer'
ALTER TABLE `shop_customer_mapping` ADD COLUMN IF NOT EXISTS `updates_customer` TINYINT(1) NOT NULL DEFAULT 1 AFTER `last_synced_at`;
