-- ---------------------------------------------------------------------------
-- When a lease was taken and when its holder last renewed it.
-- ---------------------------------------------------------------------------
-- Seconds since 1970 (UTC), as `expires_at`: a run that finds the work
-- taken names the holder with both, and a holder that renewed nothing for
-- longer than its beat is told apart from one at work.
ALTER TABLE `job_leases` ADD COLUMN `taken_at` BIGINT NOT NULL DEFAULT 0;
ALTER TABLE `job_leases` ADD COLUMN `renewed_at` BIGINT NOT NULL DEFAULT 0;
