-- The marks of the committed state of the kinds of kept data: row 2 + k
-- for the kind of bit k (settings, businesses, users and rights, sessions,
-- chart and fiscal years, master data). A write transaction raises the
-- marks of the kinds whose rows it changed before it commits, so that
-- values kept between requests (and by other server processes) can tell
-- with one cheap read whether anything they depend on changed. Documents,
-- postings and payments raise none: no writer waits on a row all share.
-- Row 1 stands for every kind (servers of an older version raise it).
-- MariaDB has no such counter of its own.
CREATE TABLE IF NOT EXISTS `datenstand` (
  `id` TINYINT UNSIGNED NOT NULL,
  `stand` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0);
