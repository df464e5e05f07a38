-- The comments, links and files of the tasks and the document archive, for
-- databases installed before they came; a new installation has them from
-- its install script. Tasks gain the unused organisation column and an
-- index by due date.
-- guard: SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'task_file_cleanup') * (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'dms_document_versions')
ALTER TABLE `tasks` ADD COLUMN `org_unit_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_task_due` ON `tasks` (`due_date`);
-- The order of the task list (priority rank, tasks without due date last,
-- due date), so that a page is read from the index instead of sorting
-- every open task.
CREATE INDEX IF NOT EXISTS `idx_task_rang` ON `tasks` ((CASE `priority` WHEN 'urgent' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 WHEN 'low' THEN 4 ELSE 5 END), (`due_date` IS NULL), `due_date`, `id`);

CREATE TABLE IF NOT EXISTS `task_comments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `task_id` INT NOT NULL,
  `user_id` INT DEFAULT NULL,
  `comment` TEXT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_task_comments_task` ON `task_comments` (`task_id`);

CREATE TABLE IF NOT EXISTS `task_links` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `task_id` INT NOT NULL,
  `entity_type` TEXT NOT NULL CHECK (`entity_type` IN ('customer','customer_group','product','product_category','project')),
  `entity_id` INT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_task_links` ON `task_links` (`task_id`, `entity_type`, `entity_id`);
CREATE INDEX IF NOT EXISTS `idx_task_links_entity` ON `task_links` (`entity_type`, `entity_id`);

CREATE TABLE IF NOT EXISTS `task_documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `task_id` INT NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_size` INT NOT NULL DEFAULT 0,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_task_documents_task` ON `task_documents` (`task_id`);

-- The stored files of a task deleted elsewhere: its file rows go with it by
-- the foreign key, their paths wait here until the program removes the
-- files after the deletion is committed.
CREATE TABLE IF NOT EXISTS `task_file_cleanup` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `file_path` VARCHAR(500) NOT NULL
);
CREATE TABLE IF NOT EXISTS `dms_document_categories` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `parent_id` INT DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`parent_id`) REFERENCES `dms_document_categories` (`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `dms_documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `title` VARCHAR(300) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `category_id` INT DEFAULT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_type` VARCHAR(50) NOT NULL,
  `file_size` INT NOT NULL,
  `version` INT NOT NULL DEFAULT 1,
  `tags` TEXT DEFAULT NULL,
  `org_unit_id` INT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`category_id`) REFERENCES `dms_document_categories` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_doc_category` ON `dms_documents` (`category_id`);
CREATE INDEX IF NOT EXISTS `idx_doc_updated` ON `dms_documents` (`updated_at`, `id`);

CREATE TABLE IF NOT EXISTS `dms_document_versions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `version` INT NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_size` INT NOT NULL,
  `change_notes` TEXT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`document_id`) REFERENCES `dms_documents` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_doc_version` ON `dms_document_versions` (`document_id`, `version`);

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
