-- ---------------------------------------------------------------------------
-- The items and payments of documents, for the tax figures.
-- ---------------------------------------------------------------------------

-- The advance VAT return, the EÜR and the recapitulative statement sum the
-- items of a period's documents per rate and category, and by payment the
-- share each payment of the period pays. These indexes hold every column
-- those sums read, so the items and payments are read from the index alone
-- instead of one row lookup per item and per payment.
CREATE INDEX IF NOT EXISTS `idx_items_steuer` ON `document_items` (`document_id`, `tax_rate`, `tax_category`, `line_net`, `line_tax`);
CREATE INDEX IF NOT EXISTS `idx_pay_doc_datum` ON `payments` (`document_id`, `payment_date`, `amount`);
