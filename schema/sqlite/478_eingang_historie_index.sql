-- ---------------------------------------------------------------------------
-- The newest earlier invoice of a supplier that has an account set.
-- ---------------------------------------------------------------------------

-- The account suggestion asks for it by contact and by name, once for the
-- expense and once for the payment account. Each index holds only the
-- invoices that have the account, newest last, so the answer is the first
-- entry read backwards; the wider indexes of the supplier would have to read
-- all of a supplier's invoices and sort them.
CREATE INDEX IF NOT EXISTS `idx_in_kontakt_aufwand` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_kontakt_zahlung` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_name_aufwand` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_name_zahlung` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
