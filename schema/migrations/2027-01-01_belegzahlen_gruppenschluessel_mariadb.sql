-- The kept document groups' triggers of databases installed before
-- compared the documents' kind and status (utf8mb4) with the ascii key
-- columns, so that only the business picked the group row: each change of
-- a document scanned and locked every group row of its business, and
-- writers of one business waited on each other. Replaced in place, so that
-- no write of another server meets the table without them.
-- guard: SELECT COUNT(*) >= 2 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_belegzahlen_upd', 'kh_belegzahlen_del') AND action_statement LIKE '%USING ascii%'

DELIMITER //

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals) takes it off its old group and puts it on
-- its new one.
CREATE OR REPLACE TRIGGER `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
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
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
      AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
    INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
      `net_cents`, `tax_cents`, `gross_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
      ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100))
    ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
      `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`);
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
    `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
    `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END//

DELIMITER ;
