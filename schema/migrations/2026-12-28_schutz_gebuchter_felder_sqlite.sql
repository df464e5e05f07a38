-- Databases installed before the install script carried them get the
-- triggers that keep the other fields of what is booked (see the install
-- script's 956_festschreibung_felder.sql); a new installation has them from
-- the start.
-- guard: SELECT COUNT(*) >= 7 FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'kh\_korrekturschutz\_%' ESCAPE '\'

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`gross_amount` IS NOT NEW.`gross_amount`
  OR OLD.`net_amount` IS NOT NEW.`net_amount`
  OR OLD.`vat_amount` IS NOT NEW.`vat_amount`
  OR OLD.`vat_rate` IS NOT NEW.`vat_rate`
  OR OLD.`sub_cost_center_id` IS NOT NEW.`sub_cost_center_id`
  OR OLD.`reference` IS NOT NEW.`reference`
  OR OLD.`is_auto_generated` IS NOT NEW.`is_auto_generated`
  OR OLD.`is_vat_booking` IS NOT NEW.`is_vat_booking`
  OR OLD.`member_id` IS NOT NEW.`member_id`
  OR OLD.`donor_id` IS NOT NEW.`donor_id`
  OR OLD.`betrieb_id` IS NOT NEW.`betrieb_id`
  OR OLD.`created_by` IS NOT NEW.`created_by`
  OR (COALESCE(OLD.`parent_booking_id`, 0) <> 0 AND OLD.`parent_booking_id` IS NOT NEW.`parent_booking_id`)
  OR (OLD.`booking_date` IS NOT NEW.`booking_date` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'booking_date' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`booking_date` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`booking_date` AS TEXT), '')))
  OR (OLD.`value_date` IS NOT NEW.`value_date` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'value_date' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`value_date` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`value_date` AS TEXT), '')))
  OR (OLD.`description` IS NOT NEW.`description` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'description' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`description` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`description` AS TEXT), '')))
  OR (OLD.`debit_account_id` IS NOT NEW.`debit_account_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'debit_account_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`debit_account_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`debit_account_id` AS TEXT), '')))
  OR (OLD.`credit_account_id` IS NOT NEW.`credit_account_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'credit_account_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`credit_account_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`credit_account_id` AS TEXT), '')))
  OR (OLD.`fiscal_year_id` IS NOT NEW.`fiscal_year_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'fiscal_year_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`fiscal_year_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`fiscal_year_id` AS TEXT), '')))
  OR (OLD.`cost_center_id` IS NOT NEW.`cost_center_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'cost_center_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`cost_center_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`cost_center_id` AS TEXT), '')))
BEGIN
  SELECT RAISE(ABORT, 'Eine Buchung wird nur über das Korrekturprotokoll geändert (GoBD) - Korrektur über Storno');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_documents_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
WHEN OLD.`is_locked` = 1 AND (
  OLD.`betrieb_id` IS NOT NEW.`betrieb_id`
  OR OLD.`document_type` IS NOT NEW.`document_type`
  OR OLD.`customer_id` IS NOT NEW.`customer_id`
  OR OLD.`contact_id` IS NOT NEW.`contact_id`
  OR OLD.`currency` IS NOT NEW.`currency`
  OR OLD.`tax_mode` IS NOT NEW.`tax_mode`
  OR OLD.`tax_scheme` IS NOT NEW.`tax_scheme`
  OR OLD.`country_of_supply` IS NOT NEW.`country_of_supply`
  OR OLD.`service_date_from` IS NOT NEW.`service_date_from`
  OR OLD.`service_date_to` IS NOT NEW.`service_date_to`
  OR OLD.`delivery_date` IS NOT NEW.`delivery_date`
  OR OLD.`seller_snapshot` IS NOT NEW.`seller_snapshot`
  OR OLD.`shipping_snapshot` IS NOT NEW.`shipping_snapshot`
  OR OLD.`vat_exempt_reason` IS NOT NEW.`vat_exempt_reason`
  OR OLD.`global_discount_type` IS NOT NEW.`global_discount_type`
  OR OLD.`global_discount_value` IS NOT NEW.`global_discount_value`
  OR OLD.`is_locked` IS NOT NEW.`is_locked`)
BEGIN
  SELECT RAISE(ABORT, 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_upd` BEFORE UPDATE ON `incoming_invoices` FOR EACH ROW
WHEN OLD.`status` IN ('booked', 'paid') AND (
  OLD.`betrieb_id` IS NOT NEW.`betrieb_id`
  OR OLD.`vendor_name` IS NOT NEW.`vendor_name`
  OR OLD.`vendor_vat_id` IS NOT NEW.`vendor_vat_id`
  OR OLD.`invoice_number` IS NOT NEW.`invoice_number`
  OR OLD.`invoice_date` IS NOT NEW.`invoice_date`
  OR OLD.`service_date` IS NOT NEW.`service_date`
  OR OLD.`delivery_date` IS NOT NEW.`delivery_date`
  OR OLD.`service_period_start` IS NOT NEW.`service_period_start`
  OR OLD.`service_period_end` IS NOT NEW.`service_period_end`
  OR OLD.`total_net` IS NOT NEW.`total_net`
  OR OLD.`total_tax` IS NOT NEW.`total_tax`
  OR OLD.`total_gross` IS NOT NEW.`total_gross`
  OR OLD.`discount_total` IS NOT NEW.`discount_total`
  OR OLD.`currency` IS NOT NEW.`currency`
  OR OLD.`exchange_rate` IS NOT NEW.`exchange_rate`
  OR OLD.`exchange_rate_date` IS NOT NEW.`exchange_rate_date`
  OR OLD.`reverse_charge_mode` IS NOT NEW.`reverse_charge_mode`
  OR OLD.`reverse_charge_rate` IS NOT NEW.`reverse_charge_rate`
  OR OLD.`split_booking` IS NOT NEW.`split_booking`
  OR OLD.`contact_id` IS NOT NEW.`contact_id`
  OR OLD.`source_format` IS NOT NEW.`source_format`
  OR OLD.`file_hash` IS NOT NEW.`file_hash`
  OR OLD.`is_receipt` IS NOT NEW.`is_receipt`
  OR OLD.`booked_at` IS NOT NEW.`booked_at`
  OR (COALESCE(OLD.`main_db_booking_id`, 0) <> 0 AND OLD.`main_db_booking_id` IS NOT NEW.`main_db_booking_id`)
  OR (OLD.`main_db_expense_account_id` IS NOT NEW.`main_db_expense_account_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'incoming_invoice' AND `entity_id` = OLD.`id` AND `field` = 'main_db_expense_account_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`main_db_expense_account_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`main_db_expense_account_id` AS TEXT), '')))
  OR (OLD.`main_db_cost_center_id` IS NOT NEW.`main_db_cost_center_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'incoming_invoice' AND `entity_id` = OLD.`id` AND `field` = 'main_db_cost_center_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`main_db_cost_center_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`main_db_cost_center_id` AS TEXT), ''))))
BEGIN
  SELECT RAISE(ABORT, 'Eine gebuchte Eingangsrechnung wird nur über das Korrekturprotokoll geändert (GoBD) - Korrektur über Storno');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_items_upd` BEFORE UPDATE ON `incoming_invoice_items` FOR EACH ROW
WHEN (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') AND (
  OLD.`incoming_invoice_id` IS NOT NEW.`incoming_invoice_id`
  OR OLD.`position` IS NOT NEW.`position`
  OR OLD.`description` IS NOT NEW.`description`
  OR OLD.`quantity` IS NOT NEW.`quantity`
  OR OLD.`unit_price_net` IS NOT NEW.`unit_price_net`
  OR OLD.`tax_rate` IS NOT NEW.`tax_rate`
  OR OLD.`line_net` IS NOT NEW.`line_net`
  OR OLD.`line_tax` IS NOT NEW.`line_tax`
  OR OLD.`asset_group` IS NOT NEW.`asset_group`
  OR (OLD.`expense_account_id` IS NOT NEW.`expense_account_id` AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
      WHERE `entity_type` = 'incoming_invoice_item' AND `entity_id` = OLD.`id` AND `field` = 'expense_account_id' ORDER BY `seq` DESC LIMIT 1) k
    WHERE COALESCE(k.`old_value`, '') = COALESCE(CAST(OLD.`expense_account_id` AS TEXT), '')
      AND COALESCE(k.`new_value`, '') = COALESCE(CAST(NEW.`expense_account_id` AS TEXT), ''))))
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_taxes_upd` BEFORE UPDATE ON `incoming_invoice_taxes` FOR EACH ROW
WHEN (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') AND (
  OLD.`incoming_invoice_id` IS NOT NEW.`incoming_invoice_id`
  OR OLD.`tax_rate` IS NOT NEW.`tax_rate`
  OR OLD.`net_amount` IS NOT NEW.`net_amount`
  OR OLD.`tax_amount` IS NOT NEW.`tax_amount`
  OR OLD.`tax_category` IS NOT NEW.`tax_category`)
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_items_del` BEFORE DELETE ON `incoming_invoice_items` FOR EACH ROW
WHEN (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid')
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)');
END;

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_taxes_del` BEFORE DELETE ON `incoming_invoice_taxes` FOR EACH ROW
WHEN (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid')
BEGIN
  SELECT RAISE(ABORT, 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)');
END;
