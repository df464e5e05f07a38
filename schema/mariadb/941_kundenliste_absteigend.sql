-- The customer list sorted by name descending keeps equal names in first
-- name order (ascending): read backwards, the ascending index would give
-- them the other way round, so this one holds the name descending.
CREATE INDEX IF NOT EXISTS `idx_customers_sortname_ab` ON `customers` (`is_active`, `sort_name` DESC, `first_name`, `id`);
