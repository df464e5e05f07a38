-- The kind of an incoming invoice and the down payments a final invoice
-- names, for databases installed before.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND column_name = 'invoice_kind'
ALTER TABLE `incoming_invoices` ADD COLUMN IF NOT EXISTS `invoice_kind` VARCHAR(20) NOT NULL DEFAULT 'standard';
-- The down payments an incoming final invoice names (BG-3), each once the
-- invoice of that number is held: "open" while undecided, "set_off" when
-- the down payment carries its own amounts and the final invoice only the
-- rest, "included" when the final invoice carries it and the down payment
-- asks nothing more.
CREATE TABLE IF NOT EXISTS `incoming_down_payment_links` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `final_invoice_id` INT UNSIGNED NOT NULL,
  `down_payment_number` VARCHAR(80) NOT NULL,
  `down_payment_invoice_id` INT UNSIGNED DEFAULT NULL,
  `state` VARCHAR(20) NOT NULL DEFAULT 'open',
  UNIQUE KEY `uq_idpl_final_nummer` (`final_invoice_id`, `down_payment_number`),
  KEY `idx_idpl_nummer` (`down_payment_number`),
  KEY `idx_idpl_down` (`down_payment_invoice_id`),
  CONSTRAINT `fk_idpl_final` FOREIGN KEY (`final_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_idpl_down` FOREIGN KEY (`down_payment_invoice_id`) REFERENCES `incoming_invoices` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
