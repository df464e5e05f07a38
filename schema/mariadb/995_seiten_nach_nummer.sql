-- ---------------------------------------------------------------------------
-- Pages asked by their number.
-- ---------------------------------------------------------------------------
-- A page of a list asked by its number (a page link, a typed address) has
-- no neighbour's row to go on from: it passes the rows before it in the
-- list's order. These indexes hold the order's columns with what the list's
-- conditions ask of each row, so that the rows passed are read from the
-- index alone, without their rows and without a sort.

-- The invoice list of a business, newest first: by date and id, with the
-- kind, the provisional mark and the state its conditions and tabs read.
ALTER TABLE `documents` DROP INDEX `idx_documents_betrieb_datum`, ADD INDEX `idx_documents_betrieb_datum` (`betrieb_id`, `document_date`, `id`, `document_type`, `is_provisional`, `status`);

-- 1 for an invoice the dunning overview lists once it is due (final, in an
-- open state, with a due date, a customer and more than 0.004 still open),
-- NULL for every other document: the overview's rule, kept by the server
-- itself in every write of the columns it reads. A hidden generated column,
-- kept only in its index, which holds the overview's order (business, due
-- date, number) behind it, these invoices apart from all others, so that a
-- page of the overdue invoices passes the ones before it there.
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `mahnbar` TINYINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') AND `due_date` IS NOT NULL AND `customer_id` IS NOT NULL AND (CASE WHEN `open_amount` IS NOT NULL THEN `open_amount` ELSE COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) END) > 0.004 THEN 1 END) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_documents_mahnbar` ON `documents` (`mahnbar`, `betrieb_id`, `due_date`, `document_number`);
