-- The document archive: categories, documents with their current version,
-- and every stored version.
CREATE TABLE IF NOT EXISTS `dms_document_categories` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `parent_id` INT DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`parent_id`) REFERENCES `dms_document_categories` (`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `dms_documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `title` VARCHAR(300) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `category_id` INT DEFAULT NULL,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_type` VARCHAR(50) NOT NULL,
  `file_size` INT NOT NULL,
  `version` INT NOT NULL DEFAULT 1,
  `tags` TEXT DEFAULT NULL,
  `org_unit_id` INT DEFAULT NULL,
  `betrieb_id` INT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`category_id`) REFERENCES `dms_document_categories` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_doc_category` ON `dms_documents` (`category_id`);
CREATE INDEX IF NOT EXISTS `idx_doc_updated` ON `dms_documents` (`updated_at`, `id`);

CREATE TABLE IF NOT EXISTS `dms_document_versions` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `version` INT NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `file_size` INT NOT NULL,
  `change_notes` TEXT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`document_id`) REFERENCES `dms_documents` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`uploaded_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_doc_version` ON `dms_document_versions` (`document_id`, `version`);
