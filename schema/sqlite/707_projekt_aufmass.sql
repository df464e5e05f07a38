-- ---------------------------------------------------------------------------
-- Site records of projects: measurements with their lines.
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
