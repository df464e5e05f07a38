-- ---------------------------------------------------------------------------
-- The search of the incoming-invoice list.
-- ---------------------------------------------------------------------------

-- Number, supplier, reference and IBAN of every invoice by word: a search
-- reads the invoices whose words begin with the words searched for from
-- this index instead of every invoice of the business; InnoDB keeps it in
-- step with every change of the row.
CREATE FULLTEXT INDEX IF NOT EXISTS `idx_in_suche` ON `incoming_invoices` (`invoice_number`, `vendor_name`, `reference`, `vendor_iban`);
