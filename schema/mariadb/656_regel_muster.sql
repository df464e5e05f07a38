-- ---------------------------------------------------------------------------
-- The recognition rules whose name is a pattern.
-- ---------------------------------------------------------------------------

-- Every rule look-up first reads the few rules whose name holds a "*". A
-- hidden generated column marks them (kept only in the index), so that the
-- look-up reads them from the index instead of every rule.
ALTER TABLE `bank_import_rules`
  ADD COLUMN IF NOT EXISTS `name_muster` TINYINT
    GENERATED ALWAYS AS (INSTR(`match_name`, '*') > 0) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_bir_muster` ON `bank_import_rules` (`name_muster`, `direction`, `is_active`);
