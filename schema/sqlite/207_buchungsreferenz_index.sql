-- ---------------------------------------------------------------------------
-- The postings of one reference.
-- ---------------------------------------------------------------------------

-- Recurring instalments, contract instalments and the private use of
-- vehicles find what is booked already by the posting's reference
-- ("Dauerbuchung 7/2026-03-31", "VTR-3", "KFZ-2"), under the row lock of
-- their template, contract or vehicle; without the index every test walks
-- all postings.
CREATE INDEX IF NOT EXISTS `idx_booking_reference` ON `bookings` (`reference`);
