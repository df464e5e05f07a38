-- The marks of the kinds of kept data (settings, businesses, users and
-- rights, sessions, chart and fiscal years, master data), a row each: a
-- write raises only the marks of the kinds whose rows it changed, so that
-- documents, postings and payments raise none and no writer waits on a row
-- every writer shares. Row 1 stays for servers of an older version: a
-- change of it counts as a change of every kind.
-- guard: SELECT COUNT(*) FROM `datenstand` WHERE `id` = 7
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0);
