-- The table of the ECB reference rates for databases installed before it.
-- guard: SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'exchange_rates'
CREATE TABLE IF NOT EXISTS `exchange_rates` (
  `currency` CHAR(3) NOT NULL,
  `rate_date` DATE NOT NULL,
  `rate` DECIMAL(14,6) NOT NULL,
  `fetched_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`currency`, `rate_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
