-- ---------------------------------------------------------------------------
-- The postings of an account within a period.
-- ---------------------------------------------------------------------------

-- Account journals, balances and the EÜR's special lines (private
-- withdrawals, VAT payments, non-deductible expenses) read the postings of a
-- few accounts in a period; without these they walk every posting of it.
CREATE INDEX IF NOT EXISTS `idx_booking_debit_date` ON `bookings` (`debit_account_id`, `booking_date`);
CREATE INDEX IF NOT EXISTS `idx_booking_credit_date` ON `bookings` (`credit_account_id`, `booking_date`);
