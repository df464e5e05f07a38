-- The units offered in the forms are found through this instead of
-- reading every unit, for databases installed before it.
-- guard: SELECT COUNT(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() AND index_name = 'idx_units_active'
CREATE INDEX IF NOT EXISTS `idx_units_active` ON `units` (`is_active`);
