-- ---------------------------------------------------------------------------
-- Indexes of a customer's invoices, asked on every finalisation and view.
-- ---------------------------------------------------------------------------

-- Every finalisation asks whether the customer had an invoice of the same
-- amount in the last 30 days: the customer, the kind and the amount lead to
-- the few such invoices, instead of every invoice of those days.
CREATE INDEX IF NOT EXISTS `idx_documents_doppelbeleg` ON `documents` (`customer_id`, `document_type`, `total_gross`, `document_date`);
-- The view of a customer's invoice lists the down payments it may deduct
-- and the down-payment drafts: the customer and the kind of invoice lead to
-- these few, not to every invoice of the customer.
CREATE INDEX IF NOT EXISTS `idx_documents_anzahlungen` ON `documents` (`customer_id`, `invoice_kind`, `document_type`, `betrieb_id`);
-- The customer's overdue invoices, counted whenever the customer is read
-- for a document: from the index alone.
CREATE INDEX IF NOT EXISTS `idx_documents_kunde_offen` ON `documents` (`customer_id`, `document_type`, `is_locked`, `status`, `due_date`);
