-- The mark of the open invoices with the indexes that hold them alone, for
-- databases installed before (see the install script's
-- 987_nur_offene_rechnungen.sql). The column is computed when read, so that
-- adding it rewrites no row; the indexes read every document once.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_xinfo('documents') WHERE name = 'offener_posten'
ALTER TABLE `documents` ADD COLUMN `offener_posten` INTEGER GENERATED ALWAYS AS (
  CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `status` <> 'draft' AND (`open_amount` > 0.005 OR `open_amount` < -0.005 OR (`open_amount` IS NULL AND ABS(CASE WHEN `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) ELSE 0 END) > 0.005)) THEN 1 END) VIRTUAL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_nur_offen` ON `documents` (`offener_posten`, `due_date`, `id`, `betrieb_id`, `customer_id`, `document_number`) WHERE `offener_posten` IS NOT NULL;
-- schritt: kunde
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_kunde_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_kunde_nur_offen` ON `documents` (`offener_posten`, `customer_id`) WHERE `offener_posten` IS NOT NULL;
-- schritt: anschrift
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_anschrift_nur_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_anschrift_nur_offen` ON `documents` (`offener_posten`, `billing_address_id`) WHERE `offener_posten` IS NOT NULL;
