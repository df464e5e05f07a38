-- ---------------------------------------------------------------------------
-- Index of the receipts of a business.
-- ---------------------------------------------------------------------------

-- The receipt list, newest receipt date first: the filter and the order in
-- one index, so that the list reads only the receipts and stops after its
-- first rows instead of walking every invoice of the business by date.
CREATE INDEX IF NOT EXISTS `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
