-- The record of the rows a data import has written, for databases installed
-- before it came; a new installation has it from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'import_commit_rows'
CREATE TABLE IF NOT EXISTS `import_commit_rows` (
  `import_id` BIGINT NOT NULL,
  `row_id` INT NOT NULL,
  `status` VARCHAR(20) NOT NULL,
  PRIMARY KEY (`import_id`, `row_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
