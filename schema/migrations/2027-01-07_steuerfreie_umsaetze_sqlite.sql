-- The account of exempt domestic revenue without input-tax deduction
-- (§ 4 Nr. 8 ff. UStG, KZ 48) in a chart imported before it came: 8100 in
-- SKR03, 4100 in SKR04, beside the chart's intra-Community supply account.
-- guard: SELECT CASE WHEN (EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '8100') OR NOT EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '8125')) AND (EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4100') OR NOT EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4125')) THEN 1 ELSE 0 END
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `description`, `account_group`, `report_section`, `report_key`, `is_cash_effective`, `chart_frame`)
SELECT '8100', 'Steuerfreie Umsätze § 4 Nr. 8 ff. UStG', 'revenue', 0, 1, 'Steuerfreie Umsätze ohne Vorsteuerabzug (KZ 48)', 'einnahmen', 'income', 'sales', 1, `chart_frame`
FROM `chart_of_accounts` WHERE `account_number` = '8125' AND NOT EXISTS (SELECT 1 FROM `chart_of_accounts` x WHERE x.`account_number` = '8100') LIMIT 1;
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `description`, `account_group`, `report_section`, `report_key`, `is_cash_effective`, `chart_frame`)
SELECT '4100', 'Steuerfreie Umsätze § 4 Nr. 8 ff. UStG', 'revenue', 0, 1, 'Steuerfreie Umsätze ohne Vorsteuerabzug (KZ 48)', 'einnahmen', 'income', 'sales', 1, `chart_frame`
FROM `chart_of_accounts` WHERE `account_number` = '4125' AND NOT EXISTS (SELECT 1 FROM `chart_of_accounts` x WHERE x.`account_number` = '4100') LIMIT 1;
