-- Leases on named jobs for databases installed before they came; a new
-- installation has them from its install script.
CREATE TABLE IF NOT EXISTS `job_leases` (
  `name` VARCHAR(100) NOT NULL PRIMARY KEY,
  `holder` VARCHAR(64) NOT NULL,
  `expires_at` BIGINT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
