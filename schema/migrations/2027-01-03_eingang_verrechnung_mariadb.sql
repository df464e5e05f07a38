-- What a set-off of incoming down payments changed, for databases installed
-- before.
-- guard: SELECT COUNT(*) = 3 FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'incoming_down_payment_links' AND column_name IN ('prior_status', 'set_off_gross', 'set_off_paid')
-- What a set-off or an inclusion changed, so that undoing either document
-- restores it: the status an included down payment had before it was
-- closed; the gross and the paid amount a set-off took from the final
-- invoice (NULL: it took nothing, both invoices were booked).
ALTER TABLE `incoming_down_payment_links` ADD COLUMN IF NOT EXISTS `prior_status` VARCHAR(20) DEFAULT NULL;
ALTER TABLE `incoming_down_payment_links` ADD COLUMN IF NOT EXISTS `set_off_gross` DECIMAL(14,2) DEFAULT NULL;
ALTER TABLE `incoming_down_payment_links` ADD COLUMN IF NOT EXISTS `set_off_paid` DECIMAL(14,2) DEFAULT NULL;

-- The net and VAT a set-off took from the final invoice's VAT breakdown,
-- rate by rate.
CREATE TABLE IF NOT EXISTS `incoming_down_payment_set_offs` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `link_id` INT UNSIGNED NOT NULL,
  `tax_rate` DECIMAL(5,2) NOT NULL,
  `net_amount` DECIMAL(14,2) NOT NULL,
  `tax_amount` DECIMAL(14,2) NOT NULL,
  KEY `idx_idps_link` (`link_id`),
  CONSTRAINT `fk_idps_link` FOREIGN KEY (`link_id`) REFERENCES `incoming_down_payment_links` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
