-- A supplier's earlier invoices by contact and by name, the credit notes of
-- an invoice and the counts of the open invoices, for databases installed
-- before these indexes came; a new installation has them from its install
-- script.
-- guard: SELECT COUNT(DISTINCT index_name) = 4 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name IN ('idx_in_betrieb_kontakt', 'idx_in_betrieb_name', 'idx_in_storno', 'idx_in_offen')
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_kontakt` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `main_db_expense_account_id`, `main_db_payment_account_id`);
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_name` ON `incoming_invoices` (`betrieb_id`, `vendor_name`, `main_db_expense_account_id`, `main_db_payment_account_id`);
CREATE INDEX IF NOT EXISTS `idx_in_storno` ON `incoming_invoices` (`cancels_invoice_id`);
CREATE INDEX IF NOT EXISTS `idx_in_offen` ON `incoming_invoices` (`betrieb_id`, `status`, `total_gross`, `paid_amount`, `currency`, `exchange_rate`);
