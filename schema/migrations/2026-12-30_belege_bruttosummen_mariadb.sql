-- Whether a document's totals follow its gross prices (a shop order as the
-- shop computed it). Documents stored before keep the totals from the net.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'totals_from_gross'
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `totals_from_gross` TINYINT(1) NOT NULL DEFAULT 0 AFTER `tax_mode`;
