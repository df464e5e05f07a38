-- The search index of the incoming-invoice list and its triggers, for
-- databases installed before it came, filled from the invoices there are;
-- a new installation has it from its install script.
-- guard: SELECT COUNT(*) = 4 FROM sqlite_master WHERE name IN ('incoming_invoices_suche', 'trg_in_suche_ins', 'trg_in_suche_del', 'trg_in_suche_upd')
CREATE VIRTUAL TABLE IF NOT EXISTS `incoming_invoices_suche` USING fts5(
  `invoice_number`, `vendor_name`, `reference`, `vendor_iban`,
  content = 'incoming_invoices', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS `trg_in_suche_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES (NEW.`id`, NEW.`invoice_number`, NEW.`vendor_name`, NEW.`reference`, NEW.`vendor_iban`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_in_suche_del` AFTER DELETE ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`incoming_invoices_suche`, `rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES ('delete', OLD.`id`, OLD.`invoice_number`, OLD.`vendor_name`, OLD.`reference`, OLD.`vendor_iban`);
END;
CREATE TRIGGER IF NOT EXISTS `trg_in_suche_upd` AFTER UPDATE OF `invoice_number`, `vendor_name`, `reference`, `vendor_iban` ON `incoming_invoices` FOR EACH ROW
BEGIN
  INSERT INTO `incoming_invoices_suche` (`incoming_invoices_suche`, `rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES ('delete', OLD.`id`, OLD.`invoice_number`, OLD.`vendor_name`, OLD.`reference`, OLD.`vendor_iban`);
  INSERT INTO `incoming_invoices_suche` (`rowid`, `invoice_number`, `vendor_name`, `reference`, `vendor_iban`)
    VALUES (NEW.`id`, NEW.`invoice_number`, NEW.`vendor_name`, NEW.`reference`, NEW.`vendor_iban`);
END;
INSERT INTO `incoming_invoices_suche` (`incoming_invoices_suche`) VALUES ('rebuild');
