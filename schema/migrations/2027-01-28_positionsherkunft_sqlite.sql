-- The line a document line was taken from (see the install script's
-- 988_positionsherkunft.sql), for databases installed before. The lines
-- made before are linked by article and name: a delivery-note line to the
-- offer line it delivers, an invoice line to the line of the delivery note
-- or of the offer it was made from.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_xinfo('document_items') WHERE name = 'source_item_id'
ALTER TABLE `document_items` ADD COLUMN `source_item_id` INT DEFAULT NULL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_items_source_item'
CREATE INDEX IF NOT EXISTS `idx_items_source_item` ON `document_items` (`source_item_id`);
-- schritt: fuellen
-- guard: SELECT COUNT(*) FROM `settings` WHERE `key` = 'positionsherkunft_gefuellt'
UPDATE `document_items` SET `source_item_id` = (SELECT MIN(o.`id`) FROM `document_items` o JOIN `documents` q ON q.`id` = o.`document_id` WHERE o.`document_id` = `document_items`.`source_document_id` AND q.`document_type` IN ('offer', 'delivery_note') AND o.`item_type` = 'normal' AND COALESCE(o.`variant_id`, 0) = COALESCE(`document_items`.`variant_id`, 0) AND o.`name` = `document_items`.`name`) WHERE `source_item_id` IS NULL AND `source_document_id` IS NOT NULL AND `document_id` IN (SELECT `id` FROM `documents` WHERE `document_type` IN ('delivery_note', 'invoice'));
UPDATE `document_items` SET `source_item_id` = (SELECT MIN(o.`id`) FROM `document_items` o JOIN `documents` r ON r.`parent_document_id` = o.`document_id` JOIN `documents` q ON q.`id` = o.`document_id` WHERE r.`id` = `document_items`.`document_id` AND q.`document_type` = 'offer' AND o.`item_type` = `document_items`.`item_type` AND COALESCE(o.`variant_id`, 0) = COALESCE(`document_items`.`variant_id`, 0) AND o.`name` = `document_items`.`name`) WHERE `source_item_id` IS NULL AND `source_document_id` IS NULL AND `document_id` IN (SELECT r.`id` FROM `documents` r JOIN `documents` q ON q.`id` = r.`parent_document_id` WHERE r.`document_type` = 'invoice' AND q.`document_type` = 'offer');
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('positionsherkunft_gefuellt', '', 'system');
