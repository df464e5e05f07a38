-- ---------------------------------------------------------------------------
-- The postings of one business within a period.
-- ---------------------------------------------------------------------------

-- The EÜR, the statistics and the business form read the postings of one
-- business in a period (revenue by rate, expenses by account, the
-- non-deductible lines); without this index each of them walks the postings
-- of every business, or of every account it names.
CREATE INDEX IF NOT EXISTS `idx_booking_betrieb_date` ON `bookings` (`betrieb_id`, `booking_date`);
