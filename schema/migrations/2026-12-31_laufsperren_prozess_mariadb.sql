-- The process holding a lease, for databases installed before: a lease of
-- a process that is gone is then free at once.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'job_leases' AND column_name = 'holder_host'
ALTER TABLE `job_leases` ADD COLUMN IF NOT EXISTS `holder_pid` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN IF NOT EXISTS `holder_start` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN IF NOT EXISTS `holder_host` VARCHAR(255) NOT NULL DEFAULT '';
