-- ---------------------------------------------------------------------------
-- The calendar's range read.
-- ---------------------------------------------------------------------------

-- The calendar reads the appointments of a range as those that start at
-- most a day before it (by `idx_appt_start`) and those that span more than
-- two calendar days, by their end. A hidden generated column marks the
-- latter (no storage in the rows, kept only in the index), so the second
-- half reads only those few instead of every earlier appointment.
ALTER TABLE `erp_appointments`
  ADD COLUMN IF NOT EXISTS `multi_day` TINYINT
    GENERATED ALWAYS AS (DATEDIFF(COALESCE(`end_at`, `start_at`), `start_at`) > 1) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_appt_multi_day` ON `erp_appointments` (`multi_day`, `end_at`);
