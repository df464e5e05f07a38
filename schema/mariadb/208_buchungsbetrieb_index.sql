-- ---------------------------------------------------------------------------
-- The postings of one business within a period.
-- ---------------------------------------------------------------------------

-- The EÜR and the statistics read the postings of one business in a period
-- (revenue by rate, expenses by account, the non-deductible lines); without
-- this index each of them walks the postings of every business, or of every
-- account it names. Not on SQLite: its planner works from statistics of a
-- few hundred rows per index, takes a business for a few hundred postings
-- and would then prefer this index over the account indexes.
CREATE INDEX IF NOT EXISTS `idx_booking_betrieb_date` ON `bookings` (`betrieb_id`, `booking_date`);
