-- The checksums of the kept XRechnung files, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name = 'cii_sha256'
ALTER TABLE `documents` ADD COLUMN `ubl_sha256` CHAR(64) DEFAULT NULL;
ALTER TABLE `documents` ADD COLUMN `cii_sha256` CHAR(64) DEFAULT NULL;
