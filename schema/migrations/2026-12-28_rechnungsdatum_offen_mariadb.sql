-- Incoming invoices whose file names no issue date keep none instead of
-- the day of the upload; rows, indexes and triggers stay as they are.
-- guard: SELECT COUNT(*) = 1 FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND column_name = 'invoice_date' AND is_nullable = 'YES'
ALTER TABLE `incoming_invoices` MODIFY `invoice_date` DATE DEFAULT NULL;
