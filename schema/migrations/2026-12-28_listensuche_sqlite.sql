-- The search indexes of the document lists and of the journal with their
-- triggers, for databases installed before they came, filled from the rows
-- there are; a new installation has them from its install script.
-- guard: SELECT COUNT(*) = 16 FROM sqlite_master WHERE name IN ('documents_suche', 'document_items_suche', 'customers_suche', 'bookings_suche', 'trg_belege_suche_ins', 'trg_belege_suche_del', 'trg_belege_suche_upd', 'trg_positionen_suche_ins', 'trg_positionen_suche_del', 'trg_positionen_suche_upd', 'trg_kunden_suche_ins', 'trg_kunden_suche_del', 'trg_kunden_suche_upd', 'trg_buchungen_suche_ins', 'trg_buchungen_suche_del', 'trg_buchungen_suche_upd')
-- Documents: numbers, references, notes and texts.
CREATE VIRTUAL TABLE IF NOT EXISTS `documents_suche` USING fts5(
  `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`,
  content = 'documents', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS `trg_belege_suche_ins` AFTER INSERT ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `documents_suche` (`rowid`, `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`)
    VALUES (NEW.`id`, NEW.`document_number`, NEW.`reference`, NEW.`order_number`, NEW.`contract_number`, NEW.`notes_customer`, NEW.`notes_internal`, NEW.`additional_text`, NEW.`payment_terms`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_belege_suche_del` AFTER DELETE ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `documents_suche` (`documents_suche`, `rowid`, `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`)
    VALUES ('delete', OLD.`id`, OLD.`document_number`, OLD.`reference`, OLD.`order_number`, OLD.`contract_number`, OLD.`notes_customer`, OLD.`notes_internal`, OLD.`additional_text`, OLD.`payment_terms`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_belege_suche_upd` AFTER UPDATE OF `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms` ON `documents` FOR EACH ROW
BEGIN
  INSERT INTO `documents_suche` (`documents_suche`, `rowid`, `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`)
    VALUES ('delete', OLD.`id`, OLD.`document_number`, OLD.`reference`, OLD.`order_number`, OLD.`contract_number`, OLD.`notes_customer`, OLD.`notes_internal`, OLD.`additional_text`, OLD.`payment_terms`);
  INSERT INTO `documents_suche` (`rowid`, `document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`)
    VALUES (NEW.`id`, NEW.`document_number`, NEW.`reference`, NEW.`order_number`, NEW.`contract_number`, NEW.`notes_customer`, NEW.`notes_internal`, NEW.`additional_text`, NEW.`payment_terms`);
END;

-- Positions: article number, name and descriptions.
CREATE VIRTUAL TABLE IF NOT EXISTS `document_items_suche` USING fts5(
  `sku`, `name`, `short_description`, `description`,
  content = 'document_items', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS `trg_positionen_suche_ins` AFTER INSERT ON `document_items` FOR EACH ROW
BEGIN
  INSERT INTO `document_items_suche` (`rowid`, `sku`, `name`, `short_description`, `description`)
    VALUES (NEW.`id`, NEW.`sku`, NEW.`name`, NEW.`short_description`, NEW.`description`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_positionen_suche_del` AFTER DELETE ON `document_items` FOR EACH ROW
BEGIN
  INSERT INTO `document_items_suche` (`document_items_suche`, `rowid`, `sku`, `name`, `short_description`, `description`)
    VALUES ('delete', OLD.`id`, OLD.`sku`, OLD.`name`, OLD.`short_description`, OLD.`description`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_positionen_suche_upd` AFTER UPDATE OF `sku`, `name`, `short_description`, `description` ON `document_items` FOR EACH ROW
BEGIN
  INSERT INTO `document_items_suche` (`document_items_suche`, `rowid`, `sku`, `name`, `short_description`, `description`)
    VALUES ('delete', OLD.`id`, OLD.`sku`, OLD.`name`, OLD.`short_description`, OLD.`description`);
  INSERT INTO `document_items_suche` (`rowid`, `sku`, `name`, `short_description`, `description`)
    VALUES (NEW.`id`, NEW.`sku`, NEW.`name`, NEW.`short_description`, NEW.`description`);
END;

-- Customers: number, company and full name.
CREATE VIRTUAL TABLE IF NOT EXISTS `customers_suche` USING fts5(
  `customer_number`, `company_name`, `vollname`,
  content = '', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS `trg_kunden_suche_ins` AFTER INSERT ON `customers` FOR EACH ROW
BEGIN
  INSERT INTO `customers_suche` (`rowid`, `customer_number`, `company_name`, `vollname`)
    VALUES (NEW.`id`, NEW.`customer_number`, NEW.`company_name`, COALESCE(NEW.`first_name`, '') || ' ' || COALESCE(NEW.`last_name`, ''));
END;
CREATE TRIGGER IF NOT EXISTS `trg_kunden_suche_del` AFTER DELETE ON `customers` FOR EACH ROW
BEGIN
  INSERT INTO `customers_suche` (`customers_suche`, `rowid`, `customer_number`, `company_name`, `vollname`)
    VALUES ('delete', OLD.`id`, OLD.`customer_number`, OLD.`company_name`, COALESCE(OLD.`first_name`, '') || ' ' || COALESCE(OLD.`last_name`, ''));
END;
CREATE TRIGGER IF NOT EXISTS `trg_kunden_suche_upd` AFTER UPDATE OF `customer_number`, `company_name`, `first_name`, `last_name` ON `customers` FOR EACH ROW
BEGIN
  INSERT INTO `customers_suche` (`customers_suche`, `rowid`, `customer_number`, `company_name`, `vollname`)
    VALUES ('delete', OLD.`id`, OLD.`customer_number`, OLD.`company_name`, COALESCE(OLD.`first_name`, '') || ' ' || COALESCE(OLD.`last_name`, ''));
  INSERT INTO `customers_suche` (`rowid`, `customer_number`, `company_name`, `vollname`)
    VALUES (NEW.`id`, NEW.`customer_number`, NEW.`company_name`, COALESCE(NEW.`first_name`, '') || ' ' || COALESCE(NEW.`last_name`, ''));
END;

-- Bookings: text, number, reference and notes.
CREATE VIRTUAL TABLE IF NOT EXISTS `bookings_suche` USING fts5(
  `description`, `booking_number`, `reference`, `notes`,
  content = 'bookings', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS `trg_buchungen_suche_ins` AFTER INSERT ON `bookings` FOR EACH ROW
BEGIN
  INSERT INTO `bookings_suche` (`rowid`, `description`, `booking_number`, `reference`, `notes`)
    VALUES (NEW.`id`, NEW.`description`, NEW.`booking_number`, NEW.`reference`, NEW.`notes`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_buchungen_suche_del` AFTER DELETE ON `bookings` FOR EACH ROW
BEGIN
  INSERT INTO `bookings_suche` (`bookings_suche`, `rowid`, `description`, `booking_number`, `reference`, `notes`)
    VALUES ('delete', OLD.`id`, OLD.`description`, OLD.`booking_number`, OLD.`reference`, OLD.`notes`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_buchungen_suche_upd` AFTER UPDATE OF `description`, `booking_number`, `reference`, `notes` ON `bookings` FOR EACH ROW
BEGIN
  INSERT INTO `bookings_suche` (`bookings_suche`, `rowid`, `description`, `booking_number`, `reference`, `notes`)
    VALUES ('delete', OLD.`id`, OLD.`description`, OLD.`booking_number`, OLD.`reference`, OLD.`notes`);
  INSERT INTO `bookings_suche` (`rowid`, `description`, `booking_number`, `reference`, `notes`)
    VALUES (NEW.`id`, NEW.`description`, NEW.`booking_number`, NEW.`reference`, NEW.`notes`);
END;
INSERT INTO `documents_suche` (`documents_suche`) VALUES ('rebuild');
INSERT INTO `document_items_suche` (`document_items_suche`) VALUES ('rebuild');
INSERT INTO `bookings_suche` (`bookings_suche`) VALUES ('rebuild');
INSERT INTO `customers_suche` (`rowid`, `customer_number`, `company_name`, `vollname`)
  SELECT `id`, `customer_number`, `company_name`, COALESCE(`first_name`, '') || ' ' || COALESCE(`last_name`, '') FROM `customers`;
