-- ---------------------------------------------------------------------------
-- The calendar's range read.
-- ---------------------------------------------------------------------------

-- The calendar reads the appointments of a range as those that start at
-- most a day before it (by `idx_appt_start`) and those that span more than
-- two calendar days, by their end. This index on the marker of the latter
-- lets the second half read only those few instead of every earlier
-- appointment; the query names the same expression.
CREATE INDEX IF NOT EXISTS `idx_appt_multi_day` ON `erp_appointments`
  ((date(COALESCE(`end_at`, `start_at`)) > date(`start_at`, '+1 day')), `end_at`);
