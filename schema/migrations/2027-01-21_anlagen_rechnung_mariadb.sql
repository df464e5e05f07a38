-- The index of the assets by the incoming invoice they were bought with (see
-- the install script's 981_anlagen_rechnung.sql), for databases installed
-- before it.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'assets' AND index_name = 'idx_assets_linked_invoice'
CREATE INDEX IF NOT EXISTS `idx_assets_linked_invoice` ON `assets` (`linked_incoming_invoice_id`);
