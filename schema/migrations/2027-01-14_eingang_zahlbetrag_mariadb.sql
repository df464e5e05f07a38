-- For databases installed before (see the install script's
-- 974_eingang_zahlbetrag.sql): the amount due a received e-invoice states.
-- Invoices read before keep none; their page names no second figure.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND column_name = 'stated_amount_due'
ALTER TABLE `incoming_invoices` ADD COLUMN `stated_amount_due` DECIMAL(14,2) NULL;
