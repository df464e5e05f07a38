-- ---------------------------------------------------------------------------
-- The parts of the documents' numbers, kept.
-- ---------------------------------------------------------------------------
-- A search by part of a number ("00001" inside "RE-2026-000012") cannot use
-- the number's index (the pattern begins with "%%") nor the word index (it
-- finds the beginnings of words only), and read every number. Every part of
-- a number that ends with it (its suffixes, one per position) is kept here,
-- so that a part anywhere in a number is the beginning of one of them: a
-- range of the key, read as far as a page of hits needs. The triggers keep
-- them with every write of a number (also to and from empty); the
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

-- The bodies hold ";": they end at "//".

DELIMITER //

CREATE TRIGGER `kh_nummernteile_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `document_number_parts` (`part`, `document_id`, `pos`)
    SELECT SUBSTRING(NEW.`document_number`, p.`pos`), NEW.`id`, p.`pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`document_number`);
END//

CREATE TRIGGER `kh_nummernteile_upd` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF NOT (BINARY OLD.`document_number` <=> BINARY NEW.`document_number`) OR OLD.`id` <> NEW.`id` THEN
    DELETE t FROM `number_part_positions` p JOIN `document_number_parts` t ON t.`part` = SUBSTRING(OLD.`document_number`, p.`pos`) AND t.`document_id` = OLD.`id` AND t.`pos` = p.`pos` WHERE p.`pos` <= CHAR_LENGTH(OLD.`document_number`);
    INSERT INTO `document_number_parts` (`part`, `document_id`, `pos`)
      SELECT SUBSTRING(NEW.`document_number`, p.`pos`), NEW.`id`, p.`pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`document_number`);
  END IF;
END//

CREATE TRIGGER `kh_nummernteile_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  DELETE t FROM `number_part_positions` p JOIN `document_number_parts` t ON t.`part` = SUBSTRING(OLD.`document_number`, p.`pos`) AND t.`document_id` = OLD.`id` AND t.`pos` = p.`pos` WHERE p.`pos` <= CHAR_LENGTH(OLD.`document_number`);
END//

DELIMITER ;
