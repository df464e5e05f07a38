-- Statement lines are written in statements of many rows, with their local
-- creation time given: the insert trigger that turned a UTC default into
-- local time goes (a row trigger makes SQLite copy every row of such a
-- statement into a temporary table first and run the trigger for each).
-- guard: SELECT COUNT(*) = 0 FROM sqlite_master WHERE type = 'trigger' AND name = 'trg_bank_import_transactions_ortszeit_ins'
DROP TRIGGER IF EXISTS `trg_bank_import_transactions_ortszeit_ins`;
