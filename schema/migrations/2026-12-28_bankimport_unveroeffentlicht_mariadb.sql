-- The mark of a run still storing its lines, for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'bank_imports' AND column_name = 'lauf_id'
ALTER TABLE `bank_imports` ADD COLUMN IF NOT EXISTS `lauf_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_bank_imports_lauf` ON `bank_imports` (`lauf_id`);
