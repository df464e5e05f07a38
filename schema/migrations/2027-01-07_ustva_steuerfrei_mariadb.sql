-- The exempt sales without input-tax deduction (KZ 48) of saved returns, for
-- databases installed before (see the install script's
-- 968_ustva_steuerfrei.sql); returns saved before hold 0 there, as filed.
-- schritt: erklaerung
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'vat_returns' AND column_name = 'exempt_net'
ALTER TABLE `vat_returns` ADD COLUMN `exempt_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
-- schritt: verlauf
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'vat_return_history' AND column_name = 'exempt_net'
ALTER TABLE `vat_return_history` ADD COLUMN `exempt_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
