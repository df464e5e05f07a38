-- The rules whose name is a pattern with "*": a hidden generated column marks
-- them and an index holds them, so that a rule look-up does not read every
-- rule. A new installation has both from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bank_import_rules' AND index_name = 'idx_bir_muster'
ALTER TABLE `bank_import_rules`
  ADD COLUMN IF NOT EXISTS `name_muster` TINYINT
    GENERATED ALWAYS AS (INSTR(`match_name`, '*') > 0) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_bir_muster` ON `bank_import_rules` (`name_muster`, `direction`, `is_active`);
