-- Tasks, project templates and archive documents carry the business they
-- belong to (none: every business's), so that a user restricted to some
-- businesses keeps to them; for databases installed before it. Tasks of a
-- project take their project's business; older templates and archive
-- documents stay with every business.
-- guard: SELECT COUNT(*) = 3 FROM (SELECT name FROM pragma_table_info('tasks') WHERE name = 'betrieb_id' UNION ALL SELECT name FROM pragma_table_info('project_templates') WHERE name = 'betrieb_id' UNION ALL SELECT name FROM pragma_table_info('dms_documents') WHERE name = 'betrieb_id')
ALTER TABLE `tasks` ADD COLUMN `betrieb_id` INT DEFAULT NULL;
ALTER TABLE `project_templates` ADD COLUMN `betrieb_id` INT DEFAULT NULL;
ALTER TABLE `dms_documents` ADD COLUMN `betrieb_id` INT DEFAULT NULL;
UPDATE `tasks` SET `betrieb_id` = (SELECT p.`betrieb_id` FROM `erp_projects` p WHERE p.`id` = `tasks`.`related_entity_id`)
  WHERE `related_entity_type` = 'project';
