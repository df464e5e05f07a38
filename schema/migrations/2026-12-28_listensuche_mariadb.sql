-- The search indexes of the document lists and of the journal, for databases
-- installed before they came; a new installation has them from its install
-- script.
-- guard: SELECT COUNT(DISTINCT index_name) = 4 FROM information_schema.statistics WHERE table_schema = DATABASE() AND index_name IN ('idx_doc_suche', 'idx_di_suche', 'idx_cust_suche', 'idx_book_suche')
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_doc_suche` ON `documents` (`document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_di_suche` ON `document_items` (`sku`, `name`, `short_description`, `description`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_cust_suche` ON `customers` (`customer_number`, `company_name`, `first_name`, `last_name`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_book_suche` ON `bookings` (`description`, `booking_number`, `reference`, `notes`);
