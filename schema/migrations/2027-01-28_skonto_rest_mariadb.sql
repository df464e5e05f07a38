-- What an open invoice asks after its cash discount, and what one without
-- a kept figure states it asks, with their indexes, for
-- databases installed before (see the install script's 989_skonto_rest.sql).
-- The index of the cash discount's rate, which no query reads any more, goes.
-- The column is virtual, so that adding it rewrites no row; the index reads
-- every document once.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'skonto_rest_cent'
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `skonto_rest_cent` BIGINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `skonto_pct` > 0 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND(((CASE WHEN `open_amount` IS NOT NULL THEN `open_amount` ELSE COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) END) - (COALESCE(`total_gross`, 0) - COALESCE(`prepaid_amount`, 0)) * `skonto_pct` / 100.0) * 100) AS SIGNED) END) VIRTUAL INVISIBLE;
-- schritt: index
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_skonto_rest'
CREATE INDEX IF NOT EXISTS `idx_documents_skonto_rest` ON `documents` (`skonto_rest_cent`, `betrieb_id`);
-- schritt: altes_index
-- guard: SELECT COUNT(*) = 0 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_skonto'
DROP INDEX IF EXISTS `idx_documents_skonto` ON `documents`;
-- schritt: angegeben
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'open_stated_cent'
ALTER TABLE `documents`
  ADD COLUMN IF NOT EXISTS `open_stated_cent` BIGINT GENERATED ALWAYS AS (
    CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `open_amount` IS NULL AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND((COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0)) * 100) AS SIGNED) END) VIRTUAL INVISIBLE;
-- schritt: index_angegeben
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_offen_angegeben'
CREATE INDEX IF NOT EXISTS `idx_documents_offen_angegeben` ON `documents` (`open_stated_cent`, `betrieb_id`);
