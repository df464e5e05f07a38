-- ---------------------------------------------------------------------------
-- Stages, change orders and tasks of projects.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `project_milestones` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `title` VARCHAR(200) NOT NULL,
  `amount` DECIMAL(14,2) DEFAULT NULL COMMENT 'Betrag netto',
  `percent` DECIMAL(6,2) DEFAULT NULL COMMENT 'Anteil am Festpreis/Budget in %',
  `due_date` DATE DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `document_id` INT UNSIGNED DEFAULT NULL COMMENT 'Abschlagsrechnung zum Meilenstein',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_milestones_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Meilensteine/Abschläge je Projekt';

-- The unique key is the last guard against two change orders of one number.
CREATE TABLE IF NOT EXISTS `project_change_orders` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `document_id` INT UNSIGNED NOT NULL COMMENT 'Nachtragsangebot (documents.id)',
  `number` INT NOT NULL DEFAULT 1 COMMENT 'laufende Nummer des Nachtrags im Projekt',
  `title` VARCHAR(200) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_changeorders_project_number` (`project_id`, `number`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Nachträge je Projekt';

CREATE TABLE IF NOT EXISTS `tasks` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `title` VARCHAR(300) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `priority` ENUM('low','medium','high','urgent') NOT NULL DEFAULT 'medium',
  `status` ENUM('open','in_progress','waiting','completed','cancelled') NOT NULL DEFAULT 'open',
  `assigned_to` INT UNSIGNED DEFAULT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `reminder_date` DATE DEFAULT NULL,
  `completed_at` DATETIME DEFAULT NULL,
  `related_entity_type` VARCHAR(50) DEFAULT NULL,
  `related_entity_id` INT UNSIGNED DEFAULT NULL,
  `org_unit_id` INT UNSIGNED DEFAULT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL COMMENT 'Betrieb des Projekts, aus dem die Aufgabe entstand',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  KEY `idx_tasks_related` (`related_entity_type`, `related_entity_id`),
  KEY `idx_tasks_status_due` (`status`, `due_date`),
  KEY `idx_tasks_assigned` (`assigned_to`),
  KEY `idx_task_due` (`due_date`),
  CONSTRAINT `fk_tasks_assigned` FOREIGN KEY (`assigned_to`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  CONSTRAINT `fk_tasks_created_by` FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `project_templates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `name` VARCHAR(150) NOT NULL,
  `description` TEXT DEFAULT NULL,
  `billing_mode` VARCHAR(20) NOT NULL DEFAULT 'time_material',
  `default_tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `planned_hours` DECIMAL(10,2) DEFAULT NULL,
  `budget` DECIMAL(12,2) DEFAULT NULL,
  `rates_json` TEXT DEFAULT NULL COMMENT 'Stundensätze [{name, rate}]',
  `tasks_json` TEXT DEFAULT NULL COMMENT 'Aufgaben [titel]',
  `milestones_json` TEXT DEFAULT NULL COMMENT 'Meilensteine [{title, percent}]',
  `created_by` INT UNSIGNED DEFAULT NULL,
  `betrieb_id` INT UNSIGNED DEFAULT NULL COMMENT 'leer: für alle Betriebe',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='Projektvorlagen';
