-- ---------------------------------------------------------------------------
-- The searches of the document lists and of the journal.
-- ---------------------------------------------------------------------------

-- The searched texts of documents, positions, customers and bookings by
-- word: a search reads the rows whose words begin with the words searched
-- for from these indexes instead of every row; InnoDB keeps them in step
-- with every change of the rows.
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_doc_suche` ON `documents` (`document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_di_suche` ON `document_items` (`sku`, `name`, `short_description`, `description`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_cust_suche` ON `customers` (`customer_number`, `company_name`, `first_name`, `last_name`);
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_book_suche` ON `bookings` (`description`, `booking_number`, `reference`, `notes`);
