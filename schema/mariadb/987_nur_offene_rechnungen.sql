-- ---------------------------------------------------------------------------
-- The invoices that stand open, apart from the paid ones.
-- ---------------------------------------------------------------------------
-- 1 for a final invoice whose open amount is not zero at the cent (a refund
-- due counts), NULL for every other document: the receivables tab's rule,
-- kept by the server itself in every write of the columns it reads (the
-- kept figure, the state, the amounts), whoever writes them. A hidden
-- generated column, kept only in the indexes that lead with it: there the
-- paid invoices (NULL) sit apart, so that a page of open items, its count
-- by a filter and the open invoices of a customer read no paid invoice.
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `offener_posten` TINYINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `status` <> 'draft' AND (`open_amount` > 0.005 OR `open_amount` < -0.005 OR (`open_amount` IS NULL AND ABS(CASE WHEN `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) ELSE 0 END) > 0.005)) THEN 1 END) VIRTUAL INVISIBLE;
-- In the order of the tab (due date, then id), with what its conditions and
-- the search by number ask of each row.
CREATE INDEX IF NOT EXISTS `idx_documents_nur_offen` ON `documents` (`offener_posten`, `due_date`, `id`, `betrieb_id`, `customer_id`, `document_number`);
-- By customer: the open invoices of the customers a search names.
CREATE INDEX IF NOT EXISTS `idx_documents_kunde_nur_offen` ON `documents` (`offener_posten`, `customer_id`);
-- By billing address: the open invoices of the addresses a search names.
CREATE INDEX IF NOT EXISTS `idx_documents_anschrift_nur_offen` ON `documents` (`offener_posten`, `billing_address_id`);
