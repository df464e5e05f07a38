-- What a project has billed is read from its documents on every project
-- page, list and evaluation: by this index, for databases installed
-- before it.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_project'
CREATE INDEX IF NOT EXISTS `idx_documents_project` ON `documents` (`project_id`, `document_type`);
