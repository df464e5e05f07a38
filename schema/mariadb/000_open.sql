-- KontorBuchhaus: complete install script (MariaDB).
-- Assembled by the build from the files of this folder in name order;
-- the baseline rows of the update ledger are appended by the build.
-- Foreign keys stay off while the tables are created, so that a table may
-- reference one that follows later in the script.
SET NAMES utf8mb4;
SET FOREIGN_KEY_CHECKS = 0;
