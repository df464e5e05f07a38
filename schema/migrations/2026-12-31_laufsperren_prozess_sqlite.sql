-- The process holding a lease, for databases installed before: a lease of
-- a process that is gone is then free at once.
-- guard: SELECT COUNT(*) FROM pragma_table_info('job_leases') WHERE name = 'holder_host'
ALTER TABLE `job_leases` ADD COLUMN `holder_pid` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN `holder_start` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN `holder_host` VARCHAR(255) NOT NULL DEFAULT '';
