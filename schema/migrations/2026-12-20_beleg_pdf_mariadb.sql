-- The hash of a final document's kept PDF, for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'pdf_sha256'
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `pdf_sha256` CHAR(64) DEFAULT NULL AFTER `pdf_path`;
