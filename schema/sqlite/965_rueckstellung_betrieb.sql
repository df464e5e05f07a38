-- The business a provision was formed in: its lists and its changes belong
-- to the users of that business. NULL: a provision of the whole
-- installation, formed by a user without business restriction.
ALTER TABLE `provisions` ADD COLUMN `betrieb_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_provisions_betrieb` ON `provisions` (`betrieb_id`);
