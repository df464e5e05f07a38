-- The index of the postings by reference, for databases installed before
-- it came; a new installation has it from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name = 'idx_booking_reference'
CREATE INDEX IF NOT EXISTS `idx_booking_reference` ON `bookings` (`reference`);
