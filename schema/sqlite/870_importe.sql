-- The rows a data import has written, one per preview row: a confirmation
-- cut short and given again writes only the rows not yet recorded. Removed
-- with the preview once the import is through.
CREATE TABLE IF NOT EXISTS `import_commit_rows` (
  `import_id` BIGINT NOT NULL,
  `row_id` INT NOT NULL,
  `status` VARCHAR(20) NOT NULL,
  PRIMARY KEY (`import_id`, `row_id`)
);
