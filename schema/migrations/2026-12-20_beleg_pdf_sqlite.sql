-- The hash of a final document's kept PDF, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name = 'pdf_sha256'
ALTER TABLE `documents` ADD COLUMN `pdf_sha256` CHAR(64) DEFAULT NULL;
