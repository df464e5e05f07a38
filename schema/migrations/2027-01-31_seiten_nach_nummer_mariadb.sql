-- The indexes of the pages asked by their number, for databases installed
-- before (see the install script's 995_seiten_nach_nummer.sql): the invoice
-- list's index of the business's days with what its conditions read, and
-- the mark of the invoices the dunning overview lists with its index. The
-- column is virtual, so that adding it rewrites no row; each index reads
-- every document once.
-- schritt: rechnungsliste
-- guard: SELECT COUNT(*) >= 6 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_betrieb_datum'
ALTER TABLE `documents` DROP INDEX IF EXISTS `idx_documents_betrieb_datum`, ADD INDEX `idx_documents_betrieb_datum` (`betrieb_id`, `document_date`, `id`, `document_type`, `is_provisional`, `status`);
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'mahnbar'
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `mahnbar` TINYINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') AND `due_date` IS NOT NULL AND `customer_id` IS NOT NULL AND (CASE WHEN `open_amount` IS NOT NULL THEN `open_amount` ELSE COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) END) > 0.004 THEN 1 END) VIRTUAL INVISIBLE;
-- schritt: index
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_mahnbar'
CREATE INDEX IF NOT EXISTS `idx_documents_mahnbar` ON `documents` (`mahnbar`, `betrieb_id`, `due_date`, `document_number`);
