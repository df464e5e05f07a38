-- ---------------------------------------------------------------------------
-- Sales documents, their lines and the payments that settle them.
-- ---------------------------------------------------------------------------

-- Every sales document: offer, order confirmation, delivery note, invoice,
-- credit note, self-billing credit note.
CREATE TABLE IF NOT EXISTS `documents` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `document_type` TEXT NOT NULL CHECK (`document_type` IN ('offer','order_confirmation','delivery_note','invoice','credit_note','self_billing','dunning','receipt_voucher')),
  `document_number` VARCHAR(40) NOT NULL,
  `parent_document_id` INT DEFAULT NULL,
  `subscription_id` INT DEFAULT NULL,
  `project_id` INT DEFAULT NULL,
  `customer_id` INT DEFAULT NULL,
  `billing_address_id` INT DEFAULT NULL,
  `shipping_address_id` INT DEFAULT NULL,
  `billing_snapshot` TEXT DEFAULT NULL,
  `shipping_snapshot` TEXT DEFAULT NULL,
  `customer_snapshot` TEXT DEFAULT NULL,
  `status` TEXT NOT NULL DEFAULT 'draft' CHECK (`status` IN ('draft','open','sent','accepted','billed','paid','partially_paid','overdue','cancelled','refunded','written_off')),
  `document_date` DATE NOT NULL,
  `service_date_from` DATE DEFAULT NULL,
  `service_date_to` DATE DEFAULT NULL,
  `due_date` DATE DEFAULT NULL,
  `currency` CHAR(3) NOT NULL DEFAULT 'EUR',
  `tax_mode` TEXT NOT NULL DEFAULT 'gross' CHECK (`tax_mode` IN ('gross','net')),
  `totals_from_gross` INTEGER NOT NULL DEFAULT 0,
  `tax_scheme` TEXT NOT NULL DEFAULT 'standard' CHECK (`tax_scheme` IN ('standard','small_business','reverse_charge','oss','intra_eu','margin_scheme','export')),
  `country_of_supply` CHAR(2) NOT NULL DEFAULT 'DE',
  `subtotal_net` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `discount_total` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `tax_total` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `total_gross` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `paid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `prepaid_amount` DECIMAL(14,2) NOT NULL DEFAULT 0,
  `invoice_kind` VARCHAR(20) NOT NULL DEFAULT 'standard',
  `skonto_days` INT NOT NULL DEFAULT 0,
  `skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `payment_terms` VARCHAR(255) DEFAULT NULL,
  `payment_method` VARCHAR(40) DEFAULT NULL,
  `notes_internal` TEXT DEFAULT NULL,
  `additional_text` TEXT DEFAULT NULL,
  `additional_text_enabled` INTEGER NOT NULL DEFAULT 0,
  `notes_customer` TEXT DEFAULT NULL,
  `notes_customer_enabled` INTEGER NOT NULL DEFAULT 0,
  `reference` VARCHAR(200) DEFAULT NULL,
  `leitweg_id` VARCHAR(60) DEFAULT NULL,
  `shop_order_id` INT DEFAULT NULL,
  `epc_qr_enabled` INTEGER DEFAULT NULL,
  `sepa_mandate_id` INT DEFAULT NULL,
  `is_locked` INTEGER NOT NULL DEFAULT 0,
  `is_provisional` INTEGER NOT NULL DEFAULT 0,
  `locked_at` DATETIME DEFAULT NULL,
  `pdf_path` VARCHAR(500) DEFAULT NULL,
  `xrechnung_path` VARCHAR(500) DEFAULT NULL,
  `portal_token` VARCHAR(64) DEFAULT NULL,
  `cancelled_by_document_id` INT DEFAULT NULL,
  `main_db_booking_ids` VARCHAR(255) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `contract_number` VARCHAR(60) DEFAULT NULL,
  `delivery_date` DATE DEFAULT NULL,
  `downloaded_at` DATETIME DEFAULT NULL,
  `email_sent_at` DATETIME DEFAULT NULL,
  `email_sent_count` INT NOT NULL DEFAULT 0,
  `email_sent_to` VARCHAR(255) DEFAULT NULL,
  `global_discount_type` VARCHAR(10) DEFAULT NULL,
  `global_discount_value` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `order_number` VARCHAR(60) DEFAULT NULL,
  `delivery_address_override` TEXT DEFAULT NULL,
  `written_off_at` DATETIME DEFAULT NULL,
  `write_off_reason` VARCHAR(255) DEFAULT NULL,
  `locked_by` INT DEFAULT NULL,
  `main_db_expense_account_id` INT DEFAULT NULL,
  `main_db_payable_account_id` INT DEFAULT NULL,
  `contact_id` INT DEFAULT NULL,
  `vat_exempt_reason` VARCHAR(255) DEFAULT NULL,
  `printed_at` DATETIME DEFAULT NULL,
  `shipping_excluded` INTEGER NOT NULL DEFAULT 0,
  `shipping_recipient` TEXT DEFAULT NULL,
  `shipping_address_issue` VARCHAR(500) DEFAULT NULL,
  `offer_follow_up_date` DATE DEFAULT NULL,
  `offer_follow_up_note` VARCHAR(500) DEFAULT NULL,
  `offer_followed_up_at` DATETIME DEFAULT NULL,
  `offer_follow_up_count` INT NOT NULL DEFAULT 0,
  `offer_outcome` VARCHAR(20) DEFAULT NULL,
  `offer_lost_reason` VARCHAR(255) DEFAULT NULL,
  `offer_decided_at` DATETIME DEFAULT NULL,
  `gaeb_lv_id` INT DEFAULT NULL,
  `split_group_id` INT DEFAULT NULL,
  `split_share` DECIMAL(7,4) DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`),
  FOREIGN KEY (`parent_document_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`),
  FOREIGN KEY (`billing_address_id`) REFERENCES `customer_addresses` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`shipping_address_id`) REFERENCES `customer_addresses` (`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_document_number` ON `documents` (`betrieb_id`, `document_type`, `document_number`);
CREATE INDEX IF NOT EXISTS `idx_documents_customer` ON `documents` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_status` ON `documents` (`status`);
CREATE INDEX IF NOT EXISTS `idx_documents_date` ON `documents` (`document_date`);
CREATE INDEX IF NOT EXISTS `idx_documents_type` ON `documents` (`document_type`);
CREATE INDEX IF NOT EXISTS `idx_documents_shop_order` ON `documents` (`shop_order_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_provisional` ON `documents` (`is_provisional`);
CREATE INDEX IF NOT EXISTS `idx_documents_contact` ON `documents` (`contact_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_split_group` ON `documents` (`split_group_id`);
CREATE INDEX IF NOT EXISTS `idx_documents_project` ON `documents` (`project_id`, `document_type`);
CREATE TRIGGER IF NOT EXISTS `trg_documents_updated_at` AFTER UPDATE ON `documents` FOR EACH ROW
BEGIN
  UPDATE `documents` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Lines of the sales documents.
CREATE TABLE IF NOT EXISTS `document_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `position` INT NOT NULL DEFAULT 1,
  `variant_id` INT DEFAULT NULL,
  `item_type` TEXT NOT NULL DEFAULT 'normal' CHECK (`item_type` IN ('normal','discount')),
  `sku` VARCHAR(64) DEFAULT NULL,
  `name` VARCHAR(255) NOT NULL,
  `short_description` TEXT DEFAULT NULL,
  `description` TEXT DEFAULT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 1,
  `unit_code` VARCHAR(10) DEFAULT 'C62',
  `unit_price_net` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `unit_price_gross` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `discount_pct` DECIMAL(5,2) NOT NULL DEFAULT 0,
  `discount_amount` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `tax_rate` DECIMAL(5,2) NOT NULL DEFAULT 19.00,
  `tax_category` VARCHAR(10) NOT NULL DEFAULT 'S',
  `purchase_price_net` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `subscription_plan` TEXT DEFAULT NULL,
  `line_net` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `line_tax` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `line_gross` DECIMAL(16,4) NOT NULL DEFAULT 0,
  `source_document_id` INT DEFAULT NULL,
  `regular_tax_rate` DECIMAL(5,2) DEFAULT NULL,
  `gaeb_item_id` INT DEFAULT NULL,
  `gaeb_oz` VARCHAR(40) DEFAULT NULL,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_items_document` ON `document_items` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_items_gaeb` ON `document_items` (`gaeb_item_id`);
CREATE INDEX IF NOT EXISTS `idx_items_source` ON `document_items` (`source_document_id`);

-- Origin of merged lines: one row per delivery note a line was taken from.
CREATE TABLE IF NOT EXISTS `document_items_sources` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_item_id` INT NOT NULL,
  `source_document_id` INT NOT NULL,
  `quantity` DECIMAL(14,4) NOT NULL DEFAULT 0,
  FOREIGN KEY (`document_item_id`) REFERENCES `document_items` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`source_document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_dis_item` ON `document_items_sources` (`document_item_id`);
CREATE INDEX IF NOT EXISTS `idx_dis_source` ON `document_items_sources` (`source_document_id`);

-- Payments of sales documents (also cash discounts, offsets and returns).
CREATE TABLE IF NOT EXISTS `payments` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `document_id` INT NOT NULL,
  `payment_date` DATE NOT NULL,
  `amount` DECIMAL(14,2) NOT NULL,
  `method` VARCHAR(40) NOT NULL,
  `main_db_source_type` VARCHAR(40) DEFAULT NULL,
  `main_db_source_id` INT DEFAULT NULL,
  `reference` VARCHAR(200) DEFAULT NULL,
  `notes` VARCHAR(500) DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`document_id`) REFERENCES `documents` (`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `idx_pay_doc` ON `payments` (`document_id`);
CREATE INDEX IF NOT EXISTS `idx_pay_date` ON `payments` (`payment_date`);
