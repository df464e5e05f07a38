-- Every task belongs to one business. Tasks stored before without one take
-- the business of their project where it names a single one (the project
-- the task was made from and the projects it links); the others stay
-- without a business and are seen only by users without a business
-- restriction.
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `tasks` t WHERE t.`betrieb_id` IS NULL AND (SELECT COUNT(DISTINCT p.`betrieb_id`) FROM `erp_projects` p WHERE p.`betrieb_id` > 0 AND (p.`id` IN (SELECT l.`entity_id` FROM `task_links` l WHERE l.`task_id` = t.`id` AND l.`entity_type` = 'project') OR (t.`related_entity_type` = 'project' AND p.`id` = t.`related_entity_id`))) = 1)
UPDATE `tasks` SET `betrieb_id` = (SELECT MIN(p.`betrieb_id`) FROM `erp_projects` p WHERE p.`betrieb_id` > 0 AND (p.`id` IN (SELECT l.`entity_id` FROM `task_links` l WHERE l.`task_id` = `tasks`.`id` AND l.`entity_type` = 'project') OR (`tasks`.`related_entity_type` = 'project' AND p.`id` = `tasks`.`related_entity_id`)))
  WHERE `betrieb_id` IS NULL AND (SELECT COUNT(DISTINCT p.`betrieb_id`) FROM `erp_projects` p WHERE p.`betrieb_id` > 0 AND (p.`id` IN (SELECT l.`entity_id` FROM `task_links` l WHERE l.`task_id` = `tasks`.`id` AND l.`entity_type` = 'project') OR (`tasks`.`related_entity_type` = 'project' AND p.`id` = `tasks`.`related_entity_id`))) = 1;
