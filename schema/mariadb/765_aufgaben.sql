-- Comments, links to other records and files of the tasks.

-- The order of the task list (priority rank, tasks without due date last,
-- due date), so that a page is read from the index instead of sorting
-- every open task.
ALTER TABLE `tasks`
  ADD COLUMN IF NOT EXISTS `priority_rank` TINYINT GENERATED ALWAYS AS (CASE `priority` WHEN 'urgent' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 WHEN 'low' THEN 4 ELSE 5 END) VIRTUAL INVISIBLE,
  ADD COLUMN IF NOT EXISTS `due_missing` TINYINT GENERATED ALWAYS AS (`due_date` IS NULL) VIRTUAL INVISIBLE;
CREATE INDEX IF NOT EXISTS `idx_task_rang` ON `tasks` (`priority_rank`, `due_missing`, `due_date`, `id`);

CREATE TABLE IF NOT EXISTS `task_comments` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `task_id` INT UNSIGNED NOT NULL,
  `user_id` INT UNSIGNED DEFAULT NULL,
  `comment` TEXT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_task_comments_task` (`task_id`),
  CONSTRAINT `fk_task_comments_task` FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_task_comments_user` FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `task_links` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `task_id` INT UNSIGNED NOT NULL,
  `entity_type` ENUM('customer','customer_group','product','product_category','project') NOT NULL COMMENT 'Art des verknüpften Datensatzes',
  `entity_id` INT UNSIGNED NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_task_links` (`task_id`, `entity_type`, `entity_id`),
  KEY `idx_task_links_entity` (`entity_type`, `entity_id`),
  CONSTRAINT `fk_task_links_task` FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `task_documents` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `task_id` INT UNSIGNED NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL COMMENT 'Ursprünglicher Dateiname',
  `file_path` VARCHAR(500) NOT NULL COMMENT 'Pfad relativ zum Upload-Ordner',
  `file_size` INT UNSIGNED NOT NULL DEFAULT 0,
  `uploaded_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_task_documents_task` (`task_id`),
  CONSTRAINT `fk_task_documents_task` FOREIGN KEY (`task_id`) REFERENCES `tasks` (`id`) ON DELETE CASCADE,
  CONSTRAINT `fk_task_documents_user` FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The stored files of a task deleted elsewhere: its file rows go with it by
-- the foreign key, their paths wait here until the program removes the
-- files after the deletion is committed.
CREATE TABLE IF NOT EXISTS `task_file_cleanup` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `file_path` VARCHAR(500) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A cascade fires no trigger of the child table, so the task's own
-- deletion notes the paths. The body ends at "//" (see 950_festschreibung.sql).
DELIMITER //

CREATE TRIGGER IF NOT EXISTS `trg_tasks_dateien_aufraeumen` BEFORE DELETE ON `tasks` FOR EACH ROW
BEGIN
  INSERT INTO `task_file_cleanup` (`file_path`) SELECT `file_path` FROM `task_documents` WHERE `task_id` = OLD.`id`;
END//

DELIMITER ;
