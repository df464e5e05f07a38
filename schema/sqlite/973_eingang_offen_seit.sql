-- ---------------------------------------------------------------------------
-- The posting an open supplier invoice is listed by, kept beside its open
-- amount.
-- ---------------------------------------------------------------------------
-- The invoice's first live posting of its expense on a liability account
-- and that posting's day: the payables tab of the open items lists the open
-- invoices in that order, a page of them read by the index below instead of
-- finding the posting of every open invoice. Written with `open_amount` by
-- the posting interface from the invoice's own postings; NULL while it has
-- none.
ALTER TABLE `incoming_invoices` ADD COLUMN `payable_booking_id` INTEGER NULL;
ALTER TABLE `incoming_invoices` ADD COLUMN `payable_date` DATE NULL;
CREATE INDEX IF NOT EXISTS `idx_in_offen_seit` ON `incoming_invoices` (`payable_date`, `payable_booking_id`, `status`, `open_amount`, `betrieb_id`);
-- A new installation has no invoice to fill from earlier postings.
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('offen_seit_nachtrag', 'vorgemerkt', 'system');
-- The supplier credit notes of a business apart from its invoices: their
-- list reads them by this index and sorts the few.
CREATE INDEX IF NOT EXISTS `idx_in_gutschriften` ON `incoming_invoices` (`betrieb_id`, `total_gross`, `invoice_date`, `id`);
