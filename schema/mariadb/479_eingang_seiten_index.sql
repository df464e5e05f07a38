-- ---------------------------------------------------------------------------
-- Indexes of the receipt list and of the booking suggestion overview.
-- ---------------------------------------------------------------------------

-- The receipt list, newest receipt date first: the filter and the order in
-- one index, so that the list reads only the receipts and stops after its
-- first rows instead of walking every invoice of the business by date.
CREATE INDEX IF NOT EXISTS `idx_in_quittung_datum` ON `incoming_invoices` (`betrieb_id`, `is_receipt`, `invoice_date`, `id`);
-- The overview of the booking suggestions groups a business's invoices by
-- supplier and accounts and wants each group's count, open count and
-- newest invoice: all of it in the index, grouped in its order, so that no
-- invoice row is read.
CREATE INDEX IF NOT EXISTS `idx_in_vorschlag_varianten` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `vendor_vat_id`, `main_db_expense_account_id`, `main_db_payment_account_id`, `status`, `invoice_date`, `id`);
