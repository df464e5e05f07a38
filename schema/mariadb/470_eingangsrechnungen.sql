-- ---------------------------------------------------------------------------
-- Incoming invoices: the daily euro reference rates of the European Central
-- Bank from which the monthly averages of foreign-currency invoices come.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `exchange_rates` (
  `currency` CHAR(3) NOT NULL,
  `rate_date` DATE NOT NULL,
  `rate` DECIMAL(14,6) NOT NULL,
  `fetched_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`currency`, `rate_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
