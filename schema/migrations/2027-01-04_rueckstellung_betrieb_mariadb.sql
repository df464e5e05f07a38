-- The business of a provision, for databases installed before: the column,
-- then the business of the booking that formed it where there is one.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'provisions' AND column_name = 'betrieb_id'
ALTER TABLE `provisions` ADD COLUMN IF NOT EXISTS `betrieb_id` INT UNSIGNED DEFAULT NULL,
  ADD KEY IF NOT EXISTS `idx_provisions_betrieb` (`betrieb_id`);
-- schritt: zuordnen
-- guard: SELECT COUNT(*) = 0 FROM `provisions` p JOIN `bookings` b ON b.`id` = p.`booking_id` WHERE p.`betrieb_id` IS NULL AND COALESCE(b.`betrieb_id`, 0) > 0
UPDATE `provisions` p JOIN `bookings` b ON b.`id` = p.`booking_id` SET p.`betrieb_id` = b.`betrieb_id`
WHERE p.`betrieb_id` IS NULL AND COALESCE(b.`betrieb_id`, 0) > 0;
