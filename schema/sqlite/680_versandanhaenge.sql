-- Files that go along automatically with the e-mails of sales documents
-- (rules), and the log of every file sent. A rule without business applies
-- to all businesses; the log keeps its rows when a rule is deleted.
CREATE TABLE IF NOT EXISTS `mail_auto_attachments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT DEFAULT NULL,
  `name` VARCHAR(120) NOT NULL,
  `document_types` VARCHAR(255) NOT NULL DEFAULT '',
  `valid_from` DATE DEFAULT NULL,
  `valid_until` DATE DEFAULT NULL,
  `customer_group_id` INT DEFAULT NULL,
  `customer_kind` VARCHAR(10) NOT NULL DEFAULT '',
  `language` VARCHAR(5) NOT NULL DEFAULT '',
  `once_per_customer` TINYINT NOT NULL DEFAULT 0,
  `mail_text` TEXT DEFAULT NULL,
  `is_active` TINYINT NOT NULL DEFAULT 1,
  `sort_order` INT NOT NULL DEFAULT 0,
  `file_name` VARCHAR(255) NOT NULL,
  `file_path` VARCHAR(500) NOT NULL,
  `mime_type` VARCHAR(120) NOT NULL DEFAULT 'application/octet-stream',
  `file_size` INT NOT NULL DEFAULT 0,
  `sha256` CHAR(64) NOT NULL DEFAULT '',
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_group_id`) REFERENCES `customer_groups` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_mail_auto_attachments_betrieb` ON `mail_auto_attachments` (`betrieb_id`, `is_active`);

CREATE TABLE IF NOT EXISTS `mail_auto_attachment_log` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `rule_id` INT DEFAULT NULL,
  `rule_name` VARCHAR(120) NOT NULL DEFAULT '',
  `document_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `recipient` VARCHAR(255) NOT NULL DEFAULT '',
  `file_name` VARCHAR(255) NOT NULL DEFAULT '',
  `sha256` CHAR(64) NOT NULL DEFAULT '',
  `sent_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`rule_id`) REFERENCES `mail_auto_attachments` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_mail_auto_attachment_log_rule` ON `mail_auto_attachment_log` (`rule_id`, `customer_id`);
CREATE INDEX IF NOT EXISTS `idx_mail_auto_attachment_log_sent` ON `mail_auto_attachment_log` (`rule_id`, `sent_at`);
