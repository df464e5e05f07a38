-- For databases installed before (see the install script's
-- 986_bankzeilen_index.sql): the index of the supplier invoices'
-- references, by which the bank proposals find the invoices a line names,
-- and that of the postings' match keys, by which a statement line finds the
-- booking it may already have.
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_in_referenz'
CREATE INDEX IF NOT EXISTS `idx_in_referenz` ON `incoming_invoices` (`betrieb_id`, `reference`);
-- schritt: index_abgleich
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_bookings_abgleich'
CREATE INDEX IF NOT EXISTS `idx_bookings_abgleich` ON `bookings` (`bank_import_match_key`) WHERE `bank_import_match_key` IS NOT NULL;
