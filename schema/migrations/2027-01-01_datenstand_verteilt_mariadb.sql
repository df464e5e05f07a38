-- The mark of documents, postings, payments and everything else not kept
-- by kind, spread over rows 64 to 95: each write raises the row its
-- connection's number picks, so that the start page and the other values
-- kept of them need not be read afresh by every request, and no writer
-- waits on a row that every writer shares. Until a database has them,
-- such values are read afresh. Every app server of a database runs the
-- same version: one of the version before raises none of these rows.
-- guard: SELECT COUNT(*) FROM `datenstand` WHERE `id` = 95
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES
  (64, 0), (65, 0), (66, 0), (67, 0), (68, 0), (69, 0), (70, 0), (71, 0), (72, 0), (73, 0), (74, 0), (75, 0), (76, 0), (77, 0), (78, 0), (79, 0), (80, 0), (81, 0), (82, 0), (83, 0), (84, 0), (85, 0), (86, 0), (87, 0), (88, 0), (89, 0), (90, 0), (91, 0), (92, 0), (93, 0), (94, 0), (95, 0);
