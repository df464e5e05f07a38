-- ---------------------------------------------------------------------------
-- A shop order's draft as its import made it, and a note on an order that
-- asks the user to act.
-- ---------------------------------------------------------------------------
-- The fingerprint of the draft as the import made it (its fields, lines,
-- attachments, payments, labels and whether it was printed, downloaded or
-- mailed): a cancellation in the shop deletes only a draft that still
-- matches it; any other stays, with a note. NULL for drafts imported
-- before the fingerprint was kept: they stay too.
ALTER TABLE `shop_orders` ADD COLUMN `draft_fingerprint` CHAR(64) NULL;
-- A note that asks the user to act on the order's document ("storno": the
-- shop cancelled or refunded an order whose document stands; "zahlung": a
-- payment the import could not book). It stays on the connection's page
-- until the user marks it done, or its document is gone or cancelled (a
-- payment note also once the document is paid).
ALTER TABLE `shop_orders` ADD COLUMN `action_note` TEXT NULL;
ALTER TABLE `shop_orders` ADD COLUMN `action_note_kind` VARCHAR(20) NULL;
ALTER TABLE `shop_orders` ADD COLUMN `action_note_at` DATETIME NULL;
CREATE INDEX `idx_shop_orders_hinweis` ON `shop_orders` (`shop_connection_id`, `action_note_at`);
