-- For databases installed before (see the install script's
-- 986_bankvorschlag_referenz.sql): the index of the supplier invoices'
-- references, by which the bank proposals find the invoices a line names.
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_in_referenz'
CREATE INDEX IF NOT EXISTS `idx_in_referenz` ON `incoming_invoices` (`betrieb_id`, `reference`);
