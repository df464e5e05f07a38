-- What an account stands for where its report key alone does not tell it
-- (the tax accounts of an intra-Community acquisition and of § 13b, the
-- revenue accounts of the tax-free and foreign supplies, the expense of bad
-- debts), for databases installed before: the standard charts' accounts by
-- their number, other accounts read once from the names they carry now;
-- from now on the postings find them by the column and a renamed account
-- keeps what it is.
-- guard: SELECT COUNT(*) FROM pragma_table_info('chart_of_accounts') WHERE `name` = 'account_kind'
ALTER TABLE `chart_of_accounts` ADD COLUMN `account_kind` VARCHAR(30) DEFAULT NULL;
UPDATE `chart_of_accounts` SET `account_kind` = CASE
    WHEN `account_number` IN ('1572', '1574', '1772', '1774') AND COALESCE(`chart_frame`, 'skr03') = 'skr03' AND `report_key` IN ('vat', 'input_vat') THEN 'eu_acquisition'
    WHEN `account_number` IN ('1577', '1578', '1785', '1787') AND COALESCE(`chart_frame`, 'skr03') = 'skr03' AND `report_key` IN ('vat', 'input_vat') THEN 'reverse_charge'
    WHEN `account_number` IN ('1402', '1404', '3802', '3804') AND `chart_frame` = 'skr04' AND `report_key` IN ('vat', 'input_vat') THEN 'eu_acquisition'
    WHEN `account_number` IN ('1407', '1408', '3835', '3837') AND `chart_frame` = 'skr04' AND `report_key` IN ('vat', 'input_vat') THEN 'reverse_charge'
    WHEN `report_key` IN ('vat', 'input_vat') AND `name` LIKE '%innergemeinschaftlich%' THEN 'eu_acquisition'
    WHEN `report_key` IN ('vat', 'input_vat') AND `name` LIKE '%13b%' THEN 'reverse_charge'
    WHEN `report_key` = 'sales' AND `account_type` = 'revenue' AND `name` LIKE '%innergemeinschaftliche Lieferung%' THEN 'intra_eu_supply'
    WHEN `report_key` = 'sales' AND `account_type` = 'revenue' AND (`name` LIKE '%anderen EU-Land%' OR `name` LIKE '%übrigen Gemeinschaftsgebiet%') THEN 'eu_service'
    WHEN `report_key` = 'sales' AND `account_type` = 'revenue' AND `name` LIKE '%13b%' THEN 'reverse_charge'
    WHEN `report_key` = 'sales' AND `account_type` = 'revenue' AND (`name` LIKE '%Nr. 1a%' OR `name` LIKE '%Ausfuhr%') THEN 'export'
    WHEN `report_key` = 'sales' AND `account_type` = 'revenue' AND `name` LIKE '%Drittland%' THEN 'non_taxable'
    WHEN `account_type` = 'expense' AND `name` LIKE '%Forderungsverlust%' THEN 'bad_debt'
  END WHERE `account_kind` IS NULL;
