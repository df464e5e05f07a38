-- The VAT rate of the accounts that stand for one (the revenue and VAT
-- accounts of a rate, the EU and § 13b tax accounts, the DATEV automatic
-- accounts), for databases installed before: read once from the names the
-- charts gave them ("… 19 %", "… 7 %"); from now on the account finding,
-- the self-assessment and the DATEV split read the column, and a renamed
-- account keeps its rate.
-- guard: SELECT CASE WHEN COUNT(*) = 0 THEN 1 ELSE 0 END FROM `chart_of_accounts` WHERE `vat_rate` IS NULL AND (`report_key` IN ('sales', 'vat', 'input_vat') OR `datev_automatic` = 1) AND (`name` LIKE '%19 !%%' ESCAPE '!' OR `name` LIKE '%19!%%' ESCAPE '!' OR `name` LIKE '%16 !%%' ESCAPE '!' OR `name` LIKE '%16!%%' ESCAPE '!' OR `name` LIKE '%7 !%%' ESCAPE '!' OR `name` LIKE '%7!%%' ESCAPE '!')
UPDATE `chart_of_accounts` SET `vat_rate` = CASE WHEN `name` LIKE '%19 !%%' ESCAPE '!' OR `name` LIKE '%19!%%' ESCAPE '!' THEN 19
    WHEN `name` LIKE '%16 !%%' ESCAPE '!' OR `name` LIKE '%16!%%' ESCAPE '!' THEN 16
    WHEN `name` LIKE '%7 !%%' ESCAPE '!' OR `name` LIKE '%7!%%' ESCAPE '!' THEN 7 END
  WHERE `vat_rate` IS NULL AND (`report_key` IN ('sales', 'vat', 'input_vat') OR `datev_automatic` = 1);
