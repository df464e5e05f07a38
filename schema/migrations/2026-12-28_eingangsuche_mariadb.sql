-- The search index of the incoming-invoice list, for databases installed
-- before it came; a new installation has it from its install script.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_suche'
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_in_suche` ON `incoming_invoices` (`invoice_number`, `vendor_name`, `reference`, `vendor_iban`);
