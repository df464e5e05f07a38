-- The prepaid amount of an incoming invoice, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('incoming_invoices') WHERE name = 'prepaid_amount'
-- What the invoice itself says was settled before it (BT-113 and BT-114,
-- less the down payments set off): counted in `paid_amount` so that only
-- the amount due stays open, but no payment of ours.
ALTER TABLE `incoming_invoices` ADD COLUMN `prepaid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0;
