-- ---------------------------------------------------------------------------
-- Stages, change orders and tasks of projects.
-- ---------------------------------------------------------------------------

-- Milestones: a fixed net amount or a share of the billing basis, with the
-- down-payment invoice that bills the stage.
CREATE TABLE IF NOT EXISTS `project_milestones` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `title` VARCHAR(200) NOT NULL,
  `amount` DECIMAL(14,2) DEFAULT NULL,
  `percent` DECIMAL(6,2) DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `document_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_milestones_project` ON `project_milestones` (`project_id`);
CREATE TRIGGER IF NOT EXISTS `trg_project_milestones_ortszeit_ins` AFTER INSERT ON `project_milestones` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_milestones` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_project_milestones_ortszeit_upd` AFTER UPDATE ON `project_milestones` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `project_milestones` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

-- Change orders: offers with a running number within the project; the
-- unique key is the last guard against two orders of one number.
CREATE TABLE IF NOT EXISTS `project_change_orders` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `document_id` INT NOT NULL,
  `number` INT NOT NULL DEFAULT 1,
  `title` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_changeorders_project_number` ON `project_change_orders` (`project_id`, `number`);
CREATE TRIGGER IF NOT EXISTS `trg_project_change_orders_ortszeit_ins` AFTER INSERT ON `project_change_orders` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_change_orders` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_project_change_orders_ortszeit_upd` AFTER UPDATE ON `project_change_orders` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `project_change_orders` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

-- Tasks, of a project when related_entity_type is 'project'.
CREATE TABLE IF NOT EXISTS `tasks` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `title` VARCHAR(300) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `priority` TEXT NOT NULL DEFAULT 'medium' CHECK (`priority` IN ('low','medium','high','urgent')),
  `status` TEXT NOT NULL DEFAULT 'open' CHECK (`status` IN ('open','in_progress','waiting','completed','cancelled')),
  `assigned_to` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `reminder_date` DATE DEFAULT NULL,
  `completed_at` DATETIME DEFAULT NULL,
  `related_entity_type` VARCHAR(50) DEFAULT NULL,
  `related_entity_id` INT DEFAULT NULL,
  `org_unit_id` INT DEFAULT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`assigned_to`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_tasks_related` ON `tasks` (`related_entity_type`, `related_entity_id`);
CREATE INDEX IF NOT EXISTS `idx_tasks_status_due` ON `tasks` (`status`, `due_date`);
CREATE INDEX IF NOT EXISTS `idx_tasks_assigned` ON `tasks` (`assigned_to`);
CREATE INDEX IF NOT EXISTS `idx_task_due` ON `tasks` (`due_date`);
CREATE TRIGGER IF NOT EXISTS `trg_tasks_updated_at` AFTER UPDATE ON `tasks` FOR EACH ROW
BEGIN
  UPDATE `tasks` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
CREATE TRIGGER IF NOT EXISTS `trg_tasks_ortszeit_ins` AFTER INSERT ON `tasks` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tasks` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

-- Templates of projects: rates, task titles and milestones as JSON arrays.
CREATE TABLE IF NOT EXISTS `project_templates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(150) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'time_material',
  `default_tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `planned_hours` DECIMAL(10,2) DEFAULT NULL,
  `budget` DECIMAL(12,2) DEFAULT NULL,
  `rates_json` TEXT DEFAULT NULL,
  `tasks_json` TEXT DEFAULT NULL,
  `milestones_json` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS `trg_project_templates_ortszeit_ins` AFTER INSERT ON `project_templates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_templates` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_project_templates_ortszeit_upd` AFTER UPDATE ON `project_templates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `project_templates` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
