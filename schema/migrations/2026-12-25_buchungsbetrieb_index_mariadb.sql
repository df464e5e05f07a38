-- The postings of one business within a period, found by business and date,
-- for databases installed before the index came; a new installation has it
-- from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name = 'idx_booking_betrieb_date'
CREATE INDEX IF NOT EXISTS `idx_booking_betrieb_date` ON `bookings` (`betrieb_id`, `booking_date`);
