-- Every finalisation asks which project entries the document bills: read
-- from this index, for databases installed before it.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_pe_billed_document'
CREATE INDEX IF NOT EXISTS `idx_pe_billed_document` ON `erp_project_entries` (`billed_document_id`, `billed`);
