-- ---------------------------------------------------------------------------
-- The postings of a cost centre within a period.
-- ---------------------------------------------------------------------------

-- The cost centres' spending and income (the list, the budget warnings of
-- the start page) sum the postings of the year by cost centre; without this
-- index they walk every posting with a cost centre, of every year.
CREATE INDEX IF NOT EXISTS `idx_booking_cc_date` ON `bookings` (`cost_center_id`, `booking_date`);
-- The same sums read from an index holding every column they need, so that
-- they never fetch the postings' rows: a year of a hundred thousand
-- postings is summed from the index alone.
CREATE INDEX IF NOT EXISTS `idx_booking_cc_summen` ON `bookings` (`cost_center_id`, `booking_date`, `debit_account_id`,
  `credit_account_id`, `amount`, `is_cancelled`, `is_storno`, `cancel_booking_id`, `betrieb_id`);
