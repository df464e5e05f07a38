-- Demonstrationsdaten "Muster Handwerk GmbH" (SQLite).
-- Nur INSERT und UPDATE, in einer Transaktion eingespielt. Setzt den Kontenrahmen SKR03 und
-- mindestens einen aktiven Benutzer voraus. Alle Daten liegen relativ zum Tag des Imports,
-- Nummern folgen den Nummernkreisen (Präfix, Jahr des Belegdatums, laufende Nummer).
-- Enthält nur Zeilen von Tabellen, die das Installationsschema anlegt.

-- Geschäftsjahre der Belegdaten (Vorjahr nur, wenn die letzten 60 Tage hineinreichen).
INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`)
SELECT y, y || '-01-01', y || '-12-31', 0 FROM (SELECT STRFTIME('%Y', 'now', 'localtime', '-60 days') AS y) AS j
WHERE NOT EXISTS (SELECT 1 FROM `fiscal_years` WHERE `start_date` <= j.y || '-12-31' AND `end_date` >= j.y || '-01-01');
INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`)
SELECT y, y || '-01-01', y || '-12-31', 0 FROM (SELECT STRFTIME('%Y', 'now', 'localtime', '+0 days') AS y) AS j
WHERE NOT EXISTS (SELECT 1 FROM `fiscal_years` WHERE `start_date` <= j.y || '-12-31' AND `end_date` >= j.y || '-01-01');

-- Bankkonto im Kontenrahmen und als eigenes Konto.
INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, `tax_relevant`, `description`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`) VALUES
('1200', 'Bank', 'asset', 0, 0, 'Guthaben bei Kreditinstituten', 'liquide_mittel', 'asset', 'bank', 'skr03', 1);
INSERT INTO `bank_accounts` (`name`, `short_code`, `iban`, `bic`, `bank_name`, `account_holder`, `currency`, `is_default`, `is_active`, `opening_balance`, `opening_balance_date`, `chart_account_id`, `account_type`) VALUES
('Geschäftskonto', 'MH', 'DE89370400440532013000', 'COBADEFFXXX', 'Commerzbank', 'Muster Handwerk GmbH', 'EUR', 1, 1, 8500.00, STRFTIME('%Y', 'now', 'localtime', '-60 days') || '-01-01', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'), 'bank');

-- Der Musterbetrieb.
INSERT INTO `betriebe` (`slug`, `name`, `legal_name`, `address_line1`, `postal_code`, `city`, `country`, `email`, `website`, `phone`, `tax_number`, `contact_name`, `vat_id`, `tax_scheme`,
 `bank_name`, `bank_account_holder`, `bank_iban`, `bank_bic`, `invoice_prefix`, `invoice_digits`, `offer_prefix`, `customer_prefix`, `invoice_footer`, `terms_of_payment`, `default_due_days`,
 `main_db_revenue_account_id`, `main_db_bank_account_id`, `main_db_bank_chart_account_id`, `main_db_receivable_account_id`, `main_db_expense_account_id`, `main_db_payable_account_id`,
 `main_db_input_vat_account_id`, `main_db_output_vat_account_id`, `display_code`, `display_color`, `holiday_state`) VALUES
('muster-handwerk', 'Muster Handwerk', 'Muster Handwerk GmbH', 'Werkstattweg 12', '34117', 'Kassel', 'DE', 'info@muster-handwerk.example', 'https://www.muster-handwerk.example', '0561 123456-0',
 '026 123 45678', 'Martina Muster', 'DE123456788', 'standard', 'Commerzbank', 'Muster Handwerk GmbH', 'DE89370400440532013000', 'COBADEFFXXX', 'RE', 5, 'AN', 'K',
 'Muster Handwerk GmbH - Geschäftsführerin Martina Muster - Amtsgericht Kassel HRB 12345', 'Zahlbar innerhalb von 14 Tagen netto.', 14,
 (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'), (SELECT `id` FROM `bank_accounts` WHERE `iban` = 'DE89370400440532013000'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1600'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1776'), 'MH', '#7a4a24', 'HE');
INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`, `input_account_id`, `revenue_account_id`) VALUES
((SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 19.00, (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1776'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400')),
((SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 7.00, (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1771'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1571'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8300'));

-- Die Konten, die der Musterbetrieb als Standard- und Steuerkonten nennt, sind seine eigenen,
-- wie beim ersten Betrieb einer neuen Installation (ein weiterer Betrieb bekommt eigene).
INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`)
SELECT DISTINCT k.`betrieb`, k.`konto` FROM (
    SELECT `id` AS `betrieb`, `main_db_revenue_account_id` AS `konto` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_receivable_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_payable_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_expense_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_input_vat_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_output_vat_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT `id`, `main_db_bank_chart_account_id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'
    UNION SELECT v.`betrieb_id`, v.`output_account_id` FROM `betrieb_vat_accounts` v JOIN `betriebe` b ON b.`id` = v.`betrieb_id` WHERE b.`slug` = 'muster-handwerk'
    UNION SELECT v.`betrieb_id`, v.`input_account_id` FROM `betrieb_vat_accounts` v JOIN `betriebe` b ON b.`id` = v.`betrieb_id` WHERE b.`slug` = 'muster-handwerk'
    UNION SELECT v.`betrieb_id`, v.`revenue_account_id` FROM `betrieb_vat_accounts` v JOIN `betriebe` b ON b.`id` = v.`betrieb_id` WHERE b.`slug` = 'muster-handwerk'
  ) k
WHERE k.`konto` > 0 AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = k.`konto`);

-- Stammdaten der Installation, soweit noch nicht ausgefüllt.
UPDATE `settings` SET `value` = CASE `key`
  WHEN 'org_name' THEN 'Muster Handwerk GmbH'
  WHEN 'org_legal_form' THEN 'GmbH'
  WHEN 'org_street' THEN 'Werkstattweg'
  WHEN 'org_house_number' THEN '12'
  WHEN 'org_zip_code' THEN '34117'
  WHEN 'org_city' THEN 'Kassel'
  WHEN 'org_phone' THEN '0561 123456-0'
  WHEN 'org_email' THEN 'info@muster-handwerk.example'
  WHEN 'org_website' THEN 'https://www.muster-handwerk.example'
  WHEN 'org_register_court' THEN 'Amtsgericht Kassel'
  WHEN 'org_register_number' THEN 'HRB 12345'
  WHEN 'org_tax_number' THEN '026 123 45678'
  WHEN 'org_ceo_name' THEN 'Martina Muster'
  ELSE `value` END
WHERE `key` IN ('org_name', 'org_legal_form', 'org_street', 'org_house_number', 'org_zip_code', 'org_city', 'org_phone', 'org_email', 'org_website', 'org_register_court', 'org_register_number', 'org_tax_number', 'org_ceo_name') AND (`value` = '' OR `value` IS NULL OR (`key` = 'org_name' AND `value` = 'Meine Firma'));

-- Kunden mit ihren Anschriften.
INSERT INTO `customers` (`id`, `customer_number`, `type`, `salutation`, `first_name`, `last_name`, `company_name`, `email`, `phone`, `vat_id`, `customer_group_id`, `default_payment_terms_days`, `notes`) VALUES
(1, 'K00001', 'company', NULL, 'Lena', 'Lindner', 'Café Lindenblatt GmbH', 'buchhaltung@cafe-lindenblatt.example', '0561 987650', 'DE987654328', 2, 14, 'Stammkunde seit der Eröffnung des Cafés.'),
(2, 'K00002', 'person', 'Frau', 'Anna', 'Beispiel', NULL, 'anna.beispiel@example.org', '0170 5550101', NULL, 1, 14, NULL),
(3, 'K00003', 'company', NULL, 'Peter', 'Brandt', 'Bauverein Nordstadt eG', 'einkauf@bauverein-nordstadt.example', '0561 445566', 'DE111222339', 2, 30, 'Rahmenvertrag für Treppenhäuser in Vorbereitung.'),
(4, 'K00004', 'person', 'Herr', 'Jonas', 'Mustermann', NULL, 'jonas.mustermann@example.net', '0151 5550202', NULL, 1, 14, NULL),
(5, 'K00005', 'company', NULL, 'Clara', 'Sommer', 'Praxis Dr. Sommer', 'praxis@dr-sommer.example', '0561 778899', NULL, 2, 14, 'Interessentin: Empfangstresen.');
INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, `last_name`, `street`, `house_number`, `zip_code`, `city`, `country`) VALUES
(1, 'both', 1, 'Café Lindenblatt GmbH', 'Lena', 'Lindner', 'Lindenallee', '3', '34119', 'Kassel', 'DE'),
(2, 'both', 1, NULL, 'Anna', 'Beispiel', 'Am Kirchberg', '17a', '34246', 'Vellmar', 'DE'),
(3, 'billing', 1, 'Bauverein Nordstadt eG', 'Peter', 'Brandt', 'Holländische Straße', '88', '34127', 'Kassel', 'DE'),
(3, 'shipping', 0, 'Bauverein Nordstadt eG - Baustelle', NULL, NULL, 'Mönchebergstraße', '41', '34125', 'Kassel', 'DE'),
(4, 'both', 1, NULL, 'Jonas', 'Mustermann', 'Gartenweg', '5', '34225', 'Baunatal', 'DE'),
(5, 'both', 1, 'Praxis Dr. Sommer', 'Clara', 'Sommer', 'Friedrichsplatz', '9', '34117', 'Kassel', 'DE');

-- Artikel mit Kategorien und je einer Standardvariante.
INSERT INTO `product_categories` (`name`, `slug`, `sort`) VALUES
('Möbel', 'moebel', 10),
('Arbeitszeit', 'arbeitszeit', 20),
('Material', 'material', 30);
INSERT INTO `products` (`sku`, `name`, `description`, `type`, `category_id`, `unit_id`, `tax_rate`, `tax_rate_id`, `price_net`, `price_gross`, `cost_price`, `is_active`) VALUES
('MH-ARB-01', 'Tischlerarbeiten', 'Arbeitszeit in der Werkstatt, je angefangene Viertelstunde abgerechnet.', 'service', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'arbeitszeit'), (SELECT `id` FROM `units` WHERE `code` = 'HUR'), 19.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt19'), 58.0000, 69.0200, NULL, 1),
('MH-ARB-02', 'Montage vor Ort', 'Aufbau und Einpassen beim Kunden einschließlich Anfahrt im Stadtgebiet.', 'service', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'arbeitszeit'), (SELECT `id` FROM `units` WHERE `code` = 'HUR'), 19.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt19'), 52.0000, 61.8800, NULL, 1),
('MH-MAT-01', 'Massivholzplatte Eiche 20 mm', 'Keilgezinkt, geschliffen, Zuschnitt nach Maß.', 'physical', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'material'), (SELECT `id` FROM `units` WHERE `code` = 'MTK'), 19.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt19'), 89.0000, 105.9100, 54.0000, 1),
('MH-MAT-02', 'Hartwachsöl natur 0,75 l', 'Für geölte Oberflächen im Innenbereich.', 'physical', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'material'), (SELECT `id` FROM `units` WHERE `code` = 'H87'), 19.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt19'), 18.9000, 22.4910, 9.8000, 1),
('MH-MOE-01', 'Esstisch Eiche massiv 180 x 90 cm', 'Gestell und Platte aus Eiche, geölt, Fertigung in der eigenen Werkstatt.', 'physical', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'moebel'), (SELECT `id` FROM `units` WHERE `code` = 'H87'), 19.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt19'), 1450.0000, 1725.5000, 780.0000, 1),
('MH-PFL-01', 'Pflegeanleitung Massivholz (Broschüre)', 'Gedruckte Pflegehinweise für geölte Möbel.', 'physical', (SELECT MAX(`id`) FROM `product_categories` WHERE `slug` = 'material'), (SELECT `id` FROM `units` WHERE `code` = 'H87'), 7.00, (SELECT MIN(`id`) FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = 'USt7'), 4.6729, 5.0000, 1.2000, 1);
INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`, `tax_rate_id`)
SELECT `id`, `sku`, 1, 1, `tax_rate_id` FROM `products` WHERE `sku` IN ('MH-ARB-01', 'MH-ARB-02', 'MH-MAT-01', 'MH-MAT-02', 'MH-MOE-01', 'MH-PFL-01') ORDER BY `id`;

-- Belege: drei finalisierte Rechnungen, ein Angebot; die erste ist bezahlt (die Zahlung unten).
INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `customer_id`, `billing_address_id`, `status`, `document_date`, `service_date_from`, `service_date_to`,
 `due_date`, `tax_mode`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, `payment_terms`, `reference`, `is_locked`, `locked_at`, `offer_follow_up_date`, `created_by`) VALUES
(1, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 'invoice', 'RE' || STRFTIME('%Y', 'now', 'localtime', '-45 days') || '-00001', 1, (SELECT MIN(`id`) FROM `customer_addresses` WHERE `customer_id` = 1 AND `is_default` = 1), 'sent', DATE('now', 'localtime', '-45 days'), DATE('now', 'localtime', '-52 days'), DATE('now', 'localtime', '-47 days'), DATE('now', 'localtime', '-31 days'), 'net', 1762.00, 334.78, 2096.78, 0.00, 'Zahlbar innerhalb von 14 Tagen netto.', 'Lieferung und Montage Esstisch Gastraum', 1, DATE('now', 'localtime', '-45 days') || ' 16:30:00', NULL, (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1)),
(2, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 'invoice', 'RE' || STRFTIME('%Y', 'now', 'localtime', '-12 days') || '-00003', 2, (SELECT MIN(`id`) FROM `customer_addresses` WHERE `customer_id` = 2 AND `is_default` = 1), 'sent', DATE('now', 'localtime', '-12 days'), DATE('now', 'localtime', '-16 days'), DATE('now', 'localtime', '-14 days'), DATE('now', 'localtime', '+2 days'), 'gross', 492.30, 93.54, 585.84, 0.00, 'Zahlbar innerhalb von 14 Tagen netto.', 'Fensterbank Wohnzimmer', 1, DATE('now', 'localtime', '-12 days') || ' 16:30:00', NULL, (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1)),
(3, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 'offer', 'AN' || STRFTIME('%Y', 'now', 'localtime', '-6 days') || '-00001', 3, (SELECT MIN(`id`) FROM `customer_addresses` WHERE `customer_id` = 3 AND `is_default` = 1), 'sent', DATE('now', 'localtime', '-6 days'), NULL, NULL, NULL, 'net', 3292.00, 625.48, 3917.48, 0.00, 'Zahlbar innerhalb von 14 Tagen netto.', 'Handläufe und Stufenbeläge Treppenhaus Mönchebergstraße', 0, NULL, DATE('now', 'localtime', '+8 days'), (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1)),
(4, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), 'invoice', 'RE' || STRFTIME('%Y', 'now', 'localtime', '-30 days') || '-00002', 4, (SELECT MIN(`id`) FROM `customer_addresses` WHERE `customer_id` = 4 AND `is_default` = 1), 'sent', DATE('now', 'localtime', '-30 days'), DATE('now', 'localtime', '-33 days'), DATE('now', 'localtime', '-33 days'), DATE('now', 'localtime', '-16 days'), 'gross', 178.67, 33.39, 212.06, 0.00, 'Zahlbar innerhalb von 14 Tagen netto.', 'Reparatur Schranktür', 1, DATE('now', 'localtime', '-30 days') || ' 16:30:00', NULL, (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1));
INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `sku`, `name`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, `tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`) VALUES
(1, 1, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-MOE-01'), 'MH-MOE-01', 'Esstisch Eiche massiv 180 x 90 cm', 1.0000, 'H87', 1450.0000, 1725.5000, 19.00, 'S', 1450.0000, 275.5000, 1725.5000),
(1, 2, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-ARB-02'), 'MH-ARB-02', 'Montage vor Ort', 6.0000, 'HUR', 52.0000, 61.8800, 19.00, 'S', 312.0000, 59.2800, 371.2800),
(2, 1, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-MAT-01'), 'MH-MAT-01', 'Massivholzplatte Eiche 20 mm', 2.5000, 'MTK', 89.0000, 105.9100, 19.00, 'S', 222.5000, 42.2750, 264.7750),
(2, 2, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-ARB-01'), 'MH-ARB-01', 'Tischlerarbeiten', 4.0000, 'HUR', 58.0000, 69.0200, 19.00, 'S', 232.0000, 44.0800, 276.0800),
(2, 3, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-MAT-02'), 'MH-MAT-02', 'Hartwachsöl natur 0,75 l', 2.0000, 'H87', 18.9000, 22.4910, 19.00, 'S', 37.8000, 7.1820, 44.9820),
(3, 1, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-ARB-01'), 'MH-ARB-01', 'Tischlerarbeiten', 24.0000, 'HUR', 58.0000, 69.0200, 19.00, 'S', 1392.0000, 264.4800, 1656.4800),
(3, 2, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-ARB-02'), 'MH-ARB-02', 'Montage vor Ort', 16.0000, 'HUR', 52.0000, 61.8800, 19.00, 'S', 832.0000, 158.0800, 990.0800),
(3, 3, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-MAT-01'), 'MH-MAT-01', 'Massivholzplatte Eiche 20 mm', 12.0000, 'MTK', 89.0000, 105.9100, 19.00, 'S', 1068.0000, 202.9200, 1270.9200),
(4, 1, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-ARB-01'), 'MH-ARB-01', 'Tischlerarbeiten', 3.0000, 'HUR', 58.0000, 69.0200, 19.00, 'S', 174.0000, 33.0600, 207.0600),
(4, 2, (SELECT MIN(`v`.`id`) FROM `product_variants` `v` WHERE `v`.`sku` = 'MH-PFL-01'), 'MH-PFL-01', 'Pflegeanleitung Massivholz (Broschüre)', 1.0000, 'H87', 4.6729, 5.0000, 7.00, 'S', 4.6729, 0.3271, 5.0000);
INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, `created_by`) VALUES
(1, DATE('now', 'localtime', '-33 days'), 2096.78, 'bank_transfer', 'RE' || STRFTIME('%Y', 'now', 'localtime', '-45 days') || '-00001', (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1));

-- Buchungen von Hand: Büromaterial mit Steueranteil, Werkstattmiete. Die Rechnungen und ihr
-- Zahlungseingang bucht das Einspielen so, wie die Seiten sie buchen.
INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `bank_account_id`, `fiscal_year_id`, `reference`, `is_vat_booking`, `parent_booking_id`, `betrieb_id`, `created_by`, `source_type`, `source_id`) VALUES
(REPLACE((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'), '{JAHR}', STRFTIME('%Y', 'now', 'localtime', '-20 days')) || PRINTF('%07d', CAST((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next') AS INTEGER) + 0), DATE('now', 'localtime', '-20 days'), 'Büromaterial Schreibwaren Nord', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'), 50.00, 59.50, 50.00, 9.50, 19.00, (SELECT `id` FROM `bank_accounts` WHERE `iban` = 'DE89370400440532013000'), (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= DATE('now', 'localtime', '-20 days') AND `end_date` >= DATE('now', 'localtime', '-20 days')), 'SN-4711', 0, NULL, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1), 'manual', NULL);
INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `bank_account_id`, `fiscal_year_id`, `reference`, `is_vat_booking`, `parent_booking_id`, `betrieb_id`, `created_by`, `source_type`, `source_id`)
SELECT REPLACE((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'), '{JAHR}', STRFTIME('%Y', 'now', 'localtime', '-20 days')) || PRINTF('%07d', CAST((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next') AS INTEGER) + 1), DATE('now', 'localtime', '-20 days'), 'Büromaterial Schreibwaren Nord (Vorsteuer)', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'), 9.50, 59.50, 50.00, 9.50, 19.00, (SELECT `id` FROM `bank_accounts` WHERE `iban` = 'DE89370400440532013000'), (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= DATE('now', 'localtime', '-20 days') AND `end_date` >= DATE('now', 'localtime', '-20 days')), 'SN-4711', 1, `p`.`id`, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1), 'manual_vat', NULL FROM `bookings` `p` WHERE `p`.`booking_number` = REPLACE((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'), '{JAHR}', STRFTIME('%Y', 'now', 'localtime', '-20 days')) || PRINTF('%07d', CAST((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next') AS INTEGER) + 0);
INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `bank_account_id`, `fiscal_year_id`, `reference`, `is_vat_booking`, `parent_booking_id`, `betrieb_id`, `created_by`, `source_type`, `source_id`) VALUES
(REPLACE((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'), '{JAHR}', STRFTIME('%Y', 'now', 'localtime', '-25 days')) || PRINTF('%07d', CAST((SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next') AS INTEGER) + 2), DATE('now', 'localtime', '-25 days'), 'Miete Werkstatt Werkstattweg 12', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4210'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'), 1200.00, 1200.00, 1200.00, 0.00, NULL, (SELECT `id` FROM `bank_accounts` WHERE `iban` = 'DE89370400440532013000'), (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= DATE('now', 'localtime', '-25 days') AND `end_date` >= DATE('now', 'localtime', '-25 days')), NULL, 0, NULL, (SELECT `id` FROM `betriebe` WHERE `slug` = 'muster-handwerk'), (SELECT MIN(`id`) FROM `users` WHERE `is_active` = 1), 'manual', NULL);
UPDATE `settings` SET `value` = CAST(CAST(`value` AS INTEGER) + 3 AS TEXT) WHERE `key` = 'booking_number_next';
