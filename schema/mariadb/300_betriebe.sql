-- ---------------------------------------------------------------------------
-- Businesses ("Betriebe") and their VAT accounts per rate.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `betriebe` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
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
  `tax_scheme` ENUM('standard','small_business','reverse_charge') NOT NULL DEFAULT 'standard',
  `bank_name` VARCHAR(120) DEFAULT NULL,
  `bank_account_holder` VARCHAR(190) DEFAULT NULL,
  `bank_iban` VARCHAR(40) DEFAULT NULL,
  `bank_bic` VARCHAR(15) DEFAULT NULL,
  `invoice_prefix` VARCHAR(10) NOT NULL DEFAULT '',
  `invoice_digits` TINYINT UNSIGNED NOT NULL DEFAULT 5,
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
  `dunning_interest_statutory` TINYINT(1) NOT NULL DEFAULT 1,
  `dunning_number_prefix` VARCHAR(8) NOT NULL DEFAULT 'M',
  `main_db_revenue_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_bank_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_bank_chart_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_receivable_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_expense_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_payable_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_input_vat_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_output_vat_account_id` INT UNSIGNED DEFAULT NULL,
  `main_db_cost_center_id` INT UNSIGNED DEFAULT NULL,
  `datev_consultant_number` VARCHAR(10) DEFAULT NULL,
  `datev_client_number` VARCHAR(10) DEFAULT NULL,
  `datev_account_length` TINYINT NOT NULL DEFAULT 4,
  `logo_path` VARCHAR(500) DEFAULT NULL,
  `is_active` TINYINT(1) NOT NULL DEFAULT 1,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `pdf_layout_mode` ENUM('letterhead','background_only') NOT NULL DEFAULT 'letterhead',
  `pdf_show_recipient_address` TINYINT(1) NOT NULL DEFAULT 1,
  `pdf_header_left` VARCHAR(200) NULL DEFAULT NULL,
  `pdf_header_text` TEXT NULL DEFAULT NULL,
  `pdf_header_right` TEXT NULL DEFAULT NULL,
  `pdf_footer_left` TEXT NULL DEFAULT NULL,
  `pdf_footer_center` TEXT NULL DEFAULT NULL,
  `pdf_footer_right` TEXT NULL DEFAULT NULL,
  `pdf_sender_block` TEXT NULL DEFAULT NULL,
  `pdf_header_left_size` TINYINT(3) UNSIGNED NOT NULL DEFAULT 14,
  `pdf_header_text_size` TINYINT(3) UNSIGNED NOT NULL DEFAULT 12,
  `pdf_header_right_size` TINYINT(3) UNSIGNED NOT NULL DEFAULT 8,
  `pdf_footer_size` TINYINT(3) UNSIGNED NOT NULL DEFAULT 8,
  `pdf_logo_width_mm` DECIMAL(5,1) NOT NULL DEFAULT 28.0,
  `pdf_logo_height_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_letterhead_pdf_path` VARCHAR(500) DEFAULT NULL,
  `pdf_letterhead_followup_pdf_path` VARCHAR(500) DEFAULT NULL,
  `pdf_letterhead_all_pages` TINYINT(1) NOT NULL DEFAULT 0,
  `pdf_header_first_page_only` TINYINT(1) NOT NULL DEFAULT 0,
  `pdf_letterhead_hide_sender_line` TINYINT(1) NOT NULL DEFAULT 0,
  `pdf_letterhead_hide_footer` TINYINT(1) NOT NULL DEFAULT 0,
  `pdf_followup_hide_footer` TINYINT(1) NOT NULL DEFAULT 0,
  `pdf_duplex_print` TINYINT(1) NOT NULL DEFAULT 1,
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
  `gaeb_enabled` TINYINT(1) NOT NULL DEFAULT 0,
  `paypal_link_enabled` TINYINT(1) NOT NULL DEFAULT 0,
  `gaeb_version` VARCHAR(5) NOT NULL DEFAULT '3.3',
  `pdf_margin_bottom_extra_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_followup_top_reduce_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  `pdf_followup_bottom_reduce_mm` DECIMAL(5,1) NOT NULL DEFAULT 0.0,
  KEY `idx_betriebe_active` (`is_active`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Ledger accounts of a business per VAT rate (at most one row per rate).
CREATE TABLE IF NOT EXISTS `betrieb_vat_accounts` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `vat_rate` DECIMAL(5,2) NOT NULL,
  `output_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Umsatzsteuer-Konto (Ausgangsrechnungen)',
  `input_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Vorsteuer-Konto (Eingangsrechnungen)',
  `eu_input_account_id` INT UNSIGNED DEFAULT NULL COMMENT 'Vorsteuer-Konto für bestätigte innergemeinschaftliche Erwerbe',
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `revenue_account_id` INT UNSIGNED DEFAULT NULL,
  UNIQUE KEY `uq_betrieb_rate` (`betrieb_id`, `vat_rate`),
  CONSTRAINT `fk_bva_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Number ranges: one counter per business, number type and year (0 = a range
-- without year). `reconciled_through_id` is the highest row id of the
-- numbered table (documents, or customers for the customer range) already
-- compared with the counter, so that a draw only looks at rows added since.
CREATE TABLE IF NOT EXISTS `number_sequences` (
  `id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY,
  `betrieb_id` INT UNSIGNED NOT NULL,
  `sequence_type` ENUM('invoice','credit_note','offer','order_confirmation','delivery_note','self_billing','customer') NOT NULL,
  `year` SMALLINT UNSIGNED NOT NULL DEFAULT 0 COMMENT 'Jahr des Nummernkreises, 0 = ohne Jahr',
  `last_number` INT UNSIGNED NOT NULL DEFAULT 0 COMMENT 'zuletzt vergebene Nummer',
  `reconciled_through_id` INT UNSIGNED NOT NULL DEFAULT 0 COMMENT 'höchste bereits abgeglichene Zeilen-ID der nummerierten Tabelle',
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  UNIQUE KEY `uq_seq` (`betrieb_id`, `sequence_type`, `year`),
  CONSTRAINT `fk_ns_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Businesses a user may see besides what the role allows (no row: the role decides).
CREATE TABLE IF NOT EXISTS `user_betrieb_access` (
  `user_id` INT UNSIGNED NOT NULL,
  `betrieb_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`user_id`, `betrieb_id`),
  CONSTRAINT `fk_uba_user` FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Order and hidden entries of the side menu per business (no row: standard order).
CREATE TABLE IF NOT EXISTS `betrieb_menu_items` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `item_key` VARCHAR(40) NOT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `is_hidden` TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`betrieb_id`, `item_key`),
  CONSTRAINT `fk_bmi_betrieb` FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- EÜR line of an expense account per business (no row: the account's report key).
CREATE TABLE IF NOT EXISTS `betrieb_euer_accounts` (
  `betrieb_id` INT UNSIGNED NOT NULL,
  `euer_key` VARCHAR(40) NOT NULL,
  `chart_account_id` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`betrieb_id`, `chart_account_id`),
  KEY `idx_bea_key` (`betrieb_id`, `euer_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
