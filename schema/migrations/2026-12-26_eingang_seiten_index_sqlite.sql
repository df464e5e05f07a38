-- The receipt list of a business by date and the grouped read of the
-- booking suggestion overview, for databases installed before these
-- indexes came; a new installation has them from its install script.
-- guard: SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_in_quittung_datum', 'idx_in_vorschlag_varianten')
CREATE INDEX IF NOT EXISTS `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
CREATE INDEX IF NOT EXISTS `idx_in_vorschlag_varianten` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `vendor_vat_id`, `main_db_expense_account_id`, `main_db_payment_account_id`, `status`, `invoice_date`, `id`);
