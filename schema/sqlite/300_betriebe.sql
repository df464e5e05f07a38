-- ---------------------------------------------------------------------------
-- Businesses ("Betriebe") and their VAT accounts per rate.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `betriebe` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `slug` VARCHAR(40) NOT NULL UNIQUE,
  `name` VARCHAR(200) NOT NULL,
  `legal_name` VARCHAR(200) DEFAULT NULL,
  `address_line1` VARCHAR(200) DEFAULT NULL,
  `address_line2` VARCHAR(200) DEFAULT NULL,
  `postal_code` VARCHAR(20) DEFAULT NULL,
  `city` VARCHAR(100) DEFAULT NULL,
  `country` CHAR(2) NOT NULL DEFAULT 'DE',
  `email` VARCHAR(200) DEFAULT NULL,
  `website` VARCHAR(200) DEFAULT NULL,
  `phone` VARCHAR(50) DEFAULT NULL,
  `tax_number` VARCHAR(50) DEFAULT NULL,
  `contact_name` VARCHAR(150) DEFAULT NULL,
  `vat_id` VARCHAR(30) DEFAULT NULL,
  `tax_scheme` TEXT NOT NULL DEFAULT 'standard' CHECK (`tax_scheme` IN ('standard','small_business','reverse_charge')),
  `bank_name` VARCHAR(120) DEFAULT NULL,
  `bank_account_holder` VARCHAR(190) DEFAULT NULL,
  `bank_iban` VARCHAR(40) DEFAULT NULL,
  `bank_bic` VARCHAR(15) DEFAULT NULL,
  `invoice_prefix` VARCHAR(10) NOT NULL DEFAULT '',
  `invoice_digits` INTEGER NOT NULL DEFAULT 5,
  `credit_note_prefix` VARCHAR(10) NOT NULL DEFAULT 'G',
  `self_billing_prefix` VARCHAR(10) NOT NULL DEFAULT 'AG',
  `offer_prefix` VARCHAR(10) NOT NULL DEFAULT 'A',
  `order_confirm_prefix` VARCHAR(10) NOT NULL DEFAULT 'AB',
  `delivery_note_prefix` VARCHAR(10) NOT NULL DEFAULT 'L',
  `customer_prefix` VARCHAR(10) NOT NULL DEFAULT 'K',
  `invoice_footer` TEXT DEFAULT NULL,
  `terms_of_payment` VARCHAR(200) NOT NULL DEFAULT 'Zahlbar innerhalb von 14 Tagen netto.',
  `default_due_days` INT NOT NULL DEFAULT 14,
  `default_skonto_days` INT NOT NULL DEFAULT 0,
  `default_skonto_pct` DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  `leitweg_id` VARCHAR(60) DEFAULT NULL,
  `electronic_address` VARCHAR(120) DEFAULT NULL,
  `electronic_address_scheme` VARCHAR(10) DEFAULT NULL,
  `dunning_days_level1` INT NOT NULL DEFAULT 14,
  `dunning_days_level2` INT NOT NULL DEFAULT 28,
  `dunning_days_level3` INT NOT NULL DEFAULT 42,
  `dunning_fee_level1` DECIMAL(8,2) NOT NULL DEFAULT 0.00,
  `dunning_fee_level2` DECIMAL(8,2) NOT NULL DEFAULT 5.00,
  `dunning_fee_level3` DECIMAL(8,2) NOT NULL DEFAULT 15.00,
  `dunning_interest_pct` DECIMAL(5,2) NOT NULL DEFAULT 8.12,
  `dunning_interest_pct_b2b` DECIMAL(5,2) NOT NULL DEFAULT 12.12,
  `dunning_interest_statutory` INTEGER NOT NULL DEFAULT 1,
  `dunning_number_prefix` VARCHAR(8) NOT NULL DEFAULT 'M',
  `main_db_revenue_account_id` INT DEFAULT NULL,
  `main_db_bank_account_id` INT DEFAULT NULL,
  `main_db_bank_chart_account_id` INT DEFAULT NULL,
  `main_db_receivable_account_id` INT DEFAULT NULL,
  `main_db_expense_account_id` INT DEFAULT NULL,
  `main_db_payable_account_id` INT DEFAULT NULL,
  `main_db_input_vat_account_id` INT DEFAULT NULL,
  `main_db_output_vat_account_id` INT DEFAULT NULL,
  `main_db_cost_center_id` INT DEFAULT NULL,
  `datev_consultant_number` VARCHAR(10) DEFAULT NULL,
  `datev_client_number` VARCHAR(10) DEFAULT NULL,
  `datev_account_length` INTEGER NOT NULL DEFAULT 4,
  `logo_path` VARCHAR(500) DEFAULT NULL,
  `is_active` INTEGER NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `pdf_layout_mode` TEXT NOT NULL DEFAULT 'letterhead' CHECK (`pdf_layout_mode` IN ('letterhead','background_only')),
  `pdf_show_recipient_address` INTEGER NOT NULL DEFAULT 1,
  `pdf_header_left` VARCHAR(200) NULL DEFAULT NULL,
  `pdf_header_text` TEXT NULL DEFAULT NULL,
  `pdf_header_right` TEXT NULL DEFAULT NULL,
  `pdf_footer_left` TEXT NULL DEFAULT NULL,
  `pdf_footer_center` TEXT NULL DEFAULT NULL,
  `pdf_footer_right` TEXT NULL DEFAULT NULL,
  `pdf_sender_block` TEXT NULL DEFAULT NULL,
  `pdf_header_left_size` INTEGER(3) NOT NULL DEFAULT 14,
  `pdf_header_text_size` INTEGER(3) NOT NULL DEFAULT 12,
  `pdf_header_right_size` INTEGER(3) NOT NULL DEFAULT 8,
  `pdf_footer_size` INTEGER(3) NOT NULL DEFAULT 8,
  `pdf_logo_width_mm` DECIMAL(5,1) NOT NULL DEFAULT 28.0,
  `pdf_logo_height_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_letterhead_pdf_path` VARCHAR(500) DEFAULT NULL,
  `pdf_letterhead_followup_pdf_path` VARCHAR(500) DEFAULT NULL,
  `pdf_letterhead_all_pages` INTEGER NOT NULL DEFAULT 0,
  `pdf_header_first_page_only` INTEGER NOT NULL DEFAULT 0,
  `pdf_letterhead_hide_sender_line` INTEGER NOT NULL DEFAULT 0,
  `pdf_letterhead_hide_footer` INTEGER NOT NULL DEFAULT 0,
  `pdf_followup_hide_footer` INTEGER NOT NULL DEFAULT 0,
  `pdf_duplex_print` INTEGER NOT NULL DEFAULT 1,
  `pdf_invoice_text` TEXT DEFAULT NULL,
  `pdf_offer_text` TEXT DEFAULT NULL,
  `pdf_closing_offer` TEXT DEFAULT NULL,
  `pdf_delivery_note_text` TEXT DEFAULT NULL,
  `pdf_closing_delivery_note` TEXT DEFAULT NULL,
  `pdf_closing_credit_note` TEXT DEFAULT NULL,
  `pdf_self_billing_text` TEXT DEFAULT NULL,
  `display_code` VARCHAR(3) DEFAULT NULL,
  `display_color` VARCHAR(7) DEFAULT NULL,
  `holiday_state` VARCHAR(2) DEFAULT NULL,
  `holiday_extras` VARCHAR(100) DEFAULT NULL,
  `gaeb_enabled` INTEGER NOT NULL DEFAULT 0,
  `paypal_link_enabled` INTEGER NOT NULL DEFAULT 0,
  `gaeb_version` VARCHAR(5) NOT NULL DEFAULT '3.3',
  `pdf_margin_bottom_extra_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_followup_top_reduce_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_followup_bottom_reduce_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0
);
CREATE INDEX IF NOT EXISTS `idx_betriebe_active` ON `betriebe` (`is_active`);
CREATE TRIGGER IF NOT EXISTS `trg_betriebe_updated_at` AFTER UPDATE ON `betriebe` FOR EACH ROW
BEGIN
  UPDATE `betriebe` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Ledger accounts of a business per VAT rate (at most one row per rate).
CREATE TABLE IF NOT EXISTS `betrieb_vat_accounts` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `vat_rate` DECIMAL(5,2) NOT NULL,
  `output_account_id` INT DEFAULT NULL,
  `input_account_id` INT DEFAULT NULL,
  `eu_input_account_id` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `revenue_account_id` INT DEFAULT NULL,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_betrieb_rate` ON `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`);
CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vat_accounts_updated_at` AFTER UPDATE ON `betrieb_vat_accounts` FOR EACH ROW
BEGIN
  UPDATE `betrieb_vat_accounts` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Number ranges: one counter per business, number type and year (0 = a range
-- without year). `reconciled_through_id` is the highest row id of the
-- numbered table (documents, or customers for the customer range) already
-- compared with the counter, so that a draw only looks at rows added since.
CREATE TABLE IF NOT EXISTS `number_sequences` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `sequence_type` TEXT NOT NULL CHECK (`sequence_type` IN ('invoice','credit_note','offer','order_confirmation','delivery_note','self_billing','customer')),
  `year` INTEGER NOT NULL DEFAULT 0,
  `last_number` INT NOT NULL DEFAULT 0,
  `reconciled_through_id` INT NOT NULL DEFAULT 0,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_seq` ON `number_sequences` (`betrieb_id`, `sequence_type`, `year`);
CREATE TRIGGER IF NOT EXISTS `trg_number_sequences_updated_at` AFTER UPDATE ON `number_sequences` FOR EACH ROW
BEGIN
  UPDATE `number_sequences` SET `updated_at` = datetime('now','localtime') WHERE `id` = NEW.`id`;
END;

-- Businesses a user may see besides what the role allows (no row: the role decides).
CREATE TABLE IF NOT EXISTS `user_betrieb_access` (
  `user_id` INT NOT NULL,
  `betrieb_id` INT NOT NULL,
  PRIMARY KEY (`user_id`, `betrieb_id`),
  FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE
);

-- Order and hidden entries of the side menu per business (no row: standard order).
CREATE TABLE IF NOT EXISTS `betrieb_menu_items` (
  `betrieb_id` INT NOT NULL,
  `item_key` VARCHAR(40) NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_hidden` INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `item_key`),
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
);

-- EÜR line of an expense account per business (no row: the account's report key).
CREATE TABLE IF NOT EXISTS `betrieb_euer_accounts` (
  `betrieb_id` INT NOT NULL,
  `euer_key` VARCHAR(40) NOT NULL,
  `chart_account_id` INT NOT NULL,
  PRIMARY KEY (`betrieb_id`, `chart_account_id`)
);
CREATE INDEX IF NOT EXISTS `idx_bea_key` ON `betrieb_euer_accounts` (`betrieb_id`, `euer_key`);
