-- The sales at rates other than 19 % and 7 % (KZ 35/36) of saved returns,
-- for databases installed before (see the install script's
-- 982_ustva_andere_saetze.sql); returns saved before hold 0 there, as filed:
-- what they reported of such a rate stands in KZ 81 or 86, where it was filed.
-- schritt: netto
-- guard: SELECT COUNT(*) FROM pragma_table_info('vat_returns') WHERE name = 'total_net_other'
ALTER TABLE `vat_returns` ADD COLUMN `total_net_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
-- schritt: steuer
-- guard: SELECT COUNT(*) FROM pragma_table_info('vat_returns') WHERE name = 'total_tax_other'
ALTER TABLE `vat_returns` ADD COLUMN `total_tax_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
-- schritt: verlauf_netto
-- guard: SELECT COUNT(*) FROM pragma_table_info('vat_return_history') WHERE name = 'total_net_other'
ALTER TABLE `vat_return_history` ADD COLUMN `total_net_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
-- schritt: verlauf_steuer
-- guard: SELECT COUNT(*) FROM pragma_table_info('vat_return_history') WHERE name = 'total_tax_other'
ALTER TABLE `vat_return_history` ADD COLUMN `total_tax_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
