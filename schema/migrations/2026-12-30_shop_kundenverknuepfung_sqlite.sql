-- Whether a connection may rewrite the customer a link points to: only one
-- it created. Links stored before keep the rewriting they had.
-- guard: SELECT COUNT(*) FROM pragma_table_info('shop_customer_mapping') WHERE name = 'updates_customer'
ALTER TABLE `shop_customer_mapping` ADD COLUMN `updates_customer` INTEGER NOT NULL DEFAULT 1;
