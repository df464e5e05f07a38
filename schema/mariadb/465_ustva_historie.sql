-- Every save of an advance VAT return as it was saved: the figures of a
-- return filed with the tax office stay as they were filed, while the
-- return of the period (vat_returns) shows the latest save. Rows are only
-- ever added.
CREATE TABLE IF NOT EXISTS `vat_return_history` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `vat_return_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `return_type` ENUM('monthly','quarterly','annual') NOT NULL,
  `period_year` INT NOT NULL,
  `period_month` SMALLINT DEFAULT NULL,
  `period_quarter` SMALLINT DEFAULT NULL,
  `taxation_type` ENUM('soll','ist') NOT NULL,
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
  `status` ENUM('draft','final','submitted') NOT NULL,
  `created_at` DATETIME NOT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  KEY `idx_vatrh_periode` (`betrieb_id`, `return_type`, `period_year`, `status`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
