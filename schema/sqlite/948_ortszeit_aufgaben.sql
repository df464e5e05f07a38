-- Time stamps of the task comments, links and files in local time, as
-- everywhere else; the paths of a deleted task's files kept for removal.
-- A completion stamped with the database's clock (UTC) by any statement
-- becomes local time like the application's own stamps.
CREATE TRIGGER IF NOT EXISTS `trg_tasks_ortszeit_upd` AFTER UPDATE OF `completed_at` ON `tasks` FOR EACH ROW
WHEN (NEW.`completed_at` = CURRENT_TIMESTAMP AND NEW.`completed_at` IS NOT OLD.`completed_at`)
BEGIN
  UPDATE `tasks` SET `completed_at` = datetime(NEW.`completed_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_task_comments_ortszeit_ins` AFTER INSERT ON `task_comments` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `task_comments` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_task_links_ortszeit_ins` AFTER INSERT ON `task_links` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `task_links` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_task_documents_ortszeit_ins` AFTER INSERT ON `task_documents` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `task_documents` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tasks_dateien_aufraeumen` BEFORE DELETE ON `tasks` FOR EACH ROW
BEGIN
  INSERT INTO `task_file_cleanup` (`file_path`) SELECT `file_path` FROM `task_documents` WHERE `task_id` = OLD.`id`;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dms_document_categories_ortszeit_ins` AFTER INSERT ON `dms_document_categories` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `dms_document_categories` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dms_documents_ortszeit_ins` AFTER INSERT ON `dms_documents` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `dms_documents` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dms_documents_updated_at` AFTER UPDATE ON `dms_documents` FOR EACH ROW
WHEN NEW.`updated_at` IS OLD.`updated_at`
BEGIN
  UPDATE `dms_documents` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dms_document_versions_ortszeit_ins` AFTER INSERT ON `dms_document_versions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `dms_document_versions` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
