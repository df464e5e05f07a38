-- The kept open amount of each document, for databases installed before
-- (see the install script's 970_offener_betrag.sql). The program fills it
-- for the documents already there from their postings, in bounded chunks,
-- once the update has run (the setting below holds where the fill stands; it stays, as "fertig",
-- once every document is filled).
-- schritt: belege
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'documents' AND column_name = 'open_amount'
ALTER TABLE `documents` ADD COLUMN `open_amount` DECIMAL(14,2) NULL;
-- schritt: eingang
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND column_name = 'open_amount'
ALTER TABLE `incoming_invoices` ADD COLUMN `open_amount` DECIMAL(14,2) NULL;
-- schritt: index_belege
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_open_amount'
CREATE INDEX `idx_documents_open_amount` ON `documents` (`open_amount`);
-- schritt: index_eingang
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_incoming_invoices_open_amount'
CREATE INDEX `idx_incoming_invoices_open_amount` ON `incoming_invoices` (`open_amount`);
-- schritt: index_zahlungen
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'payments' AND index_name = 'idx_pay_buchung'
CREATE INDEX `idx_pay_buchung` ON `payments` (`main_db_source_id`);
-- schritt: nachtrag
-- guard: SELECT COUNT(*) FROM `settings` WHERE `key` = 'offener_betrag_nachtrag'
INSERT IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('offener_betrag_nachtrag', '0', 'system');
