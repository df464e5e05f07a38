-- ---------------------------------------------------------------------------
-- The exempt sales without input-tax deduction (KZ 48) of a saved return.
-- ---------------------------------------------------------------------------
ALTER TABLE `vat_returns` ADD COLUMN `exempt_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
ALTER TABLE `vat_return_history` ADD COLUMN `exempt_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
