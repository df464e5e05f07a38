-- ---------------------------------------------------------------------------
-- Own texts of the mail templates: one row per template key. An empty
-- subject or body means that the built-in default applies.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `pdf_templates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `template_key` VARCHAR(50) NOT NULL UNIQUE,
  `name` VARCHAR(100) NOT NULL,
  `short_code` VARCHAR(20) DEFAULT NULL,
  `subject` VARCHAR(300) DEFAULT NULL,
  `body` TEXT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS `trg_pdf_templates_updated_at` AFTER UPDATE ON `pdf_templates` FOR EACH ROW
BEGIN
  UPDATE `pdf_templates` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;
