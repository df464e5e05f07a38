-- Databases installed before keep the open invoices due before a day per
-- business beside the days, and the open supplier invoices (see the install
-- script's 980_offene_summen_je_betrieb.sql): the tables, their triggers,
-- and their rows from what is kept and written already.
-- schritt: faellig_je_betrieb
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_belegzahlen_summe_ins', 'kh_belegzahlen_summe_upd', 'kh_belegzahlen_summe_del')
CREATE TABLE IF NOT EXISTS `open_due_sums` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `dunnable` INT NOT NULL DEFAULT 0,
  `dunnable_cents` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- The triggers first, then the rows: a write of another server meanwhile
-- moves the days, and the fill counts what they hold at its end.

DELIMITER //

CREATE OR REPLACE TRIGGER `kh_belegzahlen_summe_ins` AFTER INSERT ON `open_due_totals` FOR EACH ROW
BEGIN
  INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_summe_upd` AFTER UPDATE ON `open_due_totals` FOR EACH ROW
BEGIN
  IF OLD.`betrieb_id` = NEW.`betrieb_id` AND OLD.`slot` = NEW.`slot` THEN
    INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices` - OLD.`invoices`, NEW.`dunnable` - OLD.`dunnable`, NEW.`dunnable_cents` - OLD.`dunnable_cents`)
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  ELSE
    UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
    INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`) VALUES (NEW.`betrieb_id`, NEW.`slot`, NEW.`invoices`, NEW.`dunnable`, NEW.`dunnable_cents`)
    ON DUPLICATE KEY UPDATE `invoices` = `invoices` + VALUES(`invoices`), `dunnable` = `dunnable` + VALUES(`dunnable`), `dunnable_cents` = `dunnable_cents` + VALUES(`dunnable_cents`);
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_summe_del` AFTER DELETE ON `open_due_totals` FOR EACH ROW
BEGIN
  UPDATE `open_due_sums` SET `invoices` = `invoices` - OLD.`invoices`, `dunnable` = `dunnable` - OLD.`dunnable`, `dunnable_cents` = `dunnable_cents` - OLD.`dunnable_cents` WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`slot`;
END//

DELIMITER ;

DELETE FROM `open_due_sums`;
INSERT INTO `open_due_sums` (`betrieb_id`, `slot`, `invoices`, `dunnable`, `dunnable_cents`)
SELECT `betrieb_id`, `slot`, SUM(`invoices`), SUM(`dunnable`), SUM(`dunnable_cents`) FROM `open_due_totals` GROUP BY `betrieb_id`, `slot`;
-- schritt: eingang_offen
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_belegzahlen_eingang_ins', 'kh_belegzahlen_eingang_upd', 'kh_belegzahlen_eingang_del')
CREATE TABLE IF NOT EXISTS `incoming_open_totals` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `slot` TINYINT UNSIGNED NOT NULL,
  `invoices` INT NOT NULL DEFAULT 0,
  `open_cents` BIGINT NOT NULL DEFAULT 0,
  `unconverted` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DELIMITER //

CREATE OR REPLACE TRIGGER `kh_belegzahlen_eingang_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004)) THEN
    INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) VALUES (NEW.`betrieb_id`, NEW.`id` % 32, 1, COALESCE(ROUND((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)))
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `open_cents` = `open_cents` + VALUES(`open_cents`), `unconverted` = `unconverted` + VALUES(`unconverted`);
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_eingang_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF NOT (OLD.`status` <=> NEW.`status`) OR NOT (OLD.`total_gross` <=> NEW.`total_gross`) OR NOT (OLD.`paid_amount` <=> NEW.`paid_amount`) OR NOT (OLD.`currency` <=> NEW.`currency`) OR NOT (OLD.`exchange_rate` <=> NEW.`exchange_rate`) OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`) OR NOT (OLD.`id` <=> NEW.`id`) THEN
    IF (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004)) THEN
      UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - COALESCE(ROUND((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`id` % 32;
    END IF;
    IF (NEW.`status` IN ('new', 'checked', 'booked') AND NEW.`total_gross` > 0 AND ((NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)) OR (CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) > 0.004)) THEN
      INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`) VALUES (NEW.`betrieb_id`, NEW.`id` % 32, 1, COALESCE(ROUND((CASE WHEN NEW.`currency` IS NULL OR NEW.`currency` = '' OR NEW.`currency` = 'EUR' THEN NEW.`total_gross` - COALESCE(NEW.`paid_amount`, 0) WHEN NEW.`exchange_rate` > 0 THEN NEW.`total_gross` / NEW.`exchange_rate` - COALESCE(NEW.`paid_amount`, 0) END) * 100), 0), (NEW.`currency` IS NOT NULL AND NEW.`currency` <> '' AND NEW.`currency` <> 'EUR' AND (NEW.`exchange_rate` IS NULL OR NEW.`exchange_rate` <= 0)))
      ON DUPLICATE KEY UPDATE `invoices` = `invoices` + 1, `open_cents` = `open_cents` + VALUES(`open_cents`), `unconverted` = `unconverted` + VALUES(`unconverted`);
    END IF;
  END IF;
END//

CREATE OR REPLACE TRIGGER `kh_belegzahlen_eingang_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF (OLD.`status` IN ('new', 'checked', 'booked') AND OLD.`total_gross` > 0 AND ((OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) OR (CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) > 0.004)) THEN
    UPDATE `incoming_open_totals` SET `invoices` = `invoices` - 1, `open_cents` = `open_cents` - COALESCE(ROUND((CASE WHEN OLD.`currency` IS NULL OR OLD.`currency` = '' OR OLD.`currency` = 'EUR' THEN OLD.`total_gross` - COALESCE(OLD.`paid_amount`, 0) WHEN OLD.`exchange_rate` > 0 THEN OLD.`total_gross` / OLD.`exchange_rate` - COALESCE(OLD.`paid_amount`, 0) END) * 100), 0), `unconverted` = `unconverted` - (OLD.`currency` IS NOT NULL AND OLD.`currency` <> '' AND OLD.`currency` <> 'EUR' AND (OLD.`exchange_rate` IS NULL OR OLD.`exchange_rate` <= 0)) WHERE `betrieb_id` = OLD.`betrieb_id` AND `slot` = OLD.`id` % 32;
  END IF;
END//

DELIMITER ;

DELETE FROM `incoming_open_totals`;
INSERT INTO `incoming_open_totals` (`betrieb_id`, `slot`, `invoices`, `open_cents`, `unconverted`)
SELECT i.`betrieb_id`, i.`id` % 32, COUNT(*), SUM(COALESCE(ROUND((CASE WHEN i.`currency` IS NULL OR i.`currency` = '' OR i.`currency` = 'EUR' THEN i.`total_gross` - COALESCE(i.`paid_amount`, 0) WHEN i.`exchange_rate` > 0 THEN i.`total_gross` / i.`exchange_rate` - COALESCE(i.`paid_amount`, 0) END) * 100), 0)), SUM((i.`currency` IS NOT NULL AND i.`currency` <> '' AND i.`currency` <> 'EUR' AND (i.`exchange_rate` IS NULL OR i.`exchange_rate` <= 0))) FROM `incoming_invoices` i WHERE (i.`status` IN ('new', 'checked', 'booked') AND i.`total_gross` > 0 AND ((i.`currency` IS NOT NULL AND i.`currency` <> '' AND i.`currency` <> 'EUR' AND (i.`exchange_rate` IS NULL OR i.`exchange_rate` <= 0)) OR (CASE WHEN i.`currency` IS NULL OR i.`currency` = '' OR i.`currency` = 'EUR' THEN i.`total_gross` - COALESCE(i.`paid_amount`, 0) WHEN i.`exchange_rate` > 0 THEN i.`total_gross` / i.`exchange_rate` - COALESCE(i.`paid_amount`, 0) END) > 0.004)) GROUP BY i.`betrieb_id`, i.`id` % 32;
-- schritt: index_gutschriften
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'documents' AND index_name = 'idx_documents_gutschrift_zu'
CREATE INDEX IF NOT EXISTS `idx_documents_gutschrift_zu` ON `documents` (`document_type`, `parent_document_id`, `id` DESC);
