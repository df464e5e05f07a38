-- Databases installed before keep the parts of the supplier invoices'
-- texts (see the install script's 994_eingangsteile.sql): the positions,
-- the table and the triggers first, then the parts of the invoices written
-- before, which a write of another server meanwhile may have added already
-- (they are skipped).
-- schritt: tabellen
-- guard: SELECT COUNT(*) >= 3 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name IN ('kh_eingangsteile_ins', 'kh_eingangsteile_upd', 'kh_eingangsteile_del')
INSERT IGNORE INTO `number_part_positions` (`pos`) VALUES (41), (42), (43), (44), (45), (46), (47), (48), (49), (50), (51), (52), (53), (54), (55), (56), (57), (58), (59), (60), (61), (62), (63), (64), (65), (66), (67), (68), (69), (70), (71), (72), (73), (74), (75), (76), (77), (78), (79), (80), (81), (82), (83), (84), (85), (86), (87), (88), (89), (90), (91), (92), (93), (94), (95), (96), (97), (98), (99), (100), (101), (102), (103), (104), (105), (106), (107), (108), (109), (110), (111), (112), (113), (114), (115), (116), (117), (118), (119), (120), (121), (122), (123), (124), (125), (126), (127), (128), (129), (130), (131), (132), (133), (134), (135), (136), (137), (138), (139), (140), (141), (142), (143), (144), (145), (146), (147), (148), (149), (150), (151), (152), (153), (154), (155), (156), (157), (158), (159), (160), (161), (162), (163), (164), (165), (166), (167), (168), (169), (170), (171), (172), (173), (174), (175), (176), (177), (178), (179), (180), (181), (182), (183), (184), (185), (186), (187), (188), (189), (190), (191), (192), (193), (194), (195), (196), (197), (198), (199), (200);

CREATE TABLE IF NOT EXISTS `incoming_invoice_parts` (
  `part` VARCHAR(40) NOT NULL,
  `invoice_id` INT UNSIGNED NOT NULL,
  `pos` SMALLINT UNSIGNED NOT NULL,
  PRIMARY KEY (`part`, `invoice_id`, `pos`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

DELIMITER //

CREATE OR REPLACE TRIGGER `kh_eingangsteile_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT IGNORE INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`)
    SELECT x.`part`, NEW.`id`, x.`pos` FROM (SELECT LEFT(SUBSTRING(NEW.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(NEW.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(NEW.`vendor_iban`) - 2) x;
END//

CREATE OR REPLACE TRIGGER `kh_eingangsteile_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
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

CREATE OR REPLACE TRIGGER `kh_eingangsteile_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  DELETE t FROM `incoming_invoice_parts` t JOIN (SELECT LEFT(SUBSTRING(OLD.`invoice_number`, p.`pos`), 40) AS `part`, p.`pos` AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`invoice_number`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_name`, p.`pos`), 40) AS `part`, p.`pos` + 256 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_name`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`reference`, p.`pos`), 40) AS `part`, p.`pos` + 512 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`reference`) - 2
      UNION ALL SELECT LEFT(SUBSTRING(OLD.`vendor_iban`, p.`pos`), 40) AS `part`, p.`pos` + 768 AS `pos` FROM `number_part_positions` p WHERE p.`pos` <= CHAR_LENGTH(OLD.`vendor_iban`) - 2) x ON t.`part` = x.`part` AND t.`invoice_id` = OLD.`id` AND t.`pos` = x.`pos`;
END//

DELIMITER ;
-- schritt: fuellen
-- guard: SELECT NOT EXISTS (SELECT 1 FROM `incoming_invoices` s WHERE CHAR_LENGTH(s.`invoice_number`) >= 3 AND NOT EXISTS (SELECT 1 FROM `incoming_invoice_parts` t WHERE t.`part` = LEFT(s.`invoice_number`, 40) AND t.`invoice_id` = s.`id` AND t.`pos` = 1))
INSERT IGNORE INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`)
SELECT LEFT(SUBSTRING(s.`invoice_number`, p.`pos`), 40), s.`id`, p.`pos` FROM `incoming_invoices` s JOIN `number_part_positions` p ON p.`pos` <= CHAR_LENGTH(s.`invoice_number`) - 2
UNION ALL SELECT LEFT(SUBSTRING(s.`vendor_name`, p.`pos`), 40), s.`id`, p.`pos` + 256 FROM `incoming_invoices` s JOIN `number_part_positions` p ON p.`pos` <= CHAR_LENGTH(s.`vendor_name`) - 2
UNION ALL SELECT LEFT(SUBSTRING(s.`reference`, p.`pos`), 40), s.`id`, p.`pos` + 512 FROM `incoming_invoices` s JOIN `number_part_positions` p ON p.`pos` <= CHAR_LENGTH(s.`reference`) - 2
UNION ALL SELECT LEFT(SUBSTRING(s.`vendor_iban`, p.`pos`), 40), s.`id`, p.`pos` + 768 FROM `incoming_invoices` s JOIN `number_part_positions` p ON p.`pos` <= CHAR_LENGTH(s.`vendor_iban`) - 2;
