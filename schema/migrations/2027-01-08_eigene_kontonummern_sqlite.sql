-- An account kept for businesses leaves its number to another business's
-- own: the number alone is no longer unique, the number with its scope is
-- (see the install script's 969_eigene_kontonummern.sql). SQLite drops a
-- column's UNIQUE only by rebuilding the table: every row is copied with its
-- id, the counter of ids stays where it was, the accounts assigned to
-- businesses get their scope, and the indexes and triggers of the table are
-- created again as the install scripts have them. Foreign keys are off
-- meanwhile so that the bookings and settings that point to the accounts
-- stay as they are.
-- guard: SELECT COUNT(*) = 1 FROM pragma_table_info('chart_of_accounts') WHERE `name` = 'number_scope'
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE `chart_of_accounts_neu` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `account_number` VARCHAR(10) NOT NULL,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `account_type` TEXT NOT NULL CHECK (`account_type` IN ('asset','liability','equity','revenue','expense')),
  `parent_id` INT DEFAULT NULL,
  `is_system` INTEGER NOT NULL DEFAULT 0,
  `tax_relevant` INTEGER NOT NULL DEFAULT 0,
  `classification` VARCHAR(50) DEFAULT NULL,
  `account_name_key` VARCHAR(100) DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `account_group` VARCHAR(80) DEFAULT NULL,
  `report_section` TEXT DEFAULT NULL CHECK (`report_section` IN ('income','expense','asset','liability','equity')),
  `report_key` VARCHAR(80) DEFAULT NULL,
  `chart_frame` VARCHAR(10) DEFAULT NULL,
  `is_cash_effective` INTEGER NOT NULL DEFAULT 1,
  `datev_automatic` INTEGER NOT NULL DEFAULT 0,
  `datev_tax_key` VARCHAR(4) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `number_scope` INTEGER DEFAULT 0,
  UNIQUE (`account_number`, `number_scope`),
  FOREIGN KEY (`parent_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
INSERT INTO `chart_of_accounts_neu` (`id`, `account_number`, `name`, `short_code`, `account_type`, `parent_id`, `is_system`, `tax_relevant`, `classification`, `account_name_key`, `description`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`, `datev_automatic`, `datev_tax_key`, `is_active`, `created_at`, `number_scope`)
  SELECT `id`, `account_number`, `name`, `short_code`, `account_type`, `parent_id`, `is_system`, `tax_relevant`, `classification`, `account_name_key`, `description`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`, `datev_automatic`, `datev_tax_key`, `is_active`, `created_at`, CASE WHEN EXISTS (SELECT 1 FROM `betrieb_chart_accounts` b WHERE b.`chart_account_id` = `chart_of_accounts`.`id`) THEN NULL ELSE 0 END
  FROM `chart_of_accounts`;
DELETE FROM `sqlite_sequence` WHERE `name` = 'chart_of_accounts_neu';
INSERT INTO `sqlite_sequence` (`name`, `seq`) SELECT 'chart_of_accounts_neu', `seq` FROM `sqlite_sequence` WHERE `name` = 'chart_of_accounts';
DROP TABLE `chart_of_accounts`;
ALTER TABLE `chart_of_accounts_neu` RENAME TO `chart_of_accounts`;
CREATE INDEX `idx_account_number` ON `chart_of_accounts` (`account_number`);
CREATE INDEX `idx_account_type` ON `chart_of_accounts` (`account_type`);
CREATE INDEX `idx_report_section` ON `chart_of_accounts` (`report_section`, `report_key`);
CREATE TRIGGER `trg_chart_of_accounts_ortszeit_ins` AFTER INSERT ON `chart_of_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `chart_of_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER `trg_chart_of_accounts_ortszeit_upd` AFTER UPDATE ON `chart_of_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `chart_of_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER `kh_konto_eigen_neu` AFTER INSERT ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = NULL WHERE `id` = NEW.`chart_account_id` AND `number_scope` IS NOT NULL;
END;

CREATE TRIGGER `kh_konto_eigen_weg` AFTER DELETE ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = 0 WHERE `id` = OLD.`chart_account_id` AND `number_scope` IS NULL
    AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = OLD.`chart_account_id`);
END;
COMMIT;
PRAGMA foreign_keys = ON;
