-- ---------------------------------------------------------------------------
-- The postings of a cost centre within a period.
-- ---------------------------------------------------------------------------

-- The cost centres' spending and income (the list, the budget warnings of
-- the start page) sum the postings of the year by cost centre; without this
-- index they walk every posting with a cost centre, of every year.
CREATE INDEX IF NOT EXISTS `idx_booking_cc_date` ON `bookings` (`cost_center_id`, `booking_date`);
