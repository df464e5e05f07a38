-- The mapping each closed fiscal year keeps, for databases installed before:
-- the years closed so far take the mapping as it stands now, the best that
-- is known of the one they were closed with.
-- guard: SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'betrieb_euer_accounts_jahre'
CREATE TABLE IF NOT EXISTS `betrieb_euer_accounts_jahre` (
  `fiscal_year_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `chart_account_id` INT UNSIGNED NOT NULL,
  `euer_key` VARCHAR(40) NOT NULL,
  PRIMARY KEY (`fiscal_year_id`, `betrieb_id`, `chart_account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `betrieb_euer_accounts_jahre` (`fiscal_year_id`, `betrieb_id`, `chart_account_id`, `euer_key`)
SELECT f.`id`, m.`betrieb_id`, m.`chart_account_id`, m.`euer_key` FROM `fiscal_years` f
CROSS JOIN `betrieb_euer_accounts` m WHERE f.`is_closed` = 1;
