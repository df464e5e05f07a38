-- Every finalisation asks whether the customer had an invoice of the same
-- amount lately: read from this index, for databases installed before it.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_doppelbeleg'
CREATE INDEX IF NOT EXISTS `idx_documents_doppelbeleg` ON `documents` (`customer_id`, `document_type`, `total_gross`, `document_date`);
