-- ---------------------------------------------------------------------------
-- Own texts of the mail templates: one row per template key. An empty
-- subject or body means that the built-in default applies.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `pdf_templates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `template_key` VARCHAR(50) NOT NULL,
  `name` VARCHAR(100) NOT NULL,
  `short_code` VARCHAR(20) DEFAULT NULL,
  `subject` VARCHAR(300) DEFAULT NULL,
  `body` TEXT NOT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uniq_pdf_templates_key` (`template_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
