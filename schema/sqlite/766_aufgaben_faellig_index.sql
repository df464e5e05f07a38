-- The open tasks in the order they fall due, for the start page's card of
-- due tasks: its statement walks this index from the oldest due date and
-- stops at the tenth task, instead of sorting every open task with a due
-- date. The statement names the index (SQLite's sampled statistics would
-- otherwise prefer the index on status and date and sort).
CREATE INDEX IF NOT EXISTS `idx_tasks_offen_faellig` ON `tasks` (`due_date`, `id`)
  WHERE `status` IN ('open', 'in_progress') AND `due_date` IS NOT NULL;
