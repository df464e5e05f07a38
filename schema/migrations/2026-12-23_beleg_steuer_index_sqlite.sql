-- The indexes of the items and payments by document for the tax figures,
-- for databases installed before they came; a new installation has them
-- from its install script.
-- guard: SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'index' AND name IN ('idx_items_steuer', 'idx_pay_doc_datum')
CREATE INDEX IF NOT EXISTS `idx_items_steuer` ON `document_items` (`document_id`, `tax_rate`, `tax_category`, `line_net`, `line_tax`);
CREATE INDEX IF NOT EXISTS `idx_pay_doc_datum` ON `payments` (`document_id`, `payment_date`, `amount`);
