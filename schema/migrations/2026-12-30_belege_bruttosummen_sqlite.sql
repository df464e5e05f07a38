-- Whether a document's totals follow its gross prices (a shop order as the
-- shop computed it). Documents stored before keep the totals from the net.
-- guard: SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name = 'totals_from_gross'
ALTER TABLE `documents` ADD COLUMN `totals_from_gross` INTEGER NOT NULL DEFAULT 0;
