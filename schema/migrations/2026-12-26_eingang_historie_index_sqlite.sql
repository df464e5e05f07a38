-- The indexes of a supplier's newest earlier invoice with an account set,
-- for databases installed before they came; a new installation has them
-- from its install script.
-- guard: SELECT COUNT(*) = 4 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_in_kontakt_aufwand', 'idx_in_kontakt_zahlung', 'idx_in_name_aufwand', 'idx_in_name_zahlung')
CREATE INDEX IF NOT EXISTS `idx_in_kontakt_aufwand` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_kontakt_zahlung` ON `incoming_invoices` (`betrieb_id`, `contact_id`, `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_name_aufwand` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_expense_account_id`) WHERE `main_db_expense_account_id` IS NOT NULL;
CREATE INDEX IF NOT EXISTS `idx_in_name_zahlung` ON `incoming_invoices` (`betrieb_id`, LOWER(TRIM(COALESCE(`vendor_name`,''))), `id`, `main_db_payment_account_id`) WHERE `main_db_payment_account_id` IS NOT NULL;
