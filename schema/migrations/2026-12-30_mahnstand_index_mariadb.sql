-- The dunning figures and the menu's dunning counter read the overdue
-- invoices from this index, for databases installed before it.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_mahnstand'
CREATE INDEX IF NOT EXISTS `idx_documents_mahnstand` ON `documents` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`);
