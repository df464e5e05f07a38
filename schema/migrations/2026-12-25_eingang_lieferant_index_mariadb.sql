-- A supplier's earlier invoices by contact and by name, and the credit notes
-- of an invoice, for databases installed before these indexes came; a new
-- installation has them from its install script.
-- guard: SELECT COUNT(DISTINCT index_name) = 3 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name IN ('idx_in_betrieb_kontakt', 'idx_in_betrieb_name', 'idx_in_storno')
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_kontakt` ON `incoming_invoices` (`betrieb_id`, `contact_id`);
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_name` ON `incoming_invoices` (`betrieb_id`, `vendor_name`);
CREATE INDEX IF NOT EXISTS `idx_in_storno` ON `incoming_invoices` (`cancels_invoice_id`);
