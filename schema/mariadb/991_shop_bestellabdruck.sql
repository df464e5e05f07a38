-- ---------------------------------------------------------------------------
-- A shop order as its import took it over.
-- ---------------------------------------------------------------------------
-- The fingerprint of what the order bills (its currency, its total and its
-- lines) as the import last took it over: a pull that reads the order
-- again with another fingerprint applies the change to a draft still as
-- the import made it, and names it on the connection's notes where the
-- document's state does not allow it. NULL for orders taken over before
-- it was kept: their stored currency and total are compared instead.
ALTER TABLE `shop_orders` ADD COLUMN `order_fingerprint` CHAR(64) NULL;
