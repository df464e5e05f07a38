-- The index of the open tasks in the order they fall due (see the install
-- script's 766_aufgaben_faellig_index.sql), for databases installed before it.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_tasks_offen_faellig'
CREATE INDEX IF NOT EXISTS `idx_tasks_offen_faellig` ON `tasks` (`due_date`, `id`)
  WHERE `status` IN ('open', 'in_progress') AND `due_date` IS NOT NULL;
