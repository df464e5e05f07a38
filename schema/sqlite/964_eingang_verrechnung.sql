-- What the invoice itself says was settled before it (BT-113 and BT-114,
-- less the down payments set off): counted in `paid_amount` so that only
-- the amount due stays open, but no payment of ours.
ALTER TABLE `incoming_invoices` ADD COLUMN `prepaid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0;

-- What a set-off or an inclusion changed, so that undoing either document
-- restores it: the status an included down payment had before it was
-- closed; the gross and the paid amount a set-off took from the final
-- invoice (NULL: it took nothing, both invoices were booked).
ALTER TABLE `incoming_down_payment_links` ADD COLUMN `prior_status` VARCHAR(20) DEFAULT NULL;
ALTER TABLE `incoming_down_payment_links` ADD COLUMN `set_off_gross` DECIMAL(14,2) DEFAULT NULL;
ALTER TABLE `incoming_down_payment_links` ADD COLUMN `set_off_paid` DECIMAL(14,2) DEFAULT NULL;

-- The net and VAT a set-off took from the final invoice's VAT breakdown,
-- rate by rate.
CREATE TABLE IF NOT EXISTS `incoming_down_payment_set_offs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `link_id` INT NOT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL,
  `tax_amount` DECIMAL(14,2) NOT NULL,
  FOREIGN KEY (`link_id`) REFERENCES `incoming_down_payment_links` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_idps_link` ON `incoming_down_payment_set_offs` (`link_id`);
