-- For databases installed before (see the install script's
-- 991_shop_bestellabdruck.sql): the fingerprint of what a shop order bills
-- as its import took it over. Orders taken over before have none; their
-- stored currency and total stand in for it.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'shop_orders' AND column_name = 'order_fingerprint'
ALTER TABLE `shop_orders` ADD COLUMN `order_fingerprint` CHAR(64) NULL;
