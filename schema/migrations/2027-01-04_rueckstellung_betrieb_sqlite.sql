-- The business of a provision, for databases installed before: the column,
-- then the business of the booking that formed it where there is one.
-- schritt: spalte
-- guard: SELECT COUNT(*) FROM pragma_table_info('provisions') WHERE name = 'betrieb_id'
ALTER TABLE `provisions` ADD COLUMN `betrieb_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_provisions_betrieb` ON `provisions` (`betrieb_id`);
-- schritt: zuordnen
-- guard: SELECT COUNT(*) = 0 FROM `provisions` p JOIN `bookings` b ON b.`id` = p.`booking_id` WHERE p.`betrieb_id` IS NULL AND COALESCE(b.`betrieb_id`, 0) > 0
UPDATE `provisions` SET `betrieb_id` = (SELECT b.`betrieb_id` FROM `bookings` b WHERE b.`id` = `provisions`.`booking_id`)
WHERE `betrieb_id` IS NULL AND EXISTS (SELECT 1 FROM `bookings` b WHERE b.`id` = `provisions`.`booking_id` AND COALESCE(b.`betrieb_id`, 0) > 0);
