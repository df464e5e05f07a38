-- The postings of a cost centre within a period, found by cost centre and
-- date, for databases installed before the index came.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name = 'idx_booking_cc_date'
CREATE INDEX IF NOT EXISTS `idx_booking_cc_date` ON `bookings` (`cost_center_id`, `booking_date`);
