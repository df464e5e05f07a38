-- Databases installed before them get the kept counts and sums of the
-- documents (see the install script's 608_belegzahlen.sql), filled from
-- their documents, and the triggers that keep them.
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_belegzahlen\_%'

CREATE TABLE IF NOT EXISTS `document_totals` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `document_type` VARCHAR(20) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  `status` VARCHAR(20) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  `is_locked` TINYINT(1) NOT NULL,
  `is_provisional` TINYINT(1) NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `documents` INT NOT NULL DEFAULT 0,
  `net_cents` BIGINT NOT NULL DEFAULT 0,
  `tax_cents` BIGINT NOT NULL DEFAULT 0,
  `gross_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Filled from the documents already written.
DELETE FROM `document_totals`;
INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
  `net_cents`, `tax_cents`, `gross_cents`)
SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32, COUNT(*), SUM(ROUND(`subtotal_net` * 100)),
  SUM(ROUND(`tax_total` * 100)), SUM(ROUND(`total_gross` * 100))
FROM `documents` GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32;


-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100))
  ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
    `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`);
END//

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals) takes it off its old group and puts it on
-- its new one.
CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`document_type` <=> NEW.`document_type`)
    OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`is_locked` <=> NEW.`is_locked`)
    OR NOT (OLD.`is_provisional` <=> NEW.`is_provisional`)
    OR NOT (OLD.`subtotal_net` <=> NEW.`subtotal_net`) OR NOT (OLD.`tax_total` <=> NEW.`tax_total`)
    OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`id` <=> NEW.`id`) THEN
    UPDATE `document_totals` SET `documents` = `documents` - 1,
      `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
      `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
      `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100)
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
      AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
    INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
      `net_cents`, `tax_cents`, `gross_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
      ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100))
    ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
      `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`);
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
    `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
    `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END//

DELIMITER ;
