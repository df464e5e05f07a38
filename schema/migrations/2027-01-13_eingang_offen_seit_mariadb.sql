-- For databases installed before (see the install script's
-- 973_eingang_offen_seit.sql): the posting an open supplier invoice is
-- listed by and its day, kept beside its open amount, and the index of the
-- supplier credit notes. The program's chunked fill of the kept figures
-- (the setting offener_betrag_nachtrag) writes the posting for the supplier
-- invoices already there from their own postings: the fill is set back to
-- the supplier invoices unless it has still to reach them.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND column_name = 'payable_date'
ALTER TABLE `incoming_invoices` ADD COLUMN `payable_booking_id` INT UNSIGNED NULL;
ALTER TABLE `incoming_invoices` ADD COLUMN `payable_date` DATE NULL;
-- schritt: index
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_offen_seit'
CREATE INDEX IF NOT EXISTS `idx_in_offen_seit` ON `incoming_invoices` (`payable_date`, `payable_booking_id`, `status`, `open_amount`, `betrieb_id`);
-- schritt: index_gutschriften
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_gutschriften'
CREATE INDEX IF NOT EXISTS `idx_in_gutschriften` ON `incoming_invoices` (`betrieb_id`, `total_gross`, `invoice_date`, `id`);
-- schritt: nachtrag
-- guard: SELECT COUNT(*) FROM `settings` WHERE `key` = 'offen_seit_nachtrag'
UPDATE `settings` SET `value` = 'incoming_invoices:0' WHERE `key` = 'offener_betrag_nachtrag' AND (`value` = 'fertig' OR `value` LIKE 'incoming_invoices:%');
INSERT IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('offen_seit_nachtrag', 'vorgemerkt', 'system');
