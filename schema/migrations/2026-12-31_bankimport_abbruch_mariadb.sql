-- The start of an import run's process and whether the run was broken off,
-- for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'bank_import_laeufe' AND column_name = 'status'
ALTER TABLE `bank_import_laeufe` ADD COLUMN IF NOT EXISTS `owner_start` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `bank_import_laeufe` ADD COLUMN IF NOT EXISTS `status` VARCHAR(10) NOT NULL DEFAULT 'running';
