-- An account kept for businesses leaves its number to another business's
-- own: the number alone is no longer unique, the number with its scope is,
-- and the triggers of the install script's 969_eigene_kontonummern.sql keep
-- the scope with the assignments; the accounts assigned so far get theirs.
-- guard: SELECT COUNT(*) = 2 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_konto_eigen_neu', 'kh_konto_eigen_weg')
ALTER TABLE `chart_of_accounts` ADD COLUMN IF NOT EXISTS `number_scope` TINYINT DEFAULT 0;
UPDATE `chart_of_accounts` c SET c.`number_scope` = NULL
  WHERE EXISTS (SELECT 1 FROM `betrieb_chart_accounts` b WHERE b.`chart_account_id` = c.`id`);
ALTER TABLE `chart_of_accounts` ADD UNIQUE KEY IF NOT EXISTS `uk_account_number_scope` (`account_number`, `number_scope`);
ALTER TABLE `chart_of_accounts` DROP INDEX IF EXISTS `account_number`;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_konto_eigen_neu` AFTER INSERT ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = NULL WHERE `id` = NEW.`chart_account_id` AND `number_scope` IS NOT NULL;
END//

CREATE TRIGGER IF NOT EXISTS `kh_konto_eigen_weg` AFTER DELETE ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = 0 WHERE `id` = OLD.`chart_account_id` AND `number_scope` IS NULL
    AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = OLD.`chart_account_id`);
END//

DELIMITER ;
