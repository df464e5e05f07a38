-- Comments, links to other records and files of the tasks.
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
