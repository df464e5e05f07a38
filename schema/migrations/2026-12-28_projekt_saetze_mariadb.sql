-- Hourly rates and notes of a project, for databases installed before them.
-- guard: SELECT COUNT(*) = 2 FROM `information_schema`.`tables` WHERE `table_schema` = DATABASE() AND `table_name` IN ('erp_project_rates', 'erp_project_notes')
-- A project's own rates and those taken over from the customer's hourly
-- rates (source_customer_rate_id); no unique key: the synchronisation merges
-- duplicates of customer-derived rows itself.
CREATE TABLE IF NOT EXISTS `erp_project_rates` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `source_customer_rate_id` INT UNSIGNED DEFAULT NULL,
  `name` VARCHAR(120) NOT NULL,
  `hourly_rate` DECIMAL(10,2) NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_disabled` TINYINT(1) NOT NULL DEFAULT 0,
  `is_overridden` TINYINT(1) NOT NULL DEFAULT 0,
  KEY `idx_epr_project` (`project_id`, `sort_order`),
  CONSTRAINT `fk_epr_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `erp_project_notes` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `project_id` INT UNSIGNED NOT NULL,
  `note` TEXT NOT NULL,
  `created_by` INT UNSIGNED DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_pn_project` (`project_id`),
  CONSTRAINT `fk_pn_project` FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

