-- ---------------------------------------------------------------------------
-- The postings of an account within a period.
-- ---------------------------------------------------------------------------

-- Account journals, balances, the chart of accounts' yearly counts and the
-- EÜR's special lines read the postings of a few accounts in a period. The
-- single-column indexes of the foreign keys find the account's postings but
-- then fetch every one of them to test its date, out of order.
CREATE INDEX IF NOT EXISTS `idx_booking_debit_date` ON `bookings` (`debit_account_id`, `booking_date`);
CREATE INDEX IF NOT EXISTS `idx_booking_credit_date` ON `bookings` (`credit_account_id`, `booking_date`);
