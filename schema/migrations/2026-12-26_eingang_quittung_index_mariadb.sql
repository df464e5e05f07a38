-- The receipt list of a business by date, for databases installed before
-- this index came; a new installation has it from its install script.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_quittung_datum'
CREATE INDEX IF NOT EXISTS `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
