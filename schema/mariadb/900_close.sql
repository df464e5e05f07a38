-- Tables and seed rows are in place: foreign keys count again.
SET FOREIGN_KEY_CHECKS = 1;
