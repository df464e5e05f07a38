-- The lease of a connection's feedback run (UTC end), for databases
-- installed before it came.
-- guard: SELECT COUNT(*) FROM pragma_table_info('shop_connections') WHERE name = 'feedback_lock_until'
ALTER TABLE `shop_connections` ADD COLUMN `feedback_lock_until` DATETIME DEFAULT NULL;
