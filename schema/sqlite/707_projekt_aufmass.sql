-- ---------------------------------------------------------------------------
-- Site records of projects: measurements, reports, acceptances and files.
-- ---------------------------------------------------------------------------

-- gaeb_item_id names an item of a stored bill of quantities; no foreign key.
CREATE TABLE IF NOT EXISTS `project_measurements` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `unit_code` VARCHAR(10) NOT NULL DEFAULT 'MTK',
  `unit_price` DECIMAL(12,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `variant_id` INT DEFAULT NULL,
  `note` TEXT DEFAULT NULL,
  `project_entry_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `gaeb_item_id` INT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS `idx_measurements_project` ON `project_measurements` (`project_id`);
CREATE TRIGGER IF NOT EXISTS `trg_project_measurements_updated_at` AFTER UPDATE ON `project_measurements` FOR EACH ROW
BEGIN
  UPDATE `project_measurements` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
CREATE TRIGGER IF NOT EXISTS `trg_project_measurements_ortszeit_ins` AFTER INSERT ON `project_measurements` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_measurements` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TABLE IF NOT EXISTS `project_measurement_lines` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `measurement_id` INT NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `description` VARCHAR(250) DEFAULT NULL,
  `factor` DECIMAL(12,3) NOT NULL DEFAULT 1,
  `length` DECIMAL(12,3) DEFAULT NULL,
  `width` DECIMAL(12,3) DEFAULT NULL,
  `height` DECIMAL(12,3) DEFAULT NULL,
  `is_deduction` INTEGER NOT NULL DEFAULT 0,
  `quantity` DECIMAL(14,3) NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS `idx_measlines_measurement` ON `project_measurement_lines` (`measurement_id`);

-- Daily and Regie reports; a signed report (signature_path set) is kept.
CREATE TABLE IF NOT EXISTS `project_reports` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `report_type` VARCHAR(10) NOT NULL DEFAULT 'daily',
  `report_date` DATE NOT NULL,
  `weather` VARCHAR(100) DEFAULT NULL,
  `temperature` VARCHAR(20) DEFAULT NULL,
  `present_persons` TEXT DEFAULT NULL,
  `work_done` TEXT DEFAULT NULL,
  `obstacles` TEXT DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `signer_name` VARCHAR(150) DEFAULT NULL,
  `signature_path` VARCHAR(500) DEFAULT NULL,
  `signed_at` DATETIME DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_reports_project` ON `project_reports` (`project_id`, `report_date`);
CREATE TRIGGER IF NOT EXISTS `trg_project_reports_updated_at` AFTER UPDATE ON `project_reports` FOR EACH ROW
BEGIN
  UPDATE `project_reports` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
CREATE TRIGGER IF NOT EXISTS `trg_project_reports_ortszeit_ins` AFTER INSERT ON `project_reports` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_reports` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

-- Acceptance protocols with the reminder task of the warranty's end.
CREATE TABLE IF NOT EXISTS `project_acceptances` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `acceptance_date` DATE NOT NULL,
  `acceptance_type` VARCHAR(20) NOT NULL DEFAULT 'full',
  `participants` TEXT DEFAULT NULL,
  `defects` TEXT DEFAULT NULL,
  `reservations` TEXT DEFAULT NULL,
  `warranty_years` INT NOT NULL DEFAULT 5,
  `warranty_end` DATE DEFAULT NULL,
  `signer_name` VARCHAR(150) DEFAULT NULL,
  `signature_path` VARCHAR(500) DEFAULT NULL,
  `signed_at` DATETIME DEFAULT NULL,
  `task_id` INT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_acceptances_project` ON `project_acceptances` (`project_id`);
CREATE INDEX IF NOT EXISTS `idx_acceptances_warranty` ON `project_acceptances` (`warranty_end`);
CREATE TRIGGER IF NOT EXISTS `trg_project_acceptances_ortszeit_ins` AFTER INSERT ON `project_acceptances` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `project_acceptances` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

-- Files of a project, optionally attached to a task, report, acceptance or note.
CREATE TABLE IF NOT EXISTS `erp_project_documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `project_id` INT NOT NULL,
  `title` VARCHAR(250) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_size` INT NOT NULL DEFAULT 0,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `report_id` INT DEFAULT NULL,
  `task_id` INT DEFAULT NULL,
  `acceptance_id` INT DEFAULT NULL,
  `note_id` INT DEFAULT NULL,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pd_project` ON `erp_project_documents` (`project_id`);
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_documents_ortszeit_ins` AFTER INSERT ON `erp_project_documents` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_project_documents` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS `trg_erp_project_documents_ortszeit_upd` AFTER UPDATE ON `erp_project_documents` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `erp_project_documents` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
