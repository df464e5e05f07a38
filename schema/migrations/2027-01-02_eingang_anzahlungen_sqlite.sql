-- The kind of an incoming invoice and the down payments a final invoice
-- names, for databases installed before.
-- guard: SELECT COUNT(*) FROM pragma_table_info('incoming_invoices') WHERE name = 'invoice_kind'
ALTER TABLE `incoming_invoices` ADD COLUMN `invoice_kind` VARCHAR(20) NOT NULL DEFAULT 'standard';
-- The down payments an incoming final invoice names (BG-3), each once the
-- invoice of that number is held: "open" while undecided, "set_off" when
-- the down payment carries its own amounts and the final invoice only the
-- rest, "included" when the final invoice carries it and the down payment
-- asks nothing more.
CREATE TABLE IF NOT EXISTS `incoming_down_payment_links` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `final_invoice_id` INT NOT NULL,
  `down_payment_number` VARCHAR(80) NOT NULL,
  `down_payment_invoice_id` INT DEFAULT NULL,
  `state` VARCHAR(20) NOT NULL DEFAULT 'open',
  FOREIGN KEY (`final_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`down_payment_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_idpl_final_nummer` ON `incoming_down_payment_links` (`final_invoice_id`, `down_payment_number`);
CREATE INDEX IF NOT EXISTS `idx_idpl_nummer` ON `incoming_down_payment_links` (`down_payment_number`);
CREATE INDEX IF NOT EXISTS `idx_idpl_down` ON `incoming_down_payment_links` (`down_payment_invoice_id`);
