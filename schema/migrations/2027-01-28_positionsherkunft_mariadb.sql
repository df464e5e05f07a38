-- The line a document line was taken from (see the install script's
-- 988_positionsherkunft.sql), for databases installed before. The lines
-- made before are linked by article and name: a delivery-note line to the
-- offer line it delivers, an invoice line to the line of the delivery note
-- or of the offer it was made from.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'document_items' AND column_name = 'source_item_id'
ALTER TABLE `document_items` ADD COLUMN IF NOT EXISTS `source_item_id` INT UNSIGNED DEFAULT NULL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'document_items' AND index_name = 'idx_items_source_item'
CREATE INDEX IF NOT EXISTS `idx_items_source_item` ON `document_items` (`source_item_id`);
-- schritt: fuellen
-- guard: SELECT COUNT(*) FROM `settings` WHERE `key` = 'positionsherkunft_gefuellt'
UPDATE `document_items` d JOIN `documents` z ON z.`id` = d.`document_id` JOIN (SELECT o.`document_id`, COALESCE(o.`variant_id`, 0) AS `v`, o.`name`, MIN(o.`id`) AS `id` FROM `document_items` o JOIN `documents` q ON q.`id` = o.`document_id` WHERE q.`document_type` IN ('offer', 'delivery_note') AND o.`item_type` = 'normal' GROUP BY o.`document_id`, COALESCE(o.`variant_id`, 0), o.`name`) s ON s.`document_id` = d.`source_document_id` AND s.`v` = COALESCE(d.`variant_id`, 0) AND s.`name` = d.`name` SET d.`source_item_id` = s.`id` WHERE d.`source_item_id` IS NULL AND z.`document_type` IN ('delivery_note', 'invoice');
UPDATE `document_items` d JOIN `documents` r ON r.`id` = d.`document_id` JOIN `documents` q ON q.`id` = r.`parent_document_id` JOIN (SELECT o.`document_id`, o.`item_type`, COALESCE(o.`variant_id`, 0) AS `v`, o.`name`, MIN(o.`id`) AS `id` FROM `document_items` o GROUP BY o.`document_id`, o.`item_type`, COALESCE(o.`variant_id`, 0), o.`name`) s ON s.`document_id` = q.`id` AND s.`item_type` = d.`item_type` AND s.`v` = COALESCE(d.`variant_id`, 0) AND s.`name` = d.`name` SET d.`source_item_id` = s.`id` WHERE d.`source_item_id` IS NULL AND d.`source_document_id` IS NULL AND r.`document_type` = 'invoice' AND q.`document_type` = 'offer';
INSERT IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('positionsherkunft_gefuellt', '', 'system');
