-- Databases installed before keep what their open documents come to
-- beside the documents' counts (see the install script's
-- 972_offene_summen.sql), and the indexes by which the open documents are
-- found and counted.
-- schritt: spalten
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'document_totals' AND column_name = 'open_cents'
ALTER TABLE `document_totals` ADD COLUMN IF NOT EXISTS `open_documents` INT NOT NULL DEFAULT 0, ADD COLUMN IF NOT EXISTS `open_cents` BIGINT NOT NULL DEFAULT 0;
-- schritt: trigger
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_belegzahlen_ins', 'kh_belegzahlen_upd', 'kh_belegzahlen_del') AND action_statement LIKE '%open_cents%'
-- Replaced in place, so that no write of another server meets the table
-- without them; then filled from the documents.

DELIMITER //

CREATE OR REPLACE TRIGGER `kh_belegzahlen_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
    `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
  VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
    ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100),
    ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) <> 0, ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100))
  ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
    `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`),
    `open_documents` = `open_documents` + VALUES(`open_documents`), `open_cents` = `open_cents` + VALUES(`open_cents`);
END//

-- A change of what a document counts for (its status, kind, business, the
-- provisional flag, its totals, what it stands open for) takes it off its
-- old group and puts it on its new one.
CREATE OR REPLACE TRIGGER `kh_belegzahlen_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`document_type` <=> NEW.`document_type`)
    OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`is_locked` <=> NEW.`is_locked`)
    OR NOT (OLD.`is_provisional` <=> NEW.`is_provisional`)
    OR NOT (OLD.`subtotal_net` <=> NEW.`subtotal_net`) OR NOT (OLD.`tax_total` <=> NEW.`tax_total`)
    OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`id` <=> NEW.`id`)
    OR NOT (OLD.`open_amount` <=> NEW.`open_amount`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) THEN
    UPDATE `document_totals` SET `documents` = `documents` - 1,
      `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
      `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
      `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100),
      `open_documents` = `open_documents` - (ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) <> 0), `open_cents` = `open_cents` - ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100)
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
      AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
    INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
      `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`document_type`, NEW.`status`, NEW.`is_locked` <> 0, NEW.`is_provisional` <> 0, NEW.`id` % 32, 1,
      ROUND(NEW.`subtotal_net` * 100), ROUND(NEW.`tax_total` * 100), ROUND(NEW.`total_gross` * 100),
      ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) <> 0, ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100))
    ON DUPLICATE KEY UPDATE `documents` = `documents` + 1, `net_cents` = `net_cents` + VALUES(`net_cents`),
      `tax_cents` = `tax_cents` + VALUES(`tax_cents`), `gross_cents` = `gross_cents` + VALUES(`gross_cents`),
      `open_documents` = `open_documents` + VALUES(`open_documents`), `open_cents` = `open_cents` + VALUES(`open_cents`);
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `document_totals` SET `documents` = `documents` - 1,
    `net_cents` = `net_cents` - ROUND(OLD.`subtotal_net` * 100),
    `tax_cents` = `tax_cents` - ROUND(OLD.`tax_total` * 100),
    `gross_cents` = `gross_cents` - ROUND(OLD.`total_gross` * 100),
    `open_documents` = `open_documents` - (ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) <> 0), `open_cents` = `open_cents` - ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100)
  WHERE `betrieb_id` = OLD.`betrieb_id` AND `document_type` = CONVERT(OLD.`document_type` USING ascii)
      AND `status` = CONVERT(OLD.`status` USING ascii)
    AND `is_locked` = (OLD.`is_locked` <> 0) AND `is_provisional` = (OLD.`is_provisional` <> 0) AND `slot` = OLD.`id` % 32;
END//

DELIMITER ;

-- What each group's documents stand open for, from the documents.
UPDATE `document_totals` SET `open_documents` = 0, `open_cents` = 0;
INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, `documents`,
  `net_cents`, `tax_cents`, `gross_cents`, `open_documents`, `open_cents`)
SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32, 0, 0, 0, 0,
  SUM(ROUND((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) <> 0), SUM(ROUND((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100))
FROM `documents` d GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, `is_provisional` <> 0, `id` % 32
ON DUPLICATE KEY UPDATE `open_documents` = VALUES(`open_documents`), `open_cents` = VALUES(`open_cents`);
-- schritt: index_eingang
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'incoming_invoices' AND index_name = 'idx_in_offen_betrag'
CREATE INDEX IF NOT EXISTS `idx_in_offen_betrag` ON `incoming_invoices` (`status`, `open_amount`, `betrieb_id`);
-- schritt: index_faellig
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_faellig_offen'
CREATE INDEX IF NOT EXISTS `idx_documents_faellig_offen` ON `documents` (`document_type`, `is_locked`, `due_date`);
-- schritt: index_mahnstand
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_mahnstand' AND column_name = 'open_amount'
ALTER TABLE `documents` DROP INDEX IF EXISTS `idx_documents_mahnstand`, ADD INDEX `idx_documents_mahnstand` (`betrieb_id`, `document_type`, `is_locked`, `status`, `due_date`, `customer_id`, `total_gross`, `paid_amount`, `open_amount`);
-- schritt: index_neueste
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_neueste'
CREATE INDEX IF NOT EXISTS `idx_documents_neueste` ON `documents` (`betrieb_id`, `document_type`, `is_locked`);
-- schritt: index_bankzeilen
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'shop_orders' AND index_name = 'idx_shop_orders_extern'
CREATE INDEX IF NOT EXISTS `idx_documents_art_offen` ON `documents` (`document_type`, `open_amount`, `is_locked`, `betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_skonto` ON `documents` (`document_type`, `skonto_pct`, `is_locked`);
CREATE INDEX IF NOT EXISTS `idx_documents_referenz` ON `documents` (`reference`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_nummer` ON `shop_orders` (`external_number`);
CREATE INDEX IF NOT EXISTS `idx_shop_orders_extern` ON `shop_orders` (`external_id`);
-- schritt: faelligkeiten
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_belegzahlen_faellig_ins', 'kh_belegzahlen_faellig_upd', 'kh_belegzahlen_faellig_del')
CREATE TABLE IF NOT EXISTS `open_due_totals` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `due_date` DATE NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `dunnable` INT NOT NULL DEFAULT 0,
  `dunnable_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `due_date`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DELIMITER //

CREATE OR REPLACE TRIGGER `kh_belegzahlen_faellig_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  IF NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL THEN
    INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
    VALUES (NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `dunnable` = `dunnable` + VALUES(`dunnable`),
      `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_faellig_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (OLD.`document_type` <=> NEW.`document_type`) OR NOT (OLD.`is_locked` <=> NEW.`is_locked`) OR NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`due_date` <=> NEW.`due_date`) OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`customer_id` <=> NEW.`customer_id`) OR NOT (OLD.`open_amount` <=> NEW.`open_amount`) OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) OR NOT (OLD.`id` <=> NEW.`id`) THEN
    IF OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL THEN
      UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
        `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END
      WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32;
    END IF;
    IF NEW.`document_type` = 'invoice' AND NEW.`is_locked` = 1 AND NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND NEW.`due_date` IS NOT NULL THEN
      INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
      VALUES (NEW.`betrieb_id`, NEW.`due_date`, NEW.`id` % 32, 1, (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004), CASE WHEN (NEW.`customer_id` IS NOT NULL AND (CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN NEW.`open_amount` IS NOT NULL THEN NEW.`open_amount` WHEN NEW.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(NEW.`total_gross`, 0) - COALESCE(NEW.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END)
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `dunnable` = `dunnable` + VALUES(`dunnable`),
        `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
    END IF;
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_faellig_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`document_type` = 'invoice' AND OLD.`is_locked` = 1 AND OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND OLD.`due_date` IS NOT NULL THEN
    UPDATE `open_due_totals` SET `invoices` = `invoices` - 1, `dunnable` = `dunnable` - (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004),
      `dunnable_cents` = `dunnable_cents` - CASE WHEN (OLD.`customer_id` IS NOT NULL AND (CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN OLD.`open_amount` IS NOT NULL THEN OLD.`open_amount` WHEN OLD.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(OLD.`total_gross`, 0) - COALESCE(OLD.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END
    WHERE `betrieb_id` = OLD.`betrieb_id` AND `due_date` = OLD.`due_date` AND `slot` = OLD.`id` % 32;
  END IF;
END//

DELIMITER ;

-- Filled from the documents already written.
DELETE FROM `open_due_totals`;
INSERT INTO `open_due_totals` (`betrieb_id`, `due_date`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
SELECT d.`betrieb_id`, d.`due_date`, d.`id` % 32, COUNT(*), SUM((d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004)), SUM(CASE WHEN (d.`customer_id` IS NOT NULL AND (CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) > 0.004) THEN ROUND((CASE WHEN d.`open_amount` IS NOT NULL THEN d.`open_amount` WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0) ELSE 0 END) * 100) ELSE 0 END)
FROM `documents` d WHERE d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND d.`due_date` IS NOT NULL GROUP BY d.`betrieb_id`, d.`due_date`, d.`id` % 32;
