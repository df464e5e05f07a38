-- The start of an import run's process and whether the run was broken off,
-- for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('bank_import_laeufe') WHERE name = 'status'
ALTER TABLE `bank_import_laeufe` ADD COLUMN `owner_start` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `bank_import_laeufe` ADD COLUMN `status` VARCHAR(10) NOT NULL DEFAULT 'running';
