-- The cost centres' sums read from one index holding every column they
-- need, for databases installed before it came.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_booking_cc_summen'
CREATE INDEX IF NOT EXISTS `idx_booking_cc_summen` ON `bookings` (`cost_center_id`, `booking_date`, `debit_account_id`,
  `credit_account_id`, `amount`, `is_cancelled`, `is_storno`, `cancel_booking_id`, `betrieb_id`);
