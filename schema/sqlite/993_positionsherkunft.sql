-- ---------------------------------------------------------------------------
-- The line a document line was taken from.
-- ---------------------------------------------------------------------------
-- A delivery-note line names the offer line it delivers, an invoice line the
-- delivery-note or offer line it bills: what was agreed (price, discount,
-- rate) travels with the goods, and what is delivered or billed of a line is
-- read from the lines made of it, so that no line is converted twice.
ALTER TABLE `document_items` ADD COLUMN `source_item_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_items_source_item` ON `document_items` (`source_item_id`);
-- A new database has no lines to link.
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('positionsherkunft_gefuellt', '', 'system');
