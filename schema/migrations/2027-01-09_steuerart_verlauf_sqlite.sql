-- The tax scheme of a business over time, for databases installed before:
-- each business's scheme holds from the beginning, as everything posted so
-- far was posted under it; the triggers of the install script's
-- 971_steuerart_verlauf.sql keep the history from now on.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'betrieb_tax_schemes'
CREATE TABLE IF NOT EXISTS `betrieb_tax_schemes` (
  `betrieb_id` INT NOT NULL,
  `valid_from` DATE NOT NULL,
  `tax_scheme` TEXT NOT NULL CHECK (`tax_scheme` IN ('standard','small_business','reverse_charge')),
  PRIMARY KEY (`betrieb_id`, `valid_from`),
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
END;

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE OF `tax_scheme` ON `betriebe` FOR EACH ROW
WHEN OLD.`tax_scheme` IS NOT NEW.`tax_scheme`
BEGIN
  DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`
    AND NOT EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
  INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    SELECT NEW.`id`, '0001-01-01', COALESCE(CASE WHEN EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`)
      THEN OLD.`tax_scheme` ELSE NEW.`tax_scheme` END, 'standard');
  INSERT OR REPLACE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    SELECT NEW.`id`, date('now', 'localtime'), COALESCE(NEW.`tax_scheme`, 'standard')
    WHERE EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`);
END;
INSERT OR IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
  SELECT `id`, '0001-01-01', COALESCE(`tax_scheme`, 'standard') FROM `betriebe`;
