-- Every save of an advance VAT return as it was saved: the figures of a
-- return filed with the tax office stay as they were filed, while the
-- return of the period (vat_returns) shows the latest save. Rows are only
-- ever added.
CREATE TABLE IF NOT EXISTS `vat_return_history` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `vat_return_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL,
  `return_type` TEXT NOT NULL CHECK (`return_type` IN ('monthly','quarterly','annual')),
  `period_year` INT NOT NULL,
  `period_month` SMALLINT DEFAULT NULL,
  `period_quarter` SMALLINT DEFAULT NULL,
  `taxation_type` TEXT NOT NULL CHECK (`taxation_type` IN ('soll','ist')),
  `total_net_19` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_tax_19` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_net_7` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_tax_7` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `total_net_0` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_7_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `intra_eu_acquisition_7_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_domestic_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `export_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `non_taxable_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_domestic_net` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `reverse_charge_13b_domestic_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `input_tax` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `payable` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `status` TEXT NOT NULL CHECK (`status` IN ('draft','final','submitted')),
  `created_at` DATETIME NOT NULL,
  `created_by` INT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS `idx_vatrh_periode` ON `vat_return_history` (`betrieb_id`, `return_type`, `period_year`, `status`, `id`);
