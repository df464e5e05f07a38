-- The mark of the open invoices with the indexes that lead with it, for
-- databases installed before (see the install script's
-- 987_nur_offene_rechnungen.sql). The column is virtual, so that adding it
-- rewrites no row; each index reads every document once.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'offener_posten'
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `offener_posten` TINYINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `status` <> 'draft' AND (`open_amount` > 0.005 OR `open_amount` < -0.005 OR (`open_amount` IS NULL AND ABS(CASE WHEN `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) ELSE 0 END) > 0.005)) THEN 1 END) VIRTUAL INVISIBLE;
-- schritt: index
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_nur_offen` ON `documents` (`offener_posten`, `due_date`, `id`, `betrieb_id`, `customer_id`, `document_number`);
-- schritt: kunde
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_kunde_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_kunde_nur_offen` ON `documents` (`offener_posten`, `customer_id`);
-- schritt: anschrift
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_anschrift_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_anschrift_nur_offen` ON `documents` (`offener_posten`, `billing_address_id`);
