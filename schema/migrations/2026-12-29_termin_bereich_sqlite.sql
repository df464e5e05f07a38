-- The calendar's range read: an index on the mark of the appointments that
-- span more than two calendar days, and their end, so that a range no
-- longer reads every earlier appointment; for databases installed before it.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_appt_multi_day'
CREATE INDEX IF NOT EXISTS `idx_appt_multi_day` ON `erp_appointments`
  ((date(COALESCE(`end_at`, `start_at`)) > date(`start_at`, '+1 day')), `end_at`);
