-- An entry's travel entry (the entry form's notice, the save's check, the
-- unlinking on delete) through this instead of reading every entry of
-- every project, for databases installed before it; a new installation has
-- it from its install script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'erp_project_entries' AND index_name = 'idx_pe_parent'
CREATE INDEX IF NOT EXISTS `idx_pe_parent` ON `erp_project_entries` (`parent_entry_id`, `is_travel`);
