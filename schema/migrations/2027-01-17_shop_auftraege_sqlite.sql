-- For databases installed before (see the install script's
-- 977_shop_auftraege.sql): the fingerprint of a shop order's draft as its
-- import made it, and the note on an order that asks the user to act.
-- Drafts imported before have no fingerprint and stay when the shop
-- cancels their order.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM pragma_table_info('shop_orders') WHERE name = 'action_note_at'
ALTER TABLE `shop_orders` ADD COLUMN `draft_fingerprint` CHAR(64) NULL;
ALTER TABLE `shop_orders` ADD COLUMN `action_note` TEXT NULL;
ALTER TABLE `shop_orders` ADD COLUMN `action_note_kind` VARCHAR(20) NULL;
ALTER TABLE `shop_orders` ADD COLUMN `action_note_at` DATETIME NULL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_shop_orders_hinweis'
CREATE INDEX IF NOT EXISTS `idx_shop_orders_hinweis` ON `shop_orders` (`shop_connection_id`, `action_note_at`);
