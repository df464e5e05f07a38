-- ---------------------------------------------------------------------------
-- Address book: contacts (suppliers, partners, authorities) shared by all
-- businesses, their SEPA mandates and further VAT identifiers; and the tables
-- of purchasing, assets and shipping that refer to a contact.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `contacts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contact_number` VARCHAR(30) NOT NULL UNIQUE,
  `salutation` VARCHAR(30) DEFAULT NULL,
  `title` VARCHAR(50) DEFAULT NULL,
  `first_name` VARCHAR(100) NOT NULL,
  `last_name` VARCHAR(100) NOT NULL,
  `vat_id` VARCHAR(50) DEFAULT NULL,
  `tax_id` VARCHAR(64) DEFAULT NULL,
  `company` VARCHAR(200) DEFAULT NULL,
  `position` VARCHAR(100) DEFAULT NULL,
  `email` VARCHAR(255) DEFAULT NULL,
  `phone` VARCHAR(50) DEFAULT NULL,
  `mobile` VARCHAR(50) DEFAULT NULL,
  `street` VARCHAR(200) DEFAULT NULL,
  `house_number` VARCHAR(20) DEFAULT NULL,
  `zip_code` VARCHAR(10) DEFAULT NULL,
  `city` VARCHAR(100) DEFAULT NULL,
  `country` VARCHAR(2) NOT NULL DEFAULT 'DE',
  `trade_name` VARCHAR(200) DEFAULT NULL,
  `party_identifier` VARCHAR(80) DEFAULT NULL,
  `register_number` VARCHAR(80) DEFAULT NULL,
  `electronic_address` VARCHAR(120) DEFAULT NULL,
  `electronic_address_scheme` VARCHAR(20) DEFAULT NULL,
  `region` VARCHAR(120) DEFAULT NULL,
  `contact_preference` TEXT NOT NULL DEFAULT 'email' CHECK (`contact_preference` IN ('email','postal')),
  `contact_type` VARCHAR(100) DEFAULT NULL,
  `bank_name` VARCHAR(150) DEFAULT NULL,
  `account_holder` VARCHAR(200) DEFAULT NULL,
  `iban` VARCHAR(34) DEFAULT NULL,
  `bic` VARCHAR(11) DEFAULT NULL,
  `is_donor` INTEGER NOT NULL DEFAULT 0,
  `donor_id` INT DEFAULT NULL,
  `member_id` INT DEFAULT NULL,
  `tags` TEXT DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `creditor_number` VARCHAR(10) DEFAULT NULL,
  `creditor_account_id` INT(10) DEFAULT NULL,
  `default_expense_account_id` INT(10) DEFAULT NULL,
  `default_payment_account_id` INT(10) DEFAULT NULL,
  `reverse_charge_13b` INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS `idx_contact_name` ON `contacts` (`last_name`, `first_name`);
CREATE INDEX IF NOT EXISTS `idx_contact_type` ON `contacts` (`contact_type`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_contacts_creditor_number` ON `contacts` (`creditor_number`);
CREATE TRIGGER IF NOT EXISTS `trg_contacts_updated_at` AFTER UPDATE ON `contacts` FOR EACH ROW
BEGIN
  UPDATE `contacts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- SEPA mandates the businesses signed for a contact (creditor identifier
-- and/or mandate reference); uniqueness across contacts is kept by the program.
CREATE TABLE IF NOT EXISTS `contact_sepa_mandates` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contact_id` INT NOT NULL,
  `sepa_creditor_id` VARCHAR(35) DEFAULT NULL,
  `mandate_reference` VARCHAR(35) DEFAULT NULL,
  `description` VARCHAR(150) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_csm_contact` ON `contact_sepa_mandates` (`contact_id`);
CREATE INDEX IF NOT EXISTS `idx_csm_creditor` ON `contact_sepa_mandates` (`sepa_creditor_id`);
CREATE INDEX IF NOT EXISTS `idx_csm_mandate` ON `contact_sepa_mandates` (`mandate_reference`);

-- Further VAT identification numbers of a contact besides contacts.vat_id.
CREATE TABLE IF NOT EXISTS `contact_vat_ids` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `contact_id` INT NOT NULL,
  `country_code` CHAR(2) NOT NULL,
  `vat_id` VARCHAR(20) NOT NULL,
  `source` VARCHAR(150) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_cvi_contact_vat` ON `contact_vat_ids` (`contact_id`, `vat_id`);
CREATE INDEX IF NOT EXISTS `idx_cvi_vat` ON `contact_vat_ids` (`vat_id`);

-- Incoming invoices of suppliers, per business.
CREATE TABLE IF NOT EXISTS `incoming_invoices` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `vendor_name` VARCHAR(200) DEFAULT NULL,
  `vendor_vat_id` VARCHAR(30) DEFAULT NULL,
  `vendor_iban` VARCHAR(40) DEFAULT NULL,
  `vendor_bic` VARCHAR(15) DEFAULT NULL,
  `invoice_number` VARCHAR(80) NOT NULL,
  `invoice_date` DATE DEFAULT NULL,
  `service_date` DATE DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `skonto_days` INT NOT NULL DEFAULT 0,
  `skonto_date` DATE DEFAULT NULL,
  `skonto_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `payment_date` DATE DEFAULT NULL,
  `total_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `total_tax` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `total_gross` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `reference` VARCHAR(200) DEFAULT NULL,
  `source_format` TEXT NOT NULL CHECK (`source_format` IN ('xrechnung_ubl','xrechnung_cii','zugferd','pdf','manual')),
  `xml_path` VARCHAR(500) DEFAULT NULL,
  `pdf_path` VARCHAR(500) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','checked','booked','paid','rejected','cancelled')),
  `main_db_expense_account_id` INT DEFAULT NULL,
  `main_db_cost_center_id` INT DEFAULT NULL,
  `main_db_booking_id` INT DEFAULT NULL,
  `uploaded_by` INT DEFAULT NULL,
  `booked_at` DATETIME DEFAULT NULL,
  `imported_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `contact_id` INT DEFAULT NULL,
  `delivery_date` DATE DEFAULT NULL,
  `discount_total` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `file_hash` CHAR(64) DEFAULT NULL,
  `main_db_booking_ids` VARCHAR(255) DEFAULT NULL,
  `main_db_payment_account_id` INT DEFAULT NULL,
  `paid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `project_entry_id` INT DEFAULT NULL,
  `project_id` INT DEFAULT NULL,
  `service_period_start` DATE DEFAULT NULL,
  `service_period_end` DATE DEFAULT NULL,
  `split_booking` INTEGER NOT NULL DEFAULT 0,
  `cancels_invoice_id` INT DEFAULT NULL,
  `credit_note_settled` INTEGER NOT NULL DEFAULT 0,
  `exchange_rate` DECIMAL(14,6) DEFAULT NULL,
  `exchange_rate_date` DATE DEFAULT NULL,
  `exchange_rate_source` VARCHAR(30) DEFAULT NULL,
  `reverse_charge_mode` VARCHAR(20) DEFAULT NULL,
  `reverse_charge_rate` DECIMAL(5,2) DEFAULT NULL,
  `payment_method` VARCHAR(30) DEFAULT NULL,
  `approved_by` INT DEFAULT NULL,
  `approved_at` DATETIME DEFAULT NULL,
  `is_receipt` TINYINT(1) NOT NULL DEFAULT 0,
  `ocr_text` TEXT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_in_vendor` ON `incoming_invoices` (`vendor_name`);
CREATE INDEX IF NOT EXISTS `idx_incoming_receipt` ON `incoming_invoices` (`betrieb_id`, `is_receipt`);
CREATE INDEX IF NOT EXISTS `idx_in_date` ON `incoming_invoices` (`invoice_date`);
CREATE INDEX IF NOT EXISTS `idx_incoming_file_hash` ON `incoming_invoices` (`file_hash`);

-- Booking suggestions per supplier and business.
CREATE TABLE IF NOT EXISTS `vendor_mappings` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `vendor_name` VARCHAR(200) DEFAULT NULL,
  `vendor_vat_id` VARCHAR(30) DEFAULT NULL,
  `main_db_expense_account_id` INT DEFAULT NULL,
  `main_db_cost_center_id` INT DEFAULT NULL,
  `default_tax_rate` DECIMAL(5,2) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `contact_id` INT DEFAULT NULL,
  `main_db_payment_account_id` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_vm` ON `vendor_mappings` (`betrieb_id`, `vendor_vat_id`);
CREATE INDEX IF NOT EXISTS `idx_vm_contact` ON `vendor_mappings` (`contact_id`);
CREATE TRIGGER IF NOT EXISTS `trg_vendor_mappings_updated_at` AFTER UPDATE ON `vendor_mappings` FOR EACH ROW
BEGIN
  UPDATE `vendor_mappings` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Fixed assets of the businesses.
-- Its foreign keys to the cost centres come with those tables: in SQLite a key to a
-- table that does not exist yet would make every change of the referenced rows fail.
CREATE TABLE IF NOT EXISTS `assets` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `inventory_number` VARCHAR(30) NOT NULL UNIQUE,
  `name` VARCHAR(200) NOT NULL,
  `short_code` VARCHAR(2) DEFAULT NULL,
  `description` TEXT,
  `acquisition_date` DATE NOT NULL,
  `acquisition_cost` DECIMAL(14,2) NOT NULL,
  `useful_life_years` INT NOT NULL DEFAULT 5,
  `depreciation_method` TEXT NOT NULL DEFAULT 'linear' CHECK (`depreciation_method` IN ('linear','degressive','e_sonder','gwg','pool','none')),
  `residual_value` DECIMAL(14,2) NOT NULL DEFAULT 0.00,
  `current_book_value` DECIMAL(14,2) NOT NULL,
  `location` VARCHAR(200) DEFAULT NULL,
  `cost_center_id` INT DEFAULT NULL,
  `betrieb_id` INT NOT NULL,
  `expense_account_id` INT DEFAULT NULL,
  `account_id` INT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'active' CHECK (`status` IN ('active','disposed','written_off')),
  `disposed_date` DATE DEFAULT NULL,
  `disposed_value` DECIMAL(14,2) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `invoice_path` VARCHAR(255) DEFAULT NULL,
  `invoice_name` VARCHAR(255) DEFAULT NULL,
  `acquisition_booking_id` INT DEFAULT NULL,
  `linked_incoming_invoice_id` INT DEFAULT NULL,
  `report_key` VARCHAR(60) DEFAULT NULL,
  `supplier` VARCHAR(200) DEFAULT NULL,
  `supplier_contact_id` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`),
  FOREIGN KEY (`account_id`) REFERENCES `chart_of_accounts` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_assets_betrieb` ON `assets` (`betrieb_id`);
CREATE TRIGGER IF NOT EXISTS `trg_assets_updated_at` AFTER UPDATE ON `assets` FOR EACH ROW
BEGIN
  UPDATE `assets` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Warehouses; NULL business = central warehouse for all businesses.
CREATE TABLE IF NOT EXISTS `warehouses` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT DEFAULT NULL,
  `code` VARCHAR(20) NOT NULL UNIQUE,
  `name` VARCHAR(150) NOT NULL,
  `address` VARCHAR(255) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

-- Suppliers of an article (address-book contacts); no foreign keys.
CREATE TABLE IF NOT EXISTS `product_suppliers` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `product_id` INT NOT NULL,
  `variant_id` INT DEFAULT NULL,
  `supplier_contact_id` INT NOT NULL,
  `supplier_name` VARCHAR(200) NOT NULL,
  `supplier_sku` VARCHAR(64) DEFAULT NULL,
  `purchase_price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `lead_time_days` INT DEFAULT NULL,
  `is_preferred` INTEGER NOT NULL DEFAULT 0,
  `notes` VARCHAR(500) DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS `idx_ps_product` ON `product_suppliers` (`product_id`);
CREATE INDEX IF NOT EXISTS `idx_ps_variant` ON `product_suppliers` (`variant_id`);

-- Goods receipts, one row per received position; no foreign keys.
CREATE TABLE IF NOT EXISTS `goods_receipts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `product_id` INT NOT NULL,
  `variant_id` INT NOT NULL,
  `warehouse_id` INT NOT NULL,
  `supplier_contact_id` INT DEFAULT NULL,
  `supplier_name` VARCHAR(200) DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL,
  `unit_cost_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `received_date` DATE NOT NULL,
  `reference` VARCHAR(100) DEFAULT NULL,
  `notes` VARCHAR(500) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `receipt_group_id` INT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS `idx_gr_product` ON `goods_receipts` (`product_id`);
CREATE INDEX IF NOT EXISTS `idx_gr_variant` ON `goods_receipts` (`variant_id`);
CREATE INDEX IF NOT EXISTS `idx_gr_date` ON `goods_receipts` (`received_date`);
CREATE INDEX IF NOT EXISTS `idx_gr_group` ON `goods_receipts` (`receipt_group_id`);

-- Parcel labels issued here or taken over from a shop.
-- Its foreign keys to the carriers and shop orders come with those tables: in SQLite a key to a
-- table that does not exist yet would make every change of the referenced rows fail.
CREATE TABLE IF NOT EXISTS `shipping_shipments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `carrier_id` INT DEFAULT NULL,
  `document_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `contact_id` INT DEFAULT NULL,
  `shop_order_id` INT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'created' CHECK (`status` IN ('created','cancelled','error','pending','cancelling')),
  `label_downloaded_at` DATETIME DEFAULT NULL,
  `notify_sent_at` DATETIME DEFAULT NULL,
  `notify_sent_to` VARCHAR(190) DEFAULT NULL,
  `notify_count` INT NOT NULL DEFAULT 0,
  `tracking_number` VARCHAR(64) DEFAULT NULL,
  `carrier_shipment_id` VARCHAR(128) DEFAULT NULL,
  `tracking_url` VARCHAR(255) DEFAULT NULL,
  `product_code` VARCHAR(40) DEFAULT NULL,
  `weight_kg` DECIMAL(8,3) DEFAULT NULL,
  `length_cm` INT DEFAULT NULL,
  `width_cm` INT DEFAULT NULL,
  `height_cm` INT DEFAULT NULL,
  `reference` VARCHAR(100) DEFAULT NULL,
  `recipient_name1` VARCHAR(100) NOT NULL,
  `recipient_name2` VARCHAR(100) DEFAULT NULL,
  `recipient_street` VARCHAR(100) NOT NULL,
  `recipient_house_no` VARCHAR(20) DEFAULT NULL,
  `recipient_zip` VARCHAR(20) NOT NULL,
  `recipient_city` VARCHAR(100) NOT NULL,
  `recipient_country` VARCHAR(2) NOT NULL DEFAULT 'DE',
  `recipient_email` VARCHAR(255) DEFAULT NULL,
  `recipient_phone` VARCHAR(50) DEFAULT NULL,
  `sender_json` TEXT DEFAULT NULL,
  `label_path` VARCHAR(255) DEFAULT NULL,
  `label_format` VARCHAR(10) NOT NULL DEFAULT 'PDF',
  `raw_response` TEXT DEFAULT NULL,
  `error_message` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `cancelled_at` DATETIME DEFAULT NULL,
  `cancelled_by` INT DEFAULT NULL,
  `shop_pushed_at` DATETIME DEFAULT NULL,
  `source` VARCHAR(10) NOT NULL DEFAULT 'kh',
  `shop_connection_id` INT DEFAULT NULL,
  `carrier_code` VARCHAR(20) DEFAULT NULL,
  `carrier_label` VARCHAR(100) DEFAULT NULL,
  `external_ref` VARCHAR(100) DEFAULT NULL,
  `synced_at` DATETIME DEFAULT NULL,
  `recipient_addition` VARCHAR(100) DEFAULT NULL,
  `address_warning` VARCHAR(500) DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`contact_id`) REFERENCES `contacts` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`created_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`cancelled_by`) REFERENCES `users` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`shop_connection_id`) REFERENCES `shop_connections` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_betrieb_created` ON `shipping_shipments` (`betrieb_id`, `created_at`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_document` ON `shipping_shipments` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_tracking` ON `shipping_shipments` (`tracking_number`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_shop_order` ON `shipping_shipments` (`shop_order_id`);
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_customer` ON `shipping_shipments` (`customer_id`, `created_at`);
-- The labels whose tracking number the shop feedback has not reported yet.
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_shop_push` ON `shipping_shipments` (`shop_pushed_at`, `status`);
-- The rare rows in passing states (a cancellation on its way), found without reading a business's labels.
CREATE INDEX IF NOT EXISTS `idx_shipping_shipments_status` ON `shipping_shipments` (`status`);
