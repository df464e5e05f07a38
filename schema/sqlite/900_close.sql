-- Tables and seed rows are in place: foreign keys count again.
PRAGMA foreign_keys = ON;
