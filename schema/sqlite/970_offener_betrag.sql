-- ---------------------------------------------------------------------------
-- The open amount of each document, kept where its postings are written.
-- ---------------------------------------------------------------------------
-- Sales documents: what the document's group still holds on its receivables
-- account (negative: a refund due to the customer); NULL while the ledger
-- holds no receivable for it, the lists then read its stated amounts.
-- Supplier documents: what is still owed for it less the refund due on it,
-- as it stands once booked. Written by the posting interface in the
-- transaction of every posting and reversal that touches the document, so
-- that every list reads one column by index instead of the ledger.
ALTER TABLE `documents` ADD COLUMN `open_amount` DECIMAL(14,2) NULL;
ALTER TABLE `incoming_invoices` ADD COLUMN `open_amount` DECIMAL(14,2) NULL;
CREATE INDEX IF NOT EXISTS `idx_documents_open_amount` ON `documents` (`open_amount`);
CREATE INDEX IF NOT EXISTS `idx_incoming_invoices_open_amount` ON `incoming_invoices` (`open_amount`);
-- A posting finds the payments that name it (a bank line's) by index.
CREATE INDEX IF NOT EXISTS `idx_pay_buchung` ON `payments` (`main_db_source_id`);
-- A new installation has no document to fill from earlier postings.
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('offener_betrag_nachtrag', 'fertig', 'system');
