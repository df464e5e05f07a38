-- Tasks, project templates and archive documents carry the business they
-- belong to (none: every business's), so that a user restricted to some
-- businesses keeps to them; for databases installed before it. Tasks of a
-- project take their project's business; older templates and archive
-- documents stay with every business.
-- guard: SELECT COUNT(*) = 3 FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name IN ('tasks', 'project_templates', 'dms_documents') AND column_name = 'betrieb_id'
ALTER TABLE `tasks` ADD COLUMN IF NOT EXISTS `betrieb_id` INT UNSIGNED DEFAULT NULL COMMENT 'Betrieb des Projekts, aus dem die Aufgabe entstand' AFTER `org_unit_id`;
ALTER TABLE `project_templates` ADD COLUMN IF NOT EXISTS `betrieb_id` INT UNSIGNED DEFAULT NULL COMMENT 'leer: für alle Betriebe' AFTER `created_by`;
ALTER TABLE `dms_documents` ADD COLUMN IF NOT EXISTS `betrieb_id` INT UNSIGNED DEFAULT NULL COMMENT 'leer: für alle Betriebe' AFTER `org_unit_id`;
UPDATE `tasks` t JOIN `erp_projects` p ON p.`id` = t.`related_entity_id` SET t.`betrieb_id` = p.`betrieb_id`
  WHERE t.`related_entity_type` = 'project';
