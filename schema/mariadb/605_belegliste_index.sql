-- ---------------------------------------------------------------------------
-- Indexes of the document lists of a business.
-- ---------------------------------------------------------------------------

-- A list of one kind, newest first: the business, the kind, the date.
CREATE INDEX IF NOT EXISTS `idx_documents_liste` ON `documents` (`betrieb_id`, `document_type`, `document_date`);
-- The invoice list spans several kinds (invoices, credit notes, ...): its
-- newest rows come from the business and the date alone.
CREATE INDEX IF NOT EXISTS `idx_documents_betrieb_datum` ON `documents` (`betrieb_id`, `document_date`);
-- Counts and sums per kind and status (the status tabs, the list's totals,
-- the open and overdue counts of the menu) read only this index, never the
-- wide rows.
CREATE INDEX IF NOT EXISTS `idx_documents_summen` ON `documents` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `subtotal_net`, `tax_total`, `total_gross`);
-- A list filtered by status (the overdue invoices), newest first.
CREATE INDEX IF NOT EXISTS `idx_documents_betrieb_status` ON `documents` (`betrieb_id`, `status`, `document_date`);
-- The overdue finalised invoices of a business with their customer and open
-- amount (the dunning overview's figures, the menu's dunning counter) read
-- only this index, never the wide rows.
CREATE INDEX IF NOT EXISTS `idx_documents_mahnstand` ON `documents` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`);
