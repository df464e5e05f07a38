-- Databases installed before the install script carried them get the
-- triggers that keep the other fields of what is booked (see the install
-- script's 956_festschreibung_felder.sql); a new installation has them from
-- the start.
-- guard: SELECT COUNT(*) >= 7 FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND trigger_name LIKE 'kh\_korrekturschutz\_%'

-- The bodies hold ";": they end at "//" (the MariaDB client knows the
-- DELIMITER lines, and so does the program's own script runner).

DELIMITER //

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
BEGIN
  IF NOT (OLD.`gross_amount` <=> NEW.`gross_amount`)
    OR NOT (OLD.`net_amount` <=> NEW.`net_amount`)
    OR NOT (OLD.`vat_amount` <=> NEW.`vat_amount`)
    OR NOT (OLD.`vat_rate` <=> NEW.`vat_rate`)
    OR NOT (OLD.`sub_cost_center_id` <=> NEW.`sub_cost_center_id`)
    OR NOT (OLD.`reference` <=> NEW.`reference`)
    OR NOT (OLD.`is_auto_generated` <=> NEW.`is_auto_generated`)
    OR NOT (OLD.`is_vat_booking` <=> NEW.`is_vat_booking`)
    OR NOT (OLD.`member_id` <=> NEW.`member_id`)
    OR NOT (OLD.`donor_id` <=> NEW.`donor_id`)
    OR NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`)
    OR NOT (OLD.`created_by` <=> NEW.`created_by`)
    OR (COALESCE(OLD.`parent_booking_id`, 0) <> 0 AND NOT (OLD.`parent_booking_id` <=> NEW.`parent_booking_id`))
    OR (NOT (OLD.`booking_date` <=> NEW.`booking_date`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'booking_date' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`booking_date` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`booking_date` AS CHAR), '')))
    OR (NOT (OLD.`value_date` <=> NEW.`value_date`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'value_date' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`value_date` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`value_date` AS CHAR), '')))
    OR (NOT (OLD.`description` <=> NEW.`description`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'description' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`description` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`description` AS CHAR), '')))
    OR (NOT (OLD.`debit_account_id` <=> NEW.`debit_account_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'debit_account_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`debit_account_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`debit_account_id` AS CHAR), '')))
    OR (NOT (OLD.`credit_account_id` <=> NEW.`credit_account_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'credit_account_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`credit_account_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`credit_account_id` AS CHAR), '')))
    OR (NOT (OLD.`fiscal_year_id` <=> NEW.`fiscal_year_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'fiscal_year_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`fiscal_year_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`fiscal_year_id` AS CHAR), '')))
    OR (NOT (OLD.`cost_center_id` <=> NEW.`cost_center_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'booking' AND `entity_id` = OLD.`id` AND `field` = 'cost_center_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`cost_center_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`cost_center_id` AS CHAR), ''))) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine Buchung wird nur über das Korrekturprotokoll geändert (GoBD) - Korrektur über Storno';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_documents_upd` BEFORE UPDATE ON `documents` FOR EACH ROW
BEGIN
  IF OLD.`is_locked` = 1 AND (
    NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`)
    OR NOT (OLD.`document_type` <=> NEW.`document_type`)
    OR NOT (OLD.`customer_id` <=> NEW.`customer_id`)
    OR NOT (OLD.`contact_id` <=> NEW.`contact_id`)
    OR NOT (OLD.`currency` <=> NEW.`currency`)
    OR NOT (OLD.`tax_mode` <=> NEW.`tax_mode`)
    OR NOT (OLD.`tax_scheme` <=> NEW.`tax_scheme`)
    OR NOT (OLD.`country_of_supply` <=> NEW.`country_of_supply`)
    OR NOT (OLD.`service_date_from` <=> NEW.`service_date_from`)
    OR NOT (OLD.`service_date_to` <=> NEW.`service_date_to`)
    OR NOT (OLD.`delivery_date` <=> NEW.`delivery_date`)
    OR NOT (OLD.`seller_snapshot` <=> NEW.`seller_snapshot`)
    OR NOT (OLD.`shipping_snapshot` <=> NEW.`shipping_snapshot`)
    OR NOT (OLD.`vat_exempt_reason` <=> NEW.`vat_exempt_reason`)
    OR NOT (OLD.`global_discount_type` <=> NEW.`global_discount_type`)
    OR NOT (OLD.`global_discount_value` <=> NEW.`global_discount_value`)
    OR NOT (OLD.`is_locked` <=> NEW.`is_locked`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ein festgeschriebener Beleg wird nicht geändert (GoBD) - Korrektur über Storno oder Gutschrift';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_upd` BEFORE UPDATE ON `incoming_invoices` FOR EACH ROW
BEGIN
  IF OLD.`status` IN ('booked', 'paid') AND (
    NOT (OLD.`betrieb_id` <=> NEW.`betrieb_id`)
    OR NOT (OLD.`vendor_name` <=> NEW.`vendor_name`)
    OR NOT (OLD.`vendor_vat_id` <=> NEW.`vendor_vat_id`)
    OR NOT (OLD.`invoice_number` <=> NEW.`invoice_number`)
    OR NOT (OLD.`invoice_date` <=> NEW.`invoice_date`)
    OR NOT (OLD.`service_date` <=> NEW.`service_date`)
    OR NOT (OLD.`delivery_date` <=> NEW.`delivery_date`)
    OR NOT (OLD.`service_period_start` <=> NEW.`service_period_start`)
    OR NOT (OLD.`service_period_end` <=> NEW.`service_period_end`)
    OR NOT (OLD.`total_net` <=> NEW.`total_net`)
    OR NOT (OLD.`total_tax` <=> NEW.`total_tax`)
    OR NOT (OLD.`total_gross` <=> NEW.`total_gross`)
    OR NOT (OLD.`discount_total` <=> NEW.`discount_total`)
    OR NOT (OLD.`currency` <=> NEW.`currency`)
    OR NOT (OLD.`exchange_rate` <=> NEW.`exchange_rate`)
    OR NOT (OLD.`exchange_rate_date` <=> NEW.`exchange_rate_date`)
    OR NOT (OLD.`reverse_charge_mode` <=> NEW.`reverse_charge_mode`)
    OR NOT (OLD.`reverse_charge_rate` <=> NEW.`reverse_charge_rate`)
    OR NOT (OLD.`split_booking` <=> NEW.`split_booking`)
    OR NOT (OLD.`contact_id` <=> NEW.`contact_id`)
    OR NOT (OLD.`source_format` <=> NEW.`source_format`)
    OR NOT (OLD.`file_hash` <=> NEW.`file_hash`)
    OR NOT (OLD.`is_receipt` <=> NEW.`is_receipt`)
    OR NOT (OLD.`booked_at` <=> NEW.`booked_at`)
    OR (COALESCE(OLD.`main_db_booking_id`, 0) <> 0 AND NOT (OLD.`main_db_booking_id` <=> NEW.`main_db_booking_id`))
    OR (NOT (OLD.`main_db_expense_account_id` <=> NEW.`main_db_expense_account_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'incoming_invoice' AND `entity_id` = OLD.`id` AND `field` = 'main_db_expense_account_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`main_db_expense_account_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`main_db_expense_account_id` AS CHAR), '')))
    OR (NOT (OLD.`main_db_cost_center_id` <=> NEW.`main_db_cost_center_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'incoming_invoice' AND `entity_id` = OLD.`id` AND `field` = 'main_db_cost_center_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`main_db_cost_center_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`main_db_cost_center_id` AS CHAR), '')))) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Eine gebuchte Eingangsrechnung wird nur über das Korrekturprotokoll geändert (GoBD) - Korrektur über Storno';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_items_upd` BEFORE UPDATE ON `incoming_invoice_items` FOR EACH ROW
BEGIN
  IF (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') AND (
    NOT (OLD.`incoming_invoice_id` <=> NEW.`incoming_invoice_id`)
    OR NOT (OLD.`position` <=> NEW.`position`)
    OR NOT (OLD.`description` <=> NEW.`description`)
    OR NOT (OLD.`quantity` <=> NEW.`quantity`)
    OR NOT (OLD.`unit_price_net` <=> NEW.`unit_price_net`)
    OR NOT (OLD.`tax_rate` <=> NEW.`tax_rate`)
    OR NOT (OLD.`line_net` <=> NEW.`line_net`)
    OR NOT (OLD.`line_tax` <=> NEW.`line_tax`)
    OR NOT (OLD.`asset_group` <=> NEW.`asset_group`)
    OR (NOT (OLD.`expense_account_id` <=> NEW.`expense_account_id`) AND NOT EXISTS (SELECT 1 FROM (SELECT `old_value`, `new_value` FROM `booking_corrections`
        WHERE `entity_type` = 'incoming_invoice_item' AND `entity_id` = OLD.`id` AND `field` = 'expense_account_id' ORDER BY `seq` DESC LIMIT 1) k
      WHERE BINARY COALESCE(k.`old_value`, '') = BINARY COALESCE(CAST(OLD.`expense_account_id` AS CHAR), '')
        AND BINARY COALESCE(k.`new_value`, '') = BINARY COALESCE(CAST(NEW.`expense_account_id` AS CHAR), '')))) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_taxes_upd` BEFORE UPDATE ON `incoming_invoice_taxes` FOR EACH ROW
BEGIN
  IF (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') AND (
    NOT (OLD.`incoming_invoice_id` <=> NEW.`incoming_invoice_id`)
    OR NOT (OLD.`tax_rate` <=> NEW.`tax_rate`)
    OR NOT (OLD.`net_amount` <=> NEW.`net_amount`)
    OR NOT (OLD.`tax_amount` <=> NEW.`tax_amount`)
    OR NOT (OLD.`tax_category` <=> NEW.`tax_category`)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_items_del` BEFORE DELETE ON `incoming_invoice_items` FOR EACH ROW
BEGIN
  IF (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)';
  END IF;
END//

CREATE TRIGGER IF NOT EXISTS `kh_korrekturschutz_incoming_taxes_del` BEFORE DELETE ON `incoming_invoice_taxes` FOR EACH ROW
BEGIN
  IF (SELECT `status` FROM `incoming_invoices` WHERE `id` = OLD.`incoming_invoice_id`) IN ('booked', 'paid') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Die Positionen und Steuerzeilen einer gebuchten Eingangsrechnung werden nur über das Korrekturprotokoll geändert (GoBD)';
  END IF;
END//

DELIMITER ;
