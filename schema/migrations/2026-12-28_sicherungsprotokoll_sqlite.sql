-- The backup log, for databases installed before it came; a new
-- installation has it from its install script.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'backup_log'
CREATE TABLE IF NOT EXISTS `backup_log` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `backup_type` TEXT NOT NULL CHECK (`backup_type` IN ('full','database','documents')),
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` INTEGER DEFAULT NULL,
  `destination` VARCHAR(100) NOT NULL DEFAULT 'local',
  `encrypted` INTEGER NOT NULL DEFAULT 0,
  `status` TEXT NOT NULL CHECK (`status` IN ('success','failed')),
  `error_message` TEXT,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `part_count` INTEGER NOT NULL DEFAULT 1,
  `note` TEXT DEFAULT NULL,
  `location` VARCHAR(500) DEFAULT NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_backup_log_created_by` ON `backup_log` (`created_by`);

CREATE TRIGGER IF NOT EXISTS `trg_backup_log_ortszeit_ins` AFTER INSERT ON `backup_log` FOR EACH ROW
WHEN NEW.`created_at` = CURRENT_TIMESTAMP
BEGIN
  UPDATE `backup_log` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_backup_log_ortszeit_upd` AFTER UPDATE ON `backup_log` FOR EACH ROW
WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`
BEGIN
  UPDATE `backup_log` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
