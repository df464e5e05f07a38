-- ---------------------------------------------------------------------------
-- What a received e-invoice asks, as it states it.
-- ---------------------------------------------------------------------------
-- The amount due (BT-115) of a supplier's e-invoice as it was read: the
-- set-off of its down payments rewrites the invoice's totals, this stays.
-- The invoice page names both figures where what the ledger asks differs
-- from it. NULL for an invoice not read from an e-invoice.
ALTER TABLE `incoming_invoices` ADD COLUMN `stated_amount_due` DECIMAL(14,2) NULL;
