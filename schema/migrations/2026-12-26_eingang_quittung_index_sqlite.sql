-- The receipt list of a business by date, for databases installed before
-- this index came; a new installation has it from its install script.
-- guard: SELECT COUNT(*) = 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_in_quittung_datum'
CREATE INDEX IF NOT EXISTS `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
