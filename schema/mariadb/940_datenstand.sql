-- The marks of the committed state of the kinds of kept data: row 2 + k
-- for the kind of bit k (settings, businesses, users and rights, sessions,
-- chart and fiscal years, master data), and rows 64 to 95 together for
-- everything else (documents, postings, payments ...). A write
-- transaction raises the marks of the kinds whose rows it changed just
-- before it commits, so that values kept between requests (and by other
-- server processes) can tell with one cheap read whether anything they
-- depend on changed. Documents, postings and payments have many writers:
-- each raises the one of rows 64 to 95 that its connection's number
-- picks, so that writers seldom wait on a row, and a reader adds them up.
-- Row 1 stands for every kind (servers of an older version raise it).
-- MariaDB has no such counter of its own.
CREATE TABLE IF NOT EXISTS `datenstand` (
  `id` TINYINT UNSIGNED NOT NULL,
  `stand` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0),
  (64, 0), (65, 0), (66, 0), (67, 0), (68, 0), (69, 0), (70, 0), (71, 0), (72, 0), (73, 0), (74, 0), (75, 0), (76, 0), (77, 0), (78, 0), (79, 0), (80, 0), (81, 0), (82, 0), (83, 0), (84, 0), (85, 0), (86, 0), (87, 0), (88, 0), (89, 0), (90, 0), (91, 0), (92, 0), (93, 0), (94, 0), (95, 0);
