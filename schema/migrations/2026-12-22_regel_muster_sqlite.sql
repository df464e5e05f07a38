-- The rules whose name is a pattern with "*", indexed apart, so that a rule
-- look-up does not read every rule.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_bir_muster'
CREATE INDEX IF NOT EXISTS `idx_bir_muster` ON `bank_import_rules` (`direction`, `is_active`, `match_name`, `match_purpose`, `hit_count`, `last_used_at`) WHERE instr(`match_name`, '*') > 0;
