-- The mark of the committed state: every write transaction of the program
-- raises `stand` before it commits, so that values kept between requests
-- (and by other server processes) can tell with one cheap read whether
-- anything changed since. MariaDB has no such counter of its own.
CREATE TABLE IF NOT EXISTS `datenstand` (
  `id` TINYINT UNSIGNED NOT NULL,
  `stand` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES (1, 0);
