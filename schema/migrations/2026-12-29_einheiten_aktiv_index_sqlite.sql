-- The units offered in the forms are found through these instead of
-- reading every unit and every article, for databases installed before them.
-- guard: SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_units_active', 'idx_products_unit')
CREATE INDEX IF NOT EXISTS `idx_units_active` ON `units` (`is_active`);
CREATE INDEX IF NOT EXISTS `idx_products_unit` ON `products` (`unit_id`);
