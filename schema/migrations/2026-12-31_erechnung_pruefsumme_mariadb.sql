-- The checksums of the kept XRechnung files, for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'cii_sha256'
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `ubl_sha256` CHAR(64) DEFAULT NULL AFTER `xrechnung_path`;
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `cii_sha256` CHAR(64) DEFAULT NULL AFTER `ubl_sha256`;
