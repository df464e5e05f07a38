-- The EÜR line of each account as a closed fiscal year was closed with, per
-- business: the year's EÜR keeps the mapping it was filed with, a later
-- change of `betrieb_euer_accounts` applies from the first open year on.
-- Written when the year is closed; a closed year without rows for a
-- business reads the report keys of the chart.
CREATE TABLE IF NOT EXISTS `betrieb_euer_accounts_jahre` (
  `fiscal_year_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `chart_account_id` INT UNSIGNED NOT NULL,
  `euer_key` VARCHAR(40) NOT NULL,
  PRIMARY KEY (`fiscal_year_id`, `betrieb_id`, `chart_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
