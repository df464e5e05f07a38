-- The VAT rate of the down-payment accounts as the account's own fact, for
-- databases installed before: read once from the names the charts gave
-- them ("… 19 % USt", "… 7 % USt", else none); from now on the postings and
-- the return read the column, and a renamed account keeps its rate.
-- guard: SELECT COUNT(*) FROM pragma_table_info('chart_of_accounts') WHERE `name` = 'vat_rate'
ALTER TABLE `chart_of_accounts` ADD COLUMN `vat_rate` DECIMAL(5,2) DEFAULT NULL;
UPDATE `chart_of_accounts` SET `vat_rate` = CASE WHEN `name` LIKE '%19%' THEN 19 WHEN `name` LIKE '%7%' THEN 7 ELSE 0 END
  WHERE `report_key` = 'down_payments' AND `vat_rate` IS NULL;
