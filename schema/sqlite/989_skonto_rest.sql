-- ---------------------------------------------------------------------------
-- What an open invoice asks after its cash discount, by index.
-- ---------------------------------------------------------------------------
-- For an open final invoice that grants a cash discount: its open amount
-- less the discount on what it is due for (the gross less the down payments
-- set off), in cents; NULL for every other document. Kept by the engine in
-- every write of the columns it reads, whoever writes them, so that the
-- bank proposals find the invoices a line pays after the discount by their
-- amount instead of reading every invoice that grants one.
-- The rate is divided by 100.0: SQLite keeps whole amounts and rates as
-- integers, and an integer division would cut the discount to whole euros.
ALTER TABLE `documents` ADD COLUMN `skonto_rest_cent` INTEGER GENERATED ALWAYS AS (
  CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `skonto_pct` > 0 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND(((CASE WHEN `open_amount` IS NOT NULL THEN `open_amount` ELSE COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0) END) - (COALESCE(`total_gross`, 0) - COALESCE(`prepaid_amount`, 0)) * `skonto_pct` / 100.0) * 100) AS INTEGER) END) VIRTUAL;
CREATE INDEX IF NOT EXISTS `idx_documents_skonto_rest` ON `documents` (`skonto_rest_cent`, `betrieb_id`) WHERE `skonto_rest_cent` IS NOT NULL;
-- The same for an open final invoice without a kept figure (no receivable
-- in the ledger): what it states it still asks, in cents, by index.
ALTER TABLE `documents` ADD COLUMN `open_stated_cent` INTEGER GENERATED ALWAYS AS (
  CASE WHEN `document_type` = 'invoice' AND `is_locked` = 1 AND `open_amount` IS NULL AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN CAST(ROUND((COALESCE(`total_gross`, 0) - COALESCE(`paid_amount`, 0)) * 100) AS INTEGER) END) VIRTUAL;
CREATE INDEX IF NOT EXISTS `idx_documents_offen_angegeben` ON `documents` (`open_stated_cent`, `betrieb_id`) WHERE `open_stated_cent` IS NOT NULL;
