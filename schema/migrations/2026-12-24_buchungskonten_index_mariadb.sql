-- The postings of an account within a period, found by account and date,
-- for databases installed before the indexes came; a new installation has
-- them from its install script.
-- guard: SELECT COUNT(DISTINCT index_name) = 2 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name IN ('idx_booking_debit_date', 'idx_booking_credit_date')
CREATE INDEX IF NOT EXISTS `idx_booking_debit_date` ON `bookings` (`debit_account_id`, `booking_date`);
CREATE INDEX IF NOT EXISTS `idx_booking_credit_date` ON `bookings` (`credit_account_id`, `booking_date`);
