-- The line a possible duplicate resembles, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('bank_import_transactions') WHERE name = 'duplicate_of_id'
ALTER TABLE `bank_import_transactions` ADD COLUMN `duplicate_of_id` INT DEFAULT NULL;
