-- The index of the customer list sorted by name descending (equal names by
-- first name ascending), so that a page is read from it instead of sorting
-- every active customer. Databases installed before it get it here; a new
-- installation has it from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'customers' AND index_name = 'idx_customers_sortname_ab'
CREATE INDEX IF NOT EXISTS `idx_customers_sortname_ab` ON `customers` (`is_active`, `sort_name` DESC, `first_name`, `id`);
