-- ---------------------------------------------------------------------------
-- The search of the incoming-invoice list.
-- ---------------------------------------------------------------------------

-- Number, supplier, reference and IBAN of every invoice as trigrams: a
-- search for a part of any of them reads the matching invoices from this
-- index instead of every invoice of the business. The index holds no copy
-- of the texts (they stay in the invoice row); the triggers keep it in step
-- with every insert, change of these columns and deletion.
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
