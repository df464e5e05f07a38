-- ---------------------------------------------------------------------------
-- Payments booked by hand, found by their amounts.
-- ---------------------------------------------------------------------------
-- The bank list asks, for the amounts of the lines it shows, whether a
-- payment of that amount was booked by hand before its line came: each
-- source is read by the index of its amount (and day), so that a page reads
-- the payments of its own amounts, not every payment of the year.
CREATE INDEX IF NOT EXISTS `idx_pay_betrag` ON `payments` (`amount`, `payment_date`);
CREATE INDEX IF NOT EXISTS `idx_rental_deposit_betrag` ON `rental_deposit_bookings` (`amount`, `booking_date`);
CREATE INDEX IF NOT EXISTS `idx_in_bezahlt_betrag` ON `incoming_invoices` (`status`, `total_gross`, `payment_date`);
-- The payment postings of supplier invoices by kind and amount.
CREATE INDEX IF NOT EXISTS `idx_booking_quelle_betrag` ON `bookings` (`source_type`, `amount`, `booking_date`);
