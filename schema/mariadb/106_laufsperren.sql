-- Leases on named jobs, shared by every process of the database: one
-- holder at a time, until `expires_at` (seconds since 1970, UTC). The
-- holder's process (id, start time in clock ticks since boot, "host#boot")
-- frees it at once when it is gone.
CREATE TABLE IF NOT EXISTS `job_leases` (
  `name` VARCHAR(100) NOT NULL PRIMARY KEY,
  `holder` VARCHAR(64) NOT NULL,
  `expires_at` BIGINT NOT NULL,
  `holder_pid` BIGINT NOT NULL DEFAULT 0,
  `holder_start` BIGINT NOT NULL DEFAULT 0,
  `holder_host` VARCHAR(255) NOT NULL DEFAULT ''
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
