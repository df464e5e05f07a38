-- The mark of a run still storing its lines, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('bank_imports') WHERE name = 'lauf_id'
ALTER TABLE `bank_imports` ADD COLUMN `lauf_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_bank_imports_lauf` ON `bank_imports` (`lauf_id`);
