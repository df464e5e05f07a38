-- The employee choices read the active employees in name order from this
-- index alone (no sort, no table read), for databases installed before it.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'employees' AND index_name = 'idx_employees_active_name'
CREATE INDEX IF NOT EXISTS `idx_employees_active_name` ON `employees` (`is_active`, `name`, `betrieb_id`);
