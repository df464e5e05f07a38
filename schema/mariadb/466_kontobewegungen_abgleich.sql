-- An import looks for a stored copy of every line by its day and amount;
-- without this index each line would read all lines stored before.
CREATE INDEX IF NOT EXISTS `idx_import_tx_tag_betrag` ON `bank_import_transactions` (`transaction_date`, `amount`);
