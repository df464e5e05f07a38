-- ---------------------------------------------------------------------------
-- The sort order of the customer list.
-- ---------------------------------------------------------------------------

-- The list sorts by the company name, else the last name, then the first
-- name. MariaDB cannot index that expression directly: a hidden generated
-- column holds it (no storage in the rows, kept only in the index), and the
-- index on the active flag, that name, the first name and the id hands out
-- the first page of active customers in order without sorting them all.
-- The column takes the table's collation, the one of the names it is made
-- of, so the order is the one a sort by the expression gives.
ALTER TABLE `customers`
  ADD COLUMN IF NOT EXISTS `sort_name` VARCHAR(200)
    GENERATED ALWAYS AS (COALESCE(`company_name`, `last_name`)) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_customers_sortname` ON `customers` (`is_active`, `sort_name`, `first_name`, `id`);
