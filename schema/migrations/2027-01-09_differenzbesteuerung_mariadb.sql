-- The revenue account of margin-scheme sales (§ 25a UStG) in a chart
-- imported before it came: 8193 in SKR03, 4138 in SKR04, beside the
-- chart's intra-Community supply account and marked as that chart's own. A
-- margin sale was booked on the account of exempt sales; bookings already
-- made stay as they are.
-- guard: SELECT CASE WHEN (EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '8193') OR NOT EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '8125')) AND (EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4138') OR NOT EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4125')) THEN 1 ELSE 0 END
INSERT IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `description`, `account_group`, `report_section`, `report_key`, `is_cash_effective`, `chart_frame`)
SELECT '8193', 'Umsatzerlöse nach § 25a UStG (Differenzbesteuerung)', 'revenue', 0, 1, 'Verkaufspreis brutto; die Umsatzsteuer auf die Marge wird von diesem Konto ausgebucht', 'einnahmen', 'income', 'sales', 1, 'skr03'
FROM `chart_of_accounts` WHERE `account_number` = '8125' AND NOT EXISTS (SELECT 1 FROM `chart_of_accounts` x WHERE x.`account_number` = '8193') LIMIT 1;
INSERT IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `description`, `account_group`, `report_section`, `report_key`, `is_cash_effective`, `chart_frame`)
SELECT '4138', 'Umsatzerlöse nach § 25a UStG (Differenzbesteuerung)', 'revenue', 0, 1, 'Verkaufspreis brutto; die Umsatzsteuer auf die Marge wird von diesem Konto ausgebucht', 'einnahmen', 'income', 'sales', 1, 'skr04'
FROM `chart_of_accounts` WHERE `account_number` = '4125' AND NOT EXISTS (SELECT 1 FROM `chart_of_accounts` x WHERE x.`account_number` = '4138') LIMIT 1;
