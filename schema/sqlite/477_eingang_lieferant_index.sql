-- ---------------------------------------------------------------------------
-- Indexes of a supplier's incoming invoices within a business, and of the
-- open ones.
-- ---------------------------------------------------------------------------

-- The account suggestion from a supplier's earlier invoices, by contact and
-- by the name as compared there (lower case, without surrounding blanks);
-- the list and the view ask for it per invoice. The accounts are in the
-- index, so that a supplier's invoices without them are passed over without
-- reading their rows.
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_kontakt` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `main_db_expense_account_id`, `main_db_payment_account_id`);
CREATE INDEX IF NOT EXISTS `idx_in_betrieb_name` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `main_db_expense_account_id`, `main_db_payment_account_id`);
-- The credit notes that refer to an invoice, shown on its page (only rows
-- that refer to one: the statistics of a column mostly empty would make the
-- planner scan instead).
CREATE INDEX IF NOT EXISTS `idx_in_storno` ON `incoming_invoices` (`cancels_invoice_id`) WHERE `cancels_invoice_id` IS NOT NULL;
-- The menu counts the open invoices of the business on every page, the list
-- counts its rows by status: both read only this index, not the rows.
CREATE INDEX IF NOT EXISTS `idx_in_offen` ON `incoming_invoices` (`betrieb_id`, `status`, `total_gross`, `paid_amount`, `currency`, `exchange_rate`);
