-- Leases on named jobs, shared by every process of the database: one
-- holder at a time, until `expires_at` (seconds since 1970, UTC).
CREATE TABLE IF NOT EXISTS `job_leases` (
  `name` VARCHAR(100) NOT NULL PRIMARY KEY,
  `holder` VARCHAR(64) NOT NULL,
  `expires_at` BIGINT NOT NULL
);
