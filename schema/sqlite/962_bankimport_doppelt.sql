-- A line stored although it resembles a line stored before (same day,
-- amount and counterparty, the rest not telling them apart): it carries the
-- mark "possible_duplicate" in `match_type` and here the line it
-- resembles, which the run page names beside it.
ALTER TABLE `bank_import_transactions` ADD COLUMN `duplicate_of_id` INT DEFAULT NULL;
