-- The mark of the committed state on MariaDB: one row whose counter every
-- write transaction raises, read once per request to tell whether kept
-- values are still current. Databases installed before it get it here; a
-- new installation has it from its install script.
-- guard: SELECT COUNT(*) FROM `information_schema`.`tables` WHERE `table_schema` = DATABASE() AND `table_name` = 'datenstand'
CREATE TABLE IF NOT EXISTS `datenstand` (
  `id` TINYINT UNSIGNED NOT NULL,
  `stand` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `datenstand` (`id`, `stand`) VALUES (1, 0);
