-- The customer list's sort key on MariaDB: a hidden generated column with the
-- company name, else the last name, and an index by active flag, that name,
-- first name and id, so that a page is read from the index instead of sorting
-- every active customer. Databases installed before it get both here; a new
-- installation has them from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'customers' AND index_name = 'idx_customers_sortname'
ALTER TABLE `customers`
  ADD COLUMN IF NOT EXISTS `sort_name` VARCHAR(200)
    GENERATED ALWAYS AS (COALESCE(`company_name`, `last_name`)) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_customers_sortname` ON `customers` (`is_active`, `sort_name`, `first_name`, `id`);
