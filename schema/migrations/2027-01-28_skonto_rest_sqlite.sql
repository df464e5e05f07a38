-- What an open invoice asks after its cash discount, and what one without
-- a kept figure states it asks, with their indexes, for
-- databases installed before (see the install script's 989_skonto_rest.sql).
-- The index of the cash discount's rate, which no query reads any more, goes.
-- The column is computed when read, so that adding it rewrites no row; the
-- index reads every document once.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_xinfo('documents') WHERE name = 'skonto_rest_cent'
-- The rate is divided by 100.0: SQLite keeps whole amounts and rates as
-- integers, and an integer division would cut the discount to whole euros.
ALTER TABLE `documents` ADD COLUMN `skonto_rest_cent` INTEGER GENERATED ALWAYS AS (
  CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `skonto_pct` > 0 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND(((CASE WHEN `open_amount` IS NOT NULL THEN `open_amount` ELSE COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) END) - (COALESCE(`total_gross`, 0) - COALESCE(`prepaid_amount`, 0)) * `skonto_pct` / 100.0) * 100) AS INTEGER) END) VIRTUAL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_skonto_rest'
CREATE INDEX IF NOT EXISTS `idx_documents_skonto_rest` ON `documents` (`skonto_rest_cent`, `betrieb_id`) WHERE `skonto_rest_cent` IS NOT NULL;
-- schritt: altes_index
-- guard: SELECT COUNT(*) = 0 FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_skonto'
DROP INDEX IF EXISTS `idx_documents_skonto`;
-- schritt: angegeben
-- guard: SELECT COUNT(*) FROM pragma_table_xinfo('documents') WHERE name = 'open_stated_cent'
ALTER TABLE `documents` ADD COLUMN `open_stated_cent` INTEGER GENERATED ALWAYS AS (
  CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `open_amount` IS NULL AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND((COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0)) * 100) AS INTEGER) END) VIRTUAL;
-- schritt: index_angegeben
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_documents_offen_angegeben'
CREATE INDEX IF NOT EXISTS `idx_documents_offen_angegeben` ON `documents` (`open_stated_cent`, `betrieb_id`) WHERE `open_stated_cent` IS NOT NULL;
