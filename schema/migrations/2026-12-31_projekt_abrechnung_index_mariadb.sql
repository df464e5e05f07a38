-- Every finalisation asks which project entries the document bills: read
-- from this index, for databases installed before it.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'erp_project_entries' AND index_name = 'idx_pe_billed_document'
CREATE INDEX IF NOT EXISTS `idx_pe_billed_document` ON `erp_project_entries` (`billed_document_id`, `billed`);
