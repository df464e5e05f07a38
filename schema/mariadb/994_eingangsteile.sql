-- ---------------------------------------------------------------------------
-- The parts of the supplier invoices' texts, kept.
-- ---------------------------------------------------------------------------
-- The list of supplier invoices searches number, supplier, reference and
-- IBAN for a part anywhere in them. The word index finds the beginnings of
-- words only ("00012" inside "ER-100012" it does not find, and a word
-- shorter than three characters read every invoice), so every suffix of
-- three characters or more of each of the four texts is kept here, at most
-- 40 characters of it, as the documents' numbers keep theirs
-- (985_nummernteile.sql): a part anywhere in a text is the beginning of one
-- of them, a range of the key. `pos` is the place where the part begins,
-- plus 256 for each text before its own (number, supplier, reference,
-- IBAN). The triggers keep them with every write of the texts (also to and
-- from empty); a text's parts go by the key.

-- Positions up to the longest of the texts (VARCHAR(200)).
INSERT IGNORE INTO `number_part_positions` (`pos`) VALUES (41), (42), (43), (44), (45), (46), (47), (48), (49), (50), (51), (52), (53), (54), (55), (56), (57), (58), (59), (60), (61), (62), (63), (64), (65), (66), (67), (68), (69), (70), (71), (72), (73), (74), (75), (76), (77), (78), (79), (80), (81), (82), (83), (84), (85), (86), (87), (88), (89), (90), (91), (92), (93), (94), (95), (96), (97), (98), (99), (100), (101), (102), (103), (104), (105), (106), (107), (108), (109), (110), (111), (112), (113), (114), (115), (116), (117), (118), (119), (120), (121), (122), (123), (124), (125), (126), (127), (128), (129), (130), (131), (132), (133), (134), (135), (136), (137), (138), (139), (140), (141), (142), (143), (144), (145), (146), (147), (148), (149), (150), (151), (152), (153), (154), (155), (156), (157), (158), (159), (160), (161), (162), (163), (164), (165), (166), (167), (168), (169), (170), (171), (172), (173), (174), (175), (176), (177), (178), (179), (180), (181), (182), (183), (184), (185), (186), (187), (188), (189), (190), (191), (192), (193), (194), (195), (196), (197), (198), (199), (200);

CREATE TABLE IF NOT EXISTS `incoming_invoice_parts` (
  `part` VARCHAR(40) NOT NULL,
  `invoice_id` INT UNSIGNED NOT NULL,
  `pos` SMALLINT UNSIGNED NOT NULL,
  PRIMARY KEY (`part`, `invoice_id`, `pos`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DROP TRIGGER IF EXISTS `kh_eingangsteile_ins`;
DROP TRIGGER IF EXISTS `kh_eingangsteile_upd`;
DROP TRIGGER IF EXISTS `kh_eingangsteile_del`;

-- The bodies hold ";": they end at "//".

DELIMITER //

CREATE TRIGGER `kh_eingangsteile_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`)
    SELECT x.`part`, NEW.`id`, x.`pos` FROM (SELECT LEFT(SUBSTRING(NEW.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_iban`) - 2) x;
END//

CREATE TRIGGER `kh_eingangsteile_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF NOT (BINARY OLD.`invoice_number` <=> BINARY NEW.`invoice_number`) OR NOT (BINARY OLD.`vendor_name` <=> BINARY NEW.`vendor_name`) OR NOT (BINARY OLD.`reference` <=> BINARY NEW.`reference`) OR NOT (BINARY OLD.`vendor_iban` <=> BINARY NEW.`vendor_iban`) OR OLD.`id` <> NEW.`id` THEN
    DELETE t FROM `incoming_invoice_parts` t JOIN (SELECT LEFT(SUBSTRING(OLD.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_iban`) - 2) x ON t.`part` = x.`part` AND t.`invoice_id` = OLD.`id` AND t.`pos` = x.`pos`;
    INSERT IGNORE INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`)
      SELECT x.`part`, NEW.`id`, x.`pos` FROM (SELECT LEFT(SUBSTRING(NEW.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_iban`) - 2) x;
  END IF;
END//

CREATE TRIGGER `kh_eingangsteile_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  DELETE t FROM `incoming_invoice_parts` t JOIN (SELECT LEFT(SUBSTRING(OLD.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_iban`) - 2) x ON t.`part` = x.`part` AND t.`invoice_id` = OLD.`id` AND t.`pos` = x.`pos`;
END//

DELIMITER ;
