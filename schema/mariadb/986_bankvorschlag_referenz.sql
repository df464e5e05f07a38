-- ---------------------------------------------------------------------------
-- The supplier invoices a statement line's purpose names by their reference,
-- found by index: the bank proposals read the invoices a line can point to,
-- not every open one.
-- ---------------------------------------------------------------------------
CREATE INDEX IF NOT EXISTS `idx_in_referenz` ON `incoming_invoices` (`betrieb_id`, `reference`);
