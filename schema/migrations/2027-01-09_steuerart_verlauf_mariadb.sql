-- The tax scheme of a business over time, for databases installed before:
-- each business's scheme holds from the beginning, as everything posted so
-- far was posted under it; the triggers of the install script's
-- 971_steuerart_verlauf.sql keep the history from now on.
-- guard: SELECT COUNT(*) = 2 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_steuerart_neu', 'kh_steuerart_wechsel')
CREATE TABLE IF NOT EXISTS `betrieb_tax_schemes` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `valid_from` DATE NOT NULL,
  `tax_scheme` ENUM('standard','small_business','reverse_charge') NOT NULL,
  PRIMARY KEY (`betrieb_id`, `valid_from`),
  CONSTRAINT `fk_betrieb_tax_schemes_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_neu` AFTER INSERT ON `betriebe` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
    VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
END//

CREATE TRIGGER IF NOT EXISTS `kh_steuerart_wechsel` AFTER UPDATE ON `betriebe` FOR EACH ROW
BEGIN
  IF NOT (OLD.`tax_scheme` <=> NEW.`tax_scheme`) THEN
    IF EXISTS (SELECT 1 FROM `bookings` WHERE `betrieb_id` = NEW.`id`) THEN
      INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(OLD.`tax_scheme`, 'standard'));
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, CURDATE(), COALESCE(NEW.`tax_scheme`, 'standard'))
        ON DUPLICATE KEY UPDATE `tax_scheme` = VALUES(`tax_scheme`);
    ELSE
      DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = NEW.`id`;
      INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
        VALUES (NEW.`id`, '0001-01-01', COALESCE(NEW.`tax_scheme`, 'standard'));
    END IF;
  END IF;
END//

DELIMITER ;
INSERT IGNORE INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`)
  SELECT `id`, '0001-01-01', `tax_scheme` FROM `betriebe`;
