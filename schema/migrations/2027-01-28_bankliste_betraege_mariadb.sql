-- The indexes by which the bank list finds payments booked by hand by their
-- amounts, for databases installed before (see the install script's
-- 988_bankliste_betraege.sql).
-- schritt: zahlungen
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'payments' AND index_name = 'idx_pay_betrag'
CREATE INDEX IF NOT EXISTS `idx_pay_betrag` ON `payments` (`amount`, `payment_date`);
-- schritt: kautionen
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'rental_deposit_bookings' AND index_name = 'idx_rental_deposit_betrag'
CREATE INDEX IF NOT EXISTS `idx_rental_deposit_betrag` ON `rental_deposit_bookings` (`amount`, `booking_date`);
-- schritt: eingang
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_bezahlt_betrag'
CREATE INDEX IF NOT EXISTS `idx_in_bezahlt_betrag` ON `incoming_invoices` (`status`, `total_gross`, `payment_date`);
-- schritt: buchungen
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bookings' AND index_name = 'idx_booking_quelle_betrag'
CREATE INDEX IF NOT EXISTS `idx_booking_quelle_betrag` ON `bookings` (`source_type`, `amount`, `booking_date`);
