-- The number of the invoice a supplier's credit note corrects (BT-25), as
-- the credit note states it: kept so that the credit note is linked to that
-- invoice when it arrives after it.
ALTER TABLE `incoming_invoices` ADD COLUMN IF NOT EXISTS `cancels_invoice_number` VARCHAR(80) DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_storno_nummer` ON `incoming_invoices` (`betrieb_id`, `cancels_invoice_number`);
