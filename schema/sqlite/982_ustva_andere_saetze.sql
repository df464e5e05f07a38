-- ---------------------------------------------------------------------------
-- The sales at rates other than 19 % and 7 % (KZ 35/36) of a saved return.
-- ---------------------------------------------------------------------------
ALTER TABLE `vat_returns` ADD COLUMN `total_net_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
ALTER TABLE `vat_returns` ADD COLUMN `total_tax_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
ALTER TABLE `vat_return_history` ADD COLUMN `total_net_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
ALTER TABLE `vat_return_history` ADD COLUMN `total_tax_other` DECIMAL(14,2) NOT NULL DEFAULT 0.00;
