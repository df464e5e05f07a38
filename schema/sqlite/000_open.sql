-- KontorBuchhaus: complete install script (SQLite).
-- Assembled by the build from the files of this folder in name order;
-- the baseline rows of the update ledger are appended by the build.
-- Foreign keys stay off while the tables are created, so that a table may
-- reference one that follows later in the script.
PRAGMA foreign_keys = OFF;
-- Write-ahead log: readers work beside the one writer, and the mode stays
-- with the file (the program sets it too when it opens an older file).
PRAGMA journal_mode = WAL;
