-- The line a possible duplicate resembles, for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'bank_import_transactions' AND column_name = 'duplicate_of_id'
ALTER TABLE `bank_import_transactions` ADD COLUMN IF NOT EXISTS `duplicate_of_id` INT DEFAULT NULL;
