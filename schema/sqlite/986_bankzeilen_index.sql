-- ---------------------------------------------------------------------------
-- The supplier invoices a statement line's purpose names by their reference,
-- and the posting a line's match key names, found by index: the bank
-- proposals read the invoices a line can point to, not every open one, and
-- the look-up of the booking a line may already have reads that posting,
-- not every posting.
-- ---------------------------------------------------------------------------
CREATE INDEX IF NOT EXISTS `idx_in_referenz` ON `incoming_invoices` (`betrieb_id`, `reference`);
CREATE INDEX IF NOT EXISTS `idx_bookings_abgleich` ON `bookings` (`bank_import_match_key`) WHERE `bank_import_match_key` IS NOT NULL;
