-- When a lease was taken and when its holder last renewed it, for
-- databases installed before: a run that finds the work taken names the
-- holder with both, and tells a holder that went silent from one at work.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'job_leases' AND column_name = 'renewed_at'
ALTER TABLE `job_leases` ADD COLUMN IF NOT EXISTS `taken_at` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN IF NOT EXISTS `renewed_at` BIGINT NOT NULL DEFAULT 0;
