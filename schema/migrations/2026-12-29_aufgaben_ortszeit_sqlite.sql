-- A task's completion stamped with the database's clock (UTC) becomes
-- local time, as the other time stamps of the tasks do; for databases
-- installed before the trigger.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'trg_tasks_ortszeit_upd'
CREATE TRIGGER IF NOT EXISTS `trg_tasks_ortszeit_upd` AFTER UPDATE OF `completed_at` ON `tasks` FOR EACH ROW
WHEN (NEW.`completed_at` = CURRENT_TIMESTAMP AND NEW.`completed_at` IS NOT OLD.`completed_at`)
BEGIN
  UPDATE `tasks` SET `completed_at` = datetime(NEW.`completed_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
