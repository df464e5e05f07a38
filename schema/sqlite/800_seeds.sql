-- ---------------------------------------------------------------------------
-- Seed rows of a new database.
-- ---------------------------------------------------------------------------

-- Factory defaults of the settings. This must stay the first statement that
-- writes `settings`: the settings transfer reads the defaults from it. The
-- booking-number prefix takes the year of each booking through {JAHR}, so
-- that the postings of the next year are not numbered with the year of
-- installation.
INSERT INTO `settings` (`key`, `value`, `category`) VALUES
('org_name', 'Meine Firma', 'organization'),
('org_short_name', '', 'organization'),
('org_legal_form', '', 'organization'),
('org_street', '', 'organization'),
('org_house_number', '', 'organization'),
('org_zip_code', '', 'organization'),
('org_city', '', 'organization'),
('org_country', 'DE', 'organization'),
('org_phone', '', 'organization'),
('org_email', '', 'organization'),
('org_website', '', 'organization'),
('org_register_court', '', 'organization'),
('org_register_number', '', 'organization'),
('org_tax_id', '', 'organization'),
('org_tax_number', '', 'organization'),
('org_ceo_name', '', 'organization'),
('org_logo_path', '', 'organization'),
('chart_frame', '', 'finance'),
('small_business_scheme', '0', 'finance'),
('profit_method', 'euer', 'finance'),
('fiscal_year_start_month', '1', 'finance'),
('default_currency', 'EUR', 'finance'),
('afa_expense_account', '', 'finance'),
('gwg_limit', '800', 'finance'),
('pool_limit_low', '250', 'finance'),
('pool_limit_high', '1000', 'finance'),
('booking_number_prefix', 'BU-{JAHR}-', 'finance'),
('booking_number_next', '1', 'finance'),
('booking_number_digits', '7', 'finance'),
('contact_number_prefix', 'KT-', 'contacts'),
('contact_number_next', '1', 'contacts'),
('contact_number_digits', '5', 'contacts'),
('project_number_prefix', 'P', 'projects'),
('project_number_next', '1', 'projects'),
('project_number_digits', '4', 'projects'),
('pdf_header_left', '', 'pdf'),
('pdf_header_right', '', 'pdf'),
('pdf_footer_left', '', 'pdf'),
('pdf_footer_center', '', 'pdf'),
('pdf_footer_right', '', 'pdf'),
('pdf_sender_block', '', 'pdf'),
('pdf_show_recipient_address', '1', 'pdf'),
('pdf_logo_path', '', 'pdf'),
('pdf_logo_width_mm', '28', 'pdf'),
('pdf_logo_height_mm', '0', 'pdf'),
('pdf_letterhead_pdf_path', '', 'pdf'),
('pdf_letterhead_image_path', '', 'pdf'),
('pdf_signature_enabled', '0', 'pdf'),
('pdf_signature_signer_name', '', 'pdf'),
('pdf_signature_reason', 'Elektronisch erstellt und signiert', 'pdf'),
('pdf_signature_location', '', 'pdf'),
('pdf_signature_contact', '', 'pdf'),
('pdf_signature_last_status', '', 'pdf'),
('pdf_signature_last_message', '', 'pdf'),
('pdf_signature_last_signed_at', '', 'pdf'),
('pdf_signature_last_command', '', 'pdf'),
('app_version', '2.4.0', 'system'),
('maintenance_mode', '0', 'system'),
('maintenance_message', 'Das System wird gewartet. Bitte versuchen Sie es später erneut.', 'system');

-- System roles; they cannot be deleted.
INSERT OR IGNORE INTO `roles` (`name`, `slug`, `permissions`, `is_system`) VALUES
('Administrator', 'admin', '{"*":true}', 1),
('Geschäftsführung', 'management', '{"dashboard":true,"finance":true,"betriebe":true,"costcenters":true,"reports":true,"documents":true,"tasks":true,"contacts":true,"settings.view":true,"users.view":true}', 1),
('Buchhaltung', 'accounting', '{"dashboard":true,"finance":true,"costcenters":true,"reports.finance":true,"betriebe":true,"bank_accounts":true,"contacts.view":true,"documents":true,"tasks":true}', 1),
('Vertrieb / Faktura', 'sales', '{"dashboard":true,"betriebe":true,"contacts":true,"tasks":true,"documents.view":true}', 1),
('Lager', 'warehouse', '{"dashboard":true,"betriebe.view":true,"betriebe.stock":true,"tasks":true}', 1),
('Nur-Lesen', 'readonly', '{"dashboard":true,"finance.view":true,"betriebe.view":true,"documents.view":true,"contacts.view":true,"reports.finance":true}', 1);

-- Administrator account, only when no user "admin" exists yet. It has no
-- usable password: the stored value is no password hash, so no password
-- verifies against it until an administrator password is set with the
-- maintenance mode for it.
INSERT OR IGNORE INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`, `is_active`)
SELECT 'admin', 'admin@localhost', '!gesperrt-bis-zum-ersten-Setzen', 'Administrator', `id`, 1
FROM `roles` WHERE `slug` = 'admin'
AND NOT EXISTS (SELECT 1 FROM `users` WHERE `username` = 'admin');

-- Global VAT rates (betrieb_id 0), Germany.
-- The standard and the reduced rate carry their roles, so that the rate
-- look-ups by role find them.
INSERT OR IGNORE INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`, `tax_category`, `country`, `is_default`, `is_active`, `sort`) VALUES
(0, 'USt19', 'Umsatzsteuer 19 %', 19.00, 'standard', 'S', 'DE', 1, 1, 10),
(0, 'USt7', 'Umsatzsteuer ermäßigt 7 %', 7.00, 'reduced', 'S', 'DE', 0, 1, 20),
(0, 'USt0', 'Ohne Umsatzsteuer (0 %)', 0.00, 'other', 'Z', 'DE', 0, 1, 30),
(0, 'Befr', 'Steuerbefreit (§4 UStG)', 0.00, 'other', 'E', 'DE', 0, 1, 40),
(0, 'RC', 'Reverse-Charge (§ 13b / EU-Leistung)', 0.00, 'other', 'AE', 'DE', 0, 1, 50),
(0, 'IG', 'Innergemeinschaftliche Lieferung', 0.00, 'other', 'K', 'DE', 0, 1, 60),
(0, 'Ausf', 'Ausfuhrlieferung (Drittland)', 0.00, 'other', 'G', 'DE', 0, 1, 70);

-- Customer groups; id 1 is the default group.
INSERT OR IGNORE INTO `customer_groups` (`id`, `name`, `description`, `discount_pct`, `tax_mode`, `is_default`) VALUES
(1, 'Endkunden', 'B2C Standard', 0.00, 'gross', 1),
(2, 'Geschäftskunden', 'B2B mit USt-ID', 0.00, 'net', 0),
(4, 'Wiederverkäufer', 'Händler', 15.00, 'net', 0);

-- Fiscal year of the calendar year of installation, unless a fiscal year
-- already covers part of it.
INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`)
SELECT STRFTIME('%Y','now','localtime'), STRFTIME('%Y','now','localtime') || '-01-01', STRFTIME('%Y','now','localtime') || '-12-31', 0
WHERE NOT EXISTS (SELECT 1 FROM `fiscal_years` WHERE `start_date` <= STRFTIME('%Y','now','localtime') || '-12-31' AND `end_date` >= STRFTIME('%Y','now','localtime') || '-01-01');

-- Per-diem accounts, added to an installed standard chart that lacks them
-- (a new database has no chart yet, so nothing is added there).
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`)
SELECT '4664', 'Reisekosten Arbeitnehmer Verpflegungsmehraufwand', 'expense', 0, 0, 'ausgaben', 'expense', 'personal', 'skr03', 1
WHERE EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4660');
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`)
SELECT '4674', 'Reisekosten Unternehmer Verpflegungsmehraufwand', 'expense', 0, 0, 'ausgaben', 'expense', 'verpflegung', 'skr03', 1
WHERE EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '4660');
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`)
SELECT '6664', 'Reisekosten Arbeitnehmer Verpflegungsmehraufwand', 'expense', 0, 0, 'ausgaben', 'expense', 'personal', 'skr04', 1
WHERE EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '6650');
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`)
SELECT '6674', 'Reisekosten Unternehmer Verpflegungsmehraufwand', 'expense', 0, 0, 'ausgaben', 'expense', 'verpflegung', 'skr04', 1
WHERE EXISTS (SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = '6650');
