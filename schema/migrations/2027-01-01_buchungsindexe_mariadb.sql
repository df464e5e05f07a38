-- Four indexes of the postings that no query takes (the flags of VAT and
-- reversal postings, the member, the cost centre alone, which the cost
-- centre's date indexes begin with) cost every posting their upkeep: a
-- database installed with them drops them here.
-- guard: SELECT COUNT(*) = 0 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name IN ('idx_booking_is_vat', 'idx_booking_is_storno', 'idx_booking_member', 'idx_booking_cc')
ALTER TABLE `bookings`
  DROP INDEX IF EXISTS `idx_booking_is_vat`,
  DROP INDEX IF EXISTS `idx_booking_is_storno`,
  DROP INDEX IF EXISTS `idx_booking_member`,
  DROP INDEX IF EXISTS `idx_booking_cc`;
