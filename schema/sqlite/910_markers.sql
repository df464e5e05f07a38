-- Markers of the one-time conversions of the update scripts: a new database
-- has nothing to convert, so each conversion counts as done. The empty
-- zeitstempel_ortszeit_ab records that every time stamp of this database is
-- local time from the start.
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES
('epc_qr_entwuerfe_bereinigt', '', 'system'),
('pdf_folgeseiten_fusszeile_uebernommen', '', 'system'),
('pdf_fusszeilen_fest', '', 'system'),
('zahlung_steueranteil', '', 'system'),
('artikelnummer_ohne_def', '', 'system'),
('buchungspraefix_jahr', '', 'system'),
('zeitstempel_ortszeit_ab', '', 'system');
