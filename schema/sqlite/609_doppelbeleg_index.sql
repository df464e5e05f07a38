-- ---------------------------------------------------------------------------
-- The check for a double invoice before a finalisation.
-- ---------------------------------------------------------------------------

-- Every finalisation asks whether the customer had an invoice of the same
-- amount in the last 30 days: the customer, the kind and the amount lead to
-- the few such invoices, instead of every invoice of those days.
CREATE INDEX IF NOT EXISTS `idx_documents_doppelbeleg` ON `documents` (`customer_id`, `document_type`, `total_gross`, `document_date`);
