-- The import looks for stored copies of a line by its day and amount.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_import_tx_tag_betrag'
CREATE INDEX IF NOT EXISTS `idx_import_tx_tag_betrag` ON `bank_import_transactions` (`transaction_date`, `amount`);
