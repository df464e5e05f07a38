-- Databases installed before them get the kept counts and sums of the
-- documents (see the install script's 608_belegzahlen.sql), filled from
-- their documents, and the triggers that keep them.
-- guard: SELECT COUNT(*) >= 3 FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'kh\_belegzahlen\_%' ESCAPE '\'

CREATE TABLE IF NOT EXISTS `document_totals` (
  `betrieb_id` INT NOT NULL,
  `document_type` TEXT NOT NULL,
  `status` TEXT NOT NULL,
  `is_locked` INTEGER NOT NULL,
  `is_provisional` INTEGER NOT NULL,
  `slot` INTEGER NOT NULL,
  `documents` INTEGER NOT NULL DEFAULT 0,
  `net_cents` INTEGER NOT NULL DEFAULT 0,
  `tax_cents` INTEGER NOT NULL DEFAULT 0,
  `gross_cents` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`)
) WITHOUT ROWID;

-- Filled from the documents already written.
DELETE FROM `document_totals`;
INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
  `net_cents`, `tax_cents`, `gross_cents`)
SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32, COUNT(*), SUM(CAST(round(`subtotal_net` * 100) AS INTEGER)),
  SUM(CAST(round(`tax_total` * 100) AS INTEGER)), SUM(CAST(round(`total_gross` * 100) AS INTEGER))
FROM `documents` GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32;


CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    CAST(round(NEW.`subtotal_net` * 100) AS INTEGER), CAST(round(NEW.`tax_total` * 100) AS INTEGER),
    CAST(round(NEW.`total_gross` * 100) AS INTEGER))
  ON CONFLICT (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`) DO UPDATE SET
    `documents` = `documents` + 1, `net_cents` = `net_cents` + excluded.`net_cents`,
    `tax_cents` = `tax_cents` + excluded.`tax_cents`, `gross_cents` = `gross_cents` + excluded.`gross_cents`;
END;

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals) takes it off its old group and puts it on
-- its new one.
CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`status` IS NOT NEW.`status` OR OLD.`document_type` IS NOT NEW.`document_type`
  OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id` OR OLD.`is_locked` IS NOT NEW.`is_locked`
  OR OLD.`is_provisional` IS NOT NEW.`is_provisional`
  OR OLD.`subtotal_net` IS NOT NEW.`subtotal_net` OR OLD.`tax_total` IS NOT NEW.`tax_total`
  OR OLD.`total_gross` IS NOT NEW.`total_gross` OR OLD.`id` IS NOT NEW.`id`
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - CAST(round(OLD.`subtotal_net` * 100) AS INTEGER),
    `tax_cents` = `tax_cents` - CAST(round(OLD.`tax_total` * 100) AS INTEGER),
    `gross_cents` = `gross_cents` - CAST(round(OLD.`total_gross` * 100) AS INTEGER)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    CAST(round(NEW.`subtotal_net` * 100) AS INTEGER), CAST(round(NEW.`tax_total` * 100) AS INTEGER),
    CAST(round(NEW.`total_gross` * 100) AS INTEGER))
  ON CONFLICT (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`) DO UPDATE SET
    `documents` = `documents` + 1, `net_cents` = `net_cents` + excluded.`net_cents`,
    `tax_cents` = `tax_cents` + excluded.`tax_cents`, `gross_cents` = `gross_cents` + excluded.`gross_cents`;
END;

CREATE TRIGGER IF NOT EXISTS `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - CAST(round(OLD.`subtotal_net` * 100) AS INTEGER),
    `tax_cents` = `tax_cents` - CAST(round(OLD.`tax_total` * 100) AS INTEGER),
    `gross_cents` = `gross_cents` - CAST(round(OLD.`total_gross` * 100) AS INTEGER)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = OLD.`document_type` AND `status` = OLD.`status`
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END;
