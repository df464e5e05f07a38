-- ---------------------------------------------------------------------------
-- The parts of the documents' numbers, kept.
-- ---------------------------------------------------------------------------
-- A search by part of a number ("00001" inside "RE-2026-000012") cannot use
-- the number's index (the pattern begins with "%%") nor the word index (it
-- finds the beginnings of words only), and read every number. Every part of
-- a number that ends with it (its suffixes, one per position) is kept here,
-- so that a part anywhere in a number is the beginning of one of them: a
-- range of the key, read as far as a page of hits needs. Those of three
-- characters or more, as the trigram index of SQLite: a shorter word finds
-- most numbers anyway and is read from the numbers themselves. The triggers
-- keep them with every write of a number (also to and from empty); the
-- positions are the numbers 1 to the number's width (VARCHAR(40)).

CREATE TABLE IF NOT EXISTS `number_part_positions` (
  `pos` TINYINT UNSIGNED NOT NULL PRIMARY KEY
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT IGNORE INTO `number_part_positions` (`pos`) VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (12), (13), (14), (15), (16), (17), (18), (19), (20), (21), (22), (23), (24), (25), (26), (27), (28), (29), (30), (31), (32), (33), (34), (35), (36), (37), (38), (39), (40);

CREATE TABLE IF NOT EXISTS `document_number_parts` (
  `part` VARCHAR(40) NOT NULL,
  `document_id` INT UNSIGNED NOT NULL,
  `pos` TINYINT UNSIGNED NOT NULL,
  PRIMARY KEY (`part`, `document_id`, `pos`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DROP TRIGGER IF EXISTS `kh_nummernteile_ins`;
DROP TRIGGER IF EXISTS `kh_nummernteile_upd`;
DROP TRIGGER IF EXISTS `kh_nummernteile_del`;

-- A part that stands already (left by a write while the triggers were
-- missing, until the check sets it right) does not stop the write. A
-- number's parts go by the key, one range per position the number can
-- have. The bodies hold ";": they end at "//".

DELIMITER //

CREATE TRIGGER `kh_nummernteile_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `document_number_parts` (`part`, `document_id`, `pos`)
    SELECT SUBSTRING(NEW.`document_number`, p.`pos`), NEW.`id`, p.`pos` FROM `number_part_positions` p WHERE p.`pos` + 2 <= CHAR_LENGTH(NEW.`document_number`);
END//

CREATE TRIGGER `kh_nummernteile_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (BINARY OLD.`document_number` <=> BINARY NEW.`document_number`) OR OLD.`id` <> NEW.`id` THEN
    DELETE FROM `document_number_parts` WHERE `document_id` = OLD.`id` AND `part` IN (SUBSTRING(OLD.`document_number`, 1), SUBSTRING(OLD.`document_number`, 2), SUBSTRING(OLD.`document_number`, 3), SUBSTRING(OLD.`document_number`, 4), SUBSTRING(OLD.`document_number`, 5), SUBSTRING(OLD.`document_number`, 6), SUBSTRING(OLD.`document_number`, 7), SUBSTRING(OLD.`document_number`, 8), SUBSTRING(OLD.`document_number`, 9), SUBSTRING(OLD.`document_number`, 10), SUBSTRING(OLD.`document_number`, 11), SUBSTRING(OLD.`document_number`, 12), SUBSTRING(OLD.`document_number`, 13), SUBSTRING(OLD.`document_number`, 14), SUBSTRING(OLD.`document_number`, 15), SUBSTRING(OLD.`document_number`, 16), SUBSTRING(OLD.`document_number`, 17), SUBSTRING(OLD.`document_number`, 18), SUBSTRING(OLD.`document_number`, 19), SUBSTRING(OLD.`document_number`, 20), SUBSTRING(OLD.`document_number`, 21), SUBSTRING(OLD.`document_number`, 22), SUBSTRING(OLD.`document_number`, 23), SUBSTRING(OLD.`document_number`, 24), SUBSTRING(OLD.`document_number`, 25), SUBSTRING(OLD.`document_number`, 26), SUBSTRING(OLD.`document_number`, 27), SUBSTRING(OLD.`document_number`, 28), SUBSTRING(OLD.`document_number`, 29), SUBSTRING(OLD.`document_number`, 30), SUBSTRING(OLD.`document_number`, 31), SUBSTRING(OLD.`document_number`, 32), SUBSTRING(OLD.`document_number`, 33), SUBSTRING(OLD.`document_number`, 34), SUBSTRING(OLD.`document_number`, 35), SUBSTRING(OLD.`document_number`, 36), SUBSTRING(OLD.`document_number`, 37), SUBSTRING(OLD.`document_number`, 38));
    INSERT IGNORE INTO `document_number_parts` (`part`, `document_id`, `pos`)
      SELECT SUBSTRING(NEW.`document_number`, p.`pos`), NEW.`id`, p.`pos` FROM `number_part_positions` p WHERE p.`pos` + 2 <= CHAR_LENGTH(NEW.`document_number`);
  END IF;
END//

CREATE TRIGGER `kh_nummernteile_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  DELETE FROM `document_number_parts` WHERE `document_id` = OLD.`id` AND `part` IN (SUBSTRING(OLD.`document_number`, 1), SUBSTRING(OLD.`document_number`, 2), SUBSTRING(OLD.`document_number`, 3), SUBSTRING(OLD.`document_number`, 4), SUBSTRING(OLD.`document_number`, 5), SUBSTRING(OLD.`document_number`, 6), SUBSTRING(OLD.`document_number`, 7), SUBSTRING(OLD.`document_number`, 8), SUBSTRING(OLD.`document_number`, 9), SUBSTRING(OLD.`document_number`, 10), SUBSTRING(OLD.`document_number`, 11), SUBSTRING(OLD.`document_number`, 12), SUBSTRING(OLD.`document_number`, 13), SUBSTRING(OLD.`document_number`, 14), SUBSTRING(OLD.`document_number`, 15), SUBSTRING(OLD.`document_number`, 16), SUBSTRING(OLD.`document_number`, 17), SUBSTRING(OLD.`document_number`, 18), SUBSTRING(OLD.`document_number`, 19), SUBSTRING(OLD.`document_number`, 20), SUBSTRING(OLD.`document_number`, 21), SUBSTRING(OLD.`document_number`, 22), SUBSTRING(OLD.`document_number`, 23), SUBSTRING(OLD.`document_number`, 24), SUBSTRING(OLD.`document_number`, 25), SUBSTRING(OLD.`document_number`, 26), SUBSTRING(OLD.`document_number`, 27), SUBSTRING(OLD.`document_number`, 28), SUBSTRING(OLD.`document_number`, 29), SUBSTRING(OLD.`document_number`, 30), SUBSTRING(OLD.`document_number`, 31), SUBSTRING(OLD.`document_number`, 32), SUBSTRING(OLD.`document_number`, 33), SUBSTRING(OLD.`document_number`, 34), SUBSTRING(OLD.`document_number`, 35), SUBSTRING(OLD.`document_number`, 36), SUBSTRING(OLD.`document_number`, 37), SUBSTRING(OLD.`document_number`, 38));
END//

DELIMITER ;
