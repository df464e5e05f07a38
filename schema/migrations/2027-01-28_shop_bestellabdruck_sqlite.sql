-- For databases installed before (see the install script's
-- 991_shop_bestellabdruck.sql): the fingerprint of what a shop order bills
-- as its import took it over. Orders taken over before have none; their
-- stored currency and total stand in for it.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_info('shop_orders') WHERE name = 'order_fingerprint'
ALTER TABLE `shop_orders` ADD COLUMN `order_fingerprint` CHAR(64) NULL;
