-- The postings of an account within a period, found by their accounts.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_booking_credit_date'
CREATE INDEX IF NOT EXISTS `idx_booking_debit_date` ON `bookings` (`debit_account_id`, `booking_date`);
CREATE INDEX IF NOT EXISTS `idx_booking_credit_date` ON `bookings` (`credit_account_id`, `booking_date`);
