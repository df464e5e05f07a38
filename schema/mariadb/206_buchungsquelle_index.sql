-- ---------------------------------------------------------------------------
-- The postings of one origin within a period.
-- ---------------------------------------------------------------------------

-- The VAT return and the EÜR read the postings of a few origins (cash
-- discounts, reverse charge, self-billing, payments of incoming invoices) in
-- a period. The index by origin and source id cannot narrow the period, and
-- the date index alone walks every posting of it. The business comes last:
-- the engines check it in the index before they read a posting, and the
-- queries that take an origin's postings of every business still narrow the
-- period.
CREATE INDEX IF NOT EXISTS `idx_booking_source_date` ON `bookings` (`source_type`, `booking_date`, `betrieb_id`);
