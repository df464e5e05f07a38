-- The accounts of an installation's only business, for databases installed
-- before its accounts were kept for it: the accounts its defaults and VAT
-- rows name become its own, as a new installation's first business gets
-- them. A business made afterwards is then offered none of them and gets
-- accounts of its own; before, saving it took the shared standard accounts
-- for it, and the first business lost them. With more than one business
-- the update leaves the accounts as they are: which one an account serves
-- is the users' choice there.
-- guard: SELECT CASE WHEN (SELECT COUNT(*) FROM `betriebe`) = 1 AND EXISTS (SELECT 1 FROM (SELECT `id` AS `betrieb`, `main_db_revenue_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_receivable_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_payable_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_expense_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_input_vat_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_output_vat_account_id` AS `konto` FROM `betriebe` UNION SELECT `id` AS `betrieb`, `main_db_bank_chart_account_id` AS `konto` FROM `betriebe` UNION SELECT `betrieb_id`, `output_account_id` FROM `betrieb_vat_accounts` UNION SELECT `betrieb_id`, `input_account_id` FROM `betrieb_vat_accounts` UNION SELECT `betrieb_id`, `revenue_account_id` FROM `betrieb_vat_accounts` UNION SELECT `betrieb_id`, `eu_input_account_id` FROM `betrieb_vat_accounts`) k WHERE k.`konto` > 0 AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = k.`konto`)) THEN 0 ELSE 1 END
INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`)
SELECT DISTINCT k.`betrieb`, k.`konto` FROM (
    SELECT `id` AS `betrieb`, `main_db_revenue_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_receivable_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_payable_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_expense_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_input_vat_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_output_vat_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `id` AS `betrieb`, `main_db_bank_chart_account_id` AS `konto` FROM `betriebe`
    UNION SELECT `betrieb_id`, `output_account_id` FROM `betrieb_vat_accounts`
    UNION SELECT `betrieb_id`, `input_account_id` FROM `betrieb_vat_accounts`
    UNION SELECT `betrieb_id`, `revenue_account_id` FROM `betrieb_vat_accounts`
    UNION SELECT `betrieb_id`, `eu_input_account_id` FROM `betrieb_vat_accounts`
  ) k
  WHERE k.`konto` > 0 AND (SELECT COUNT(*) FROM `betriebe`) = 1
    AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = k.`konto`);
