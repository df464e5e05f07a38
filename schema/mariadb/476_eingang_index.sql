-- ---------------------------------------------------------------------------
-- Indexes of the incoming invoices of a business.
-- ---------------------------------------------------------------------------

-- The duplicate check of every intake: the same number in the business.
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_nummer` ON `incoming_invoices` (`betrieb_id`, `invoice_number`);
-- The invoice list of a business, newest invoice date first.
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_datum` ON `incoming_invoices` (`betrieb_id`, `invoice_date`, `id`);
