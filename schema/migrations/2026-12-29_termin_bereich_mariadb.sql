-- The calendar's range read: a hidden generated column that marks the
-- appointments spanning more than two calendar days, and an index by that
-- mark and the end, so that a range no longer reads every earlier
-- appointment. Databases installed before it get both here; a new
-- installation has them from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'erp_appointments' AND index_name = 'idx_appt_multi_day'
ALTER TABLE `erp_appointments`
  ADD COLUMN IF NOT EXISTS `multi_day` TINYINT
    GENERATED ALWAYS AS (DATEDIFF(COALESCE(`end_at`, `start_at`), `start_at`) > 1) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_appt_multi_day` ON `erp_appointments` (`multi_day`, `end_at`);
