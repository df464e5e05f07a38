-- ---------------------------------------------------------------------------
-- Hourly rates and notes of a project.
-- ---------------------------------------------------------------------------

-- A project's own rates and those taken over from the customer's hourly
-- rates (source_customer_rate_id); no unique key: the synchronisation merges
-- duplicates of customer-derived rows itself.
CREATE TABLE IF NOT EXISTS `erp_project_rates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `source_customer_rate_id` INT DEFAULT NULL,
  `name` VARCHAR(120) NOT NULL,
  `hourly_rate` DECIMAL(10,2) NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_disabled` INTEGER NOT NULL DEFAULT 0,
  `is_overridden` INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_epr_project` ON `erp_project_rates` (`project_id`, `sort_order`);

CREATE TABLE IF NOT EXISTS `erp_project_notes` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `note` TEXT NOT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pn_project` ON `erp_project_notes` (`project_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_notes_ortszeit_ins` AFTER INSERT ON `erp_project_notes` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_project_notes` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_notes_ortszeit_upd` AFTER UPDATE ON `erp_project_notes` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `erp_project_notes` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

