// The writers and the fixture year of vat_testbasis.h.
#include "vat/vat_testbasis.h"

namespace kh::vat::testbasis {

namespace {
// Fills a test database with business data through plain inserts: small writers for documents,
// items, payments, postings and supplier invoices, then master data, then one whole year of cases
// built from them. Absent optional values reach the database as NULL through these overloads,
// unless a writer puts in its own default. Nothing is calculated or posted automatically, so
// totals, paid amounts, statuses and VAT postings must be made to agree by whoever writes a case.
// The fixed ids link the rows, and the master data has to be in place before the postings that
// name its accounts and fiscal year.
db::Value opt(const std::optional<std::string>& s) { return s ? db::Value(*s) : db::Value(); }
db::Value opt(const std::optional<double>& d) { return d ? db::Value(*d) : db::Value(); }
db::Value opt(const std::optional<int64_t>& i) { return i ? db::Value(*i) : db::Value(); }
}  // namespace

// Stores the header exactly as given. Items, payments and postings are separate calls, and the
// totals are not checked against them. The value list is positional and has to keep the order of
// the column list.
void beleg(const db::DB& db, const Beleg& b) {
  db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
          "`tax_scheme`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, `is_locked`, "
          "`status`, `global_discount_type`, `global_discount_value`, `contact_id`, `customer_snapshot`, `due_date`) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {b.id, b.betrieb, b.typ, b.nummer, b.datum, b.scheme, opt(b.kunde), b.subtotal, b.tax, b.total, b.paid,
           b.locked, b.status, opt(b.rabattTyp), b.rabatt, opt(b.kontakt), opt(b.snapshot), opt(b.faellig)});
}

void position(const db::DB& db, const Position& p) {
  // The item number is counted from the items the document already has, which is why the document
  // id is bound twice. The 7 % line of R1, written second, becomes position 2. Without a category
  // the item is stored as `S`, without a purchase price as 0.
  db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `tax_rate`, `tax_category`, "
          "`line_net`, `line_tax`, `line_gross`, `purchase_price_net`) VALUES (?, (SELECT COUNT(*) + 1 FROM "
          "`document_items` x WHERE x.`document_id` = ?), 'Position', ?, ?, ?, ?, ?, ?, ?)",
          {p.doc, p.doc, p.menge, p.rate, p.kat.value_or("S"), p.net, p.tax, p.gross, p.einkauf.value_or(0)});
}

// Adds only the payment row. The document's paid amount and status stay as its own call wrote
// them.
void zahlung(const db::DB& db, int64_t id, int64_t doc, const std::string& datum, double betrag,
             const std::string& methode) {
  db.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`) VALUES (?, ?, ?, ?, ?)",
          {id, doc, datum, betrag, methode});
}

// The posting always belongs to fiscal year 90, so the master data must exist first. A missing VAT
// amount is stored as 0, while a missing net, rate, source id or business stays NULL; cases that
// depend on the difference between absent and zero have to keep this in mind.
void buchung(const db::DB& db, const Buchung& b) {
  db.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, "
          "`source_id`, `parent_booking_id`, `is_vat_booking`, `betrieb_id`, `is_cancelled`, `is_storno`, "
          "`cancel_booking_id`, `reference`, `reverse_charge_mode`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 90, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?)",
          {b.id, "B" + std::to_string(b.id), b.datum, "Buchung " + std::to_string(b.id), b.soll, b.haben, b.amount,
           opt(b.net), b.vat ? *b.vat : 0.0, opt(b.rate), b.quelle, opt(b.quelleID), opt(b.parent), b.vatZeile,
           opt(b.betrieb), b.cancelled, b.storno, opt(b.cancelID), b.referenz, opt(b.fall)});
}

// Writes the invoice alone. Its tax lines and ledger postings come from separate calls, so a case
// can leave either of them out. The vendor name is formed from the id, and totals are in the
// invoice's own currency.
void eingang(const db::DB& db, const Eingang& e) {
  db.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
          "`status`, `total_net`, `total_tax`, `total_gross`, `currency`, `exchange_rate`, `payment_date`, "
          "`reverse_charge_mode`, `paid_amount`, `main_db_expense_account_id`, `source_format`, `due_date`) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'manual', ?)",
          {e.id, e.betrieb, "Lieferant " + std::to_string(e.id), e.nummer, e.datum, e.status, e.net, e.tax, e.gross,
           e.waehrung, opt(e.kurs), opt(e.zahlDatum), opt(e.rcMode), e.paid, opt(e.aufwandKonto), opt(e.faellig)});
}

void steuerzeile(const db::DB& db, int64_t eingang, double rate, double net, double tax) {
  db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
          "VALUES (?, ?, ?, ?)",
          {eingang, rate, net, tax});
}

// The report key, not the account number, is what the VAT queries go by. Without a key the column
// is NULL and the account belongs to no report group.
void konto(const db::DB& db, int64_t id, const std::string& nummer, const std::string& name, const std::string& typ,
           const std::optional<std::string>& key) {
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
          "(?, ?, ?, ?, ?)",
          {id, nummer, name, typ, opt(key)});
}

void setting(const db::DB& db, const std::string& key, const std::string& value) {
  // Deleting first makes the call replace an existing value, with statements that need no
  // engine-specific upsert.
  db.exec("DELETE FROM `settings` WHERE `key` = ?", {key});
  db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)", {key, value});
}

void stammdaten(const db::DB& db) {
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (1, 'werkstatt', 'Werkstatt', "
          "'standard'), (2, 'laden', 'Laden', 'standard')");
  // One fiscal year spans 2020 to 2030, so that postings of the neighbouring years, such as
  // January 2027, fit the same id 90.
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (90, 'Testjahre', "
          "'2020-01-01', '2030-12-31')");
  // The postings name these accounts by id as debit and credit. Of this list only 5 carries `vat`
  // and only 6 `input_vat`, so exchanging ids would change which postings count as tax.
  konto(db, 1, "1200", "Bank", "asset", "bank");
  konto(db, 2, "1000", "Kasse", "asset", "cash");
  konto(db, 3, "8400", "Erlöse 19 %", "revenue", "income_std");
  konto(db, 4, "8300", "Erlöse 7 %", "revenue", "income_red");
  konto(db, 5, "1776", "Umsatzsteuer 19 %", "liability", "vat");
  konto(db, 6, "1576", "Vorsteuer 19 %", "asset", "input_vat");
  konto(db, 7, "3400", "Wareneingang", "expense", "wareneingang");
  konto(db, 8, "4920", "Telefon", "expense", "porto_telefon");
  konto(db, 9, "4650", "Bewirtung", "expense", "bewirtung");
  konto(db, 10, "4654", "Bewirtung nicht abziehbar", "expense", "bewirtung_nichtabziehbar");
  konto(db, 11, "4830", "Abschreibungen", "expense", "afa");
  konto(db, 12, "1800", "Privatentnahmen", "equity", "private_withdrawal");
  konto(db, 13, "1890", "Privateinlagen", "equity", "private_deposit");
  konto(db, 14, "8921", "Verwendung von Gegenständen (Kfz)", "revenue", "own_use");
  // Prepayments have a key of their own. Payments to the tax office therefore do not match the
  // queries for `vat` and are not taken for output tax.
  konto(db, 15, "1780", "Umsatzsteuer-Vorauszahlungen", "liability", "vat_prepayment");
  konto(db, 16, "8820", "Erlöse aus Anlagenverkäufen", "revenue", "anlagenverkauf");
  konto(db, 17, "4900", "Sonstige Aufwendungen", "expense", std::nullopt);
  konto(db, 18, "1600", "Verbindlichkeiten", "liability", std::nullopt);
  konto(db, 19, "4210", "Miete", "expense", "raumkosten");
  // The VAT ids are deliberately untidy: lower case with blank, dot and hyphen, or with a comma
  // inside. One company name contains a comma and an ampersand, and one consists of blanks only.
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `vat_id`, `default_payment_terms_days`) "
          "VALUES (1, 'K1', 'Müller GmbH', NULL, 10), (2, 'K2', 'Alpen Handel GmbH', 'at u123.456-78', 14), "
          "(3, 'K3', 'Komma, Punkt & Co', 'FR12,345', 14), (4, 'K4', 'Export Inc', NULL, 14), "
          "(5, 'K5', '   ', NULL, 14)");
  // The company name of this customer is blank, so the first name is the only usable part of the
  // name.
  db.exec("UPDATE `customers` SET `first_name` = 'Roda' WHERE `id` = 5");
  // The countries cover an upper-case code, a lower-case code and an empty value.
  db.exec("INSERT INTO `contacts` (`id`, `contact_number`, `first_name`, `last_name`, `country`) VALUES "
          "(1, 'L1', 'Paul', 'Privat', 'DE'), (2, 'L2', 'Anna', 'Wien', 'at'), (3, 'L3', 'Otto', 'Inland', '')");
}

// Needs empty tables, because the ids are fixed and a second run would insert the same ones again.
// Amounts are chosen so that a case counted twice, missed or put in the wrong month changes a sum.
void fixtureJahr(const db::DB& db) {
  stammdaten(db);
  // ---- business 1: sales documents -------------------------------------------
  beleg(db, {.id = 1, .nummer = "R1", .datum = "2026-02-10", .kunde = 1, .subtotal = 1100, .tax = 197,
             .total = 1297, .paid = 1297, .status = "paid"});
  // Two rates on one document: 190 on 1,000 and 7 on 100 make the header's tax of 197 and its
  // total of 1,297.
  position(db, {.doc = 1, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
  position(db, {.doc = 1, .rate = 7, .net = 100, .tax = 7, .gross = 107});
  zahlung(db, 1, 1, "2026-02-20", 1297);
  // 10 % discount on the document, paid half.
  beleg(db, {.id = 2, .nummer = "R2", .datum = "2026-03-05", .kunde = 1, .subtotal = 500, .tax = 85.5,
             .total = 535.5, .paid = 267.75, .status = "partially_paid", .rabattTyp = "percent", .rabatt = 10});
  // The item keeps the amounts before the discount. The header has tax 95 × 0.9 = 85.50 and total
  // 595 × 0.9 = 535.50, while its net subtotal of 500 is still undiscounted. Whoever sums up items
  // has to apply the discount.
  position(db, {.doc = 2, .rate = 19, .net = 500, .tax = 95, .gross = 595});
  // Half of the discounted total of 535.50, not of the item's 595.
  zahlung(db, 2, 2, "2026-03-20", 267.75);
  // Intra-Community delivery (paid) and service (AE, lower case between blanks, unpaid).
  beleg(db, {.id = 3, .nummer = "R3", .datum = "2026-04-01", .scheme = "intra_eu", .kunde = 2, .subtotal = 2000,
             .total = 2000, .paid = 2000, .status = "paid", .snapshot = R"({"vat_id": "AT U999"})"});
  // The VAT id in this document's snapshot differs from the one in the customer record, so a
  // reader of either one can be told apart by the result.
  position(db, {.doc = 3, .rate = 0, .kat = "K", .net = 2000, .gross = 2000});
  zahlung(db, 3, 3, "2026-04-15", 2000);
  // The VAT id in this snapshot is a JSON number instead of a string, which a reader of the
  // snapshot has to cope with.
  beleg(db, {.id = 4, .nummer = "R4", .datum = "2026-04-02", .scheme = "intra_eu", .kunde = 2, .subtotal = 300,
             .total = 300, .snapshot = R"({"vat_id": 5})"});
  position(db, {.doc = 4, .rate = 0, .kat = " ae ", .net = 300, .gross = 300});
  // Export (paid) and a non-taxable sale abroad (unpaid).
  beleg(db, {.id = 5, .nummer = "R5", .datum = "2026-05-01", .scheme = "export", .kunde = 4, .subtotal = 800,
             .total = 800, .paid = 800, .status = "paid"});
  position(db, {.doc = 5, .rate = 0, .kat = "G", .net = 800, .gross = 800});
  zahlung(db, 5, 5, "2026-05-10", 800);
  // Keeps the document's default scheme, so only the item category `O` sets this sale apart from
  // other untaxed ones.
  beleg(db, {.id = 6, .nummer = "R6", .datum = "2026-05-02", .kunde = 4, .subtotal = 150, .total = 150});
  position(db, {.doc = 6, .rate = 0, .kat = "O", .net = 150, .gross = 150});
  // § 13b: the customer owes the tax.
  beleg(db, {.id = 7, .nummer = "R7", .datum = "2026-06-01", .scheme = "reverse_charge", .kunde = 1,
             .subtotal = 1000, .total = 1000, .paid = 1000, .status = "paid"});
  // The category `AE` also occurs on R4 under the scheme `intra_eu`. The two documents differ by
  // scheme, so the category alone does not decide the case.
  position(db, {.doc = 7, .rate = 0, .kat = "AE", .net = 1000, .gross = 1000});
  zahlung(db, 7, 7, "2026-06-10", 1000);
  // Margin scheme: bought for 1,000.00, sold for 1,190.00; and a small item.
  beleg(db, {.id = 8, .nummer = "R8", .datum = "2026-06-15", .scheme = "margin_scheme", .kunde = 1,
             .subtotal = 1159.66, .tax = 30.34, .total = 1190, .paid = 1190, .status = "paid"});
  // The margin of 190 is gross: 190 / 1.19 = 159.66 net and 30.34 tax, and the line's net is 1,000
  // + 159.66. A purchase price above 500 keeps this item out of the total difference.
  position(db, {.doc = 8, .rate = 19, .net = 1159.66, .tax = 30.34, .gross = 1190, .einkauf = 1000});
  zahlung(db, 8, 8, "2026-06-20", 1190);
  beleg(db, {.id = 9, .nummer = "R9", .datum = "2026-07-01", .scheme = "margin_scheme", .kunde = 1,
             .subtotal = 563.87, .tax = 31.13, .total = 595, .paid = 595, .status = "paid"});
  // The margin is 595 - 400 = 195, which is 163.87 net and 31.13 tax. Bought for no more than 500,
  // this item enters the total difference when that setting is on.
  position(db, {.doc = 9, .rate = 19, .net = 563.87, .tax = 31.13, .gross = 595, .einkauf = 400});
  zahlung(db, 9, 9, "2026-07-05", 595);
  // The delivery note beside the margin-scheme invoice.
  beleg(db, {.id = 10, .typ = "delivery_note", .nummer = "L9", .datum = "2026-07-01", .scheme = "margin_scheme",
             .kunde = 1});
  // Repeats the item of R9 with the same amounts. If delivery notes were read too, the sales of
  // the total difference would rise from 595 to 1,190.
  position(db, {.doc = 10, .rate = 19, .net = 563.87, .tax = 31.13, .gross = 595, .einkauf = 400});
  // An invoice cancelled in the period by its credit note.
  beleg(db, {.id = 11, .nummer = "R11", .datum = "2026-08-01", .kunde = 1, .subtotal = 200, .tax = 38,
             .total = 238, .status = "cancelled"});
  position(db, {.doc = 11, .rate = 19, .net = 200, .tax = 38, .gross = 238});
  beleg(db, {.id = 12, .typ = "credit_note", .nummer = "G11", .datum = "2026-08-05", .kunde = 1, .subtotal = -200,
             .tax = -38, .total = -238, .status = "open"});
  // The negative item offsets the cancelled invoice: 200 - 200 net and 38 - 38 tax. Both documents
  // must be read, or both left out, for the result to be zero.
  position(db, {.doc = 12, .rate = 19, .net = -200, .tax = -38, .gross = -238});
  // A credit note of 119.00, 19.00 refunded so far.
  beleg(db, {.id = 13, .typ = "credit_note", .nummer = "G13", .datum = "2026-09-01", .kunde = 1, .subtotal = -100,
             .tax = -19, .total = -119, .paid = 19, .status = "partially_paid"});
  position(db, {.doc = 13, .rate = 19, .net = -100, .tax = -19, .gross = -119});
  // The refund is stored as a positive payment although the document's total is negative, so the
  // sign has to come from the document.
  zahlung(db, 13, 13, "2026-09-10", 19);
  // A draft never counts.
  beleg(db, {.id = 14, .nummer = "E14", .datum = "2026-03-01", .kunde = 1, .subtotal = 999, .total = 999,
             .locked = 0, .status = "draft"});
  // A net of 999 at rate 0 would stand out in the untaxed turnover if the filter on locked
  // documents were missing.
  position(db, {.doc = 14, .rate = 0, .net = 999, .gross = 999});
  // Dated in December, paid in January.
  beleg(db, {.id = 15, .nummer = "R15", .datum = "2026-12-20", .kunde = 5, .subtotal = 1000, .tax = 190,
             .total = 1190, .status = "sent"});
  position(db, {.doc = 15, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
  // The document date and the payment date lie in different years, so the tax moves from 2026 to
  // 2027 when turnover is taken by payment. The header was written without a paid amount; only the
  // payment row shows that it was settled.
  zahlung(db, 15, 15, "2027-01-05", 1190);
  // An invoice of the previous year, paid with a 2 % cash discount in January.
  beleg(db, {.id = 16, .nummer = "R16", .datum = "2025-12-15", .kunde = 1, .subtotal = 1000, .tax = 190,
             .total = 1190, .paid = 1190, .status = "paid"});
  position(db, {.doc = 16, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
  // The transfer and the discount together settle the invoice: 1,166.20 + 23.80 = 1,190.00, where
  // 23.80 is 2 % of the total. The discount is a payment row as well, told apart by its method, so
  // adding up all payments overstates the money received.
  zahlung(db, 16, 16, "2026-01-10", 1166.20);
  zahlung(db, 17, 16, "2026-01-10", 23.80, "skonto");
  // Corrects the turnover by the discount, 23.80 = 20.00 net + 3.80 tax. The source id is that of
  // the discount payment, 17, not that of the document; the reference names the invoice.
  buchung(db, {.id = 1, .datum = "2026-01-10", .soll = 3, .haben = 1, .amount = 23.80, .net = 20, .vat = 3.80,
               .rate = 19, .quelle = "invoice_skonto", .quelleID = 17, .referenz = "R16"});
  // Self-billing: a purchase from a private seller (paid) and one with reverse charge.
  beleg(db, {.id = 20, .typ = "self_billing", .nummer = "A20", .datum = "2026-07-10", .subtotal = 300, .total = 300,
             .paid = 300, .status = "paid", .kontakt = 1});
  position(db, {.doc = 20, .rate = 0, .net = 300, .gross = 300});
  zahlung(db, 20, 20, "2026-07-15", 300);
  // Purchase without any VAT posting: the whole 300 is expense.
  buchung(db, {.id = 2, .datum = "2026-07-10", .soll = 7, .haben = 1, .amount = 300, .net = 300,
               .quelle = "self_billing_expense", .quelleID = 20});
  beleg(db, {.id = 21, .typ = "self_billing", .nummer = "A21", .datum = "2026-07-20", .subtotal = 200, .total = 200,
             .status = "open", .kontakt = 2});
  position(db, {.doc = 21, .rate = 0, .net = 200, .gross = 200});
  // The same 38 stands on the input tax account and on the VAT account, so the tax due and the
  // deduction offset each other. This source type is not among those the direct ledger query
  // accepts, which keeps the posting out of the manually entered VAT.
  buchung(db, {.id = 3, .datum = "2026-07-20", .soll = 6, .haben = 5, .amount = 38, .net = 200, .vat = 38,
               .rate = 19, .quelle = "self_billing_reverse_charge", .quelleID = 21});
  // A second posting on the same document with another source type and rate: 7 % of 100. The type,
  // not the document, separates the acquisition from the reverse charge.
  buchung(db, {.id = 4, .datum = "2026-07-20", .soll = 6, .haben = 5, .amount = 7, .net = 100, .vat = 7, .rate = 7,
               .quelle = "self_billing_eu_acquisition", .quelleID = 21});

  // ---- business 1: incoming invoices ---------------------------------------------
  eingang(db, {.id = 1, .nummer = "L-1", .datum = "2026-02-01", .net = 100, .tax = 19, .gross = 119});
  steuerzeile(db, 1, 19, 100, 19);
  buchung(db, {.id = 10, .datum = "2026-02-01", .soll = 7, .haben = 1, .amount = 100, .net = 100,
               .quelle = "incoming_invoice_expense", .quelleID = 1});
  // Settles the full 119 two weeks after the invoice date, still within the same month.
  buchung(db, {.id = 11, .datum = "2026-02-15", .soll = 18, .haben = 1, .amount = 119,
               .quelle = "incoming_invoice_payment", .quelleID = 1});
  // The input tax falls by 2 % of 19.00, which is 0.38. It is a credit on the input tax account,
  // and the posting has no net amount and no rate.
  buchung(db, {.id = 12, .datum = "2026-02-20", .soll = 18, .haben = 6, .amount = 0.38, .vat = 0.38,
               .quelle = "incoming_invoice_skonto_vat", .quelleID = 1});
  // Carries the VAT flag but no parent, and its own source type is not one the direct ledger query
  // accepts. So it is not counted again beside the supplier invoices.
  buchung(db, {.id = 70, .datum = "2026-02-01", .soll = 6, .haben = 1, .amount = 19, .vat = 19, .rate = 19,
               .quelle = "incoming_invoice_input_vat", .quelleID = 1, .vatZeile = 1});
  // In US dollars at 1.10, paid according to its record.
  eingang(db, {.id = 2, .nummer = "L-2", .datum = "2026-03-01", .status = "paid", .net = 1000, .tax = 110,
               .gross = 1110, .waehrung = "USD", .kurs = 1.10, .zahlDatum = "2026-03-10"});
  // The expense is split over two accounts, 600 here and 400 in the next posting. Taking only one
  // of them would lose part of the cost.
  buchung(db, {.id = 13, .datum = "2026-03-01", .soll = 8, .haben = 18, .amount = 600, .net = 600,
               .quelle = "incoming_invoice_expense", .quelleID = 2});
  buchung(db, {.id = 14, .datum = "2026-03-01", .soll = 19, .haben = 18, .amount = 400, .net = 400,
               .quelle = "incoming_invoice_expense", .quelleID = 2});
  // The invoice's tax of 110 in dollars is 100 after division by the rate of 1.10. The percentage
  // of 11 is not one of the usual rates, and this invoice has no tax line of its own.
  buchung(db, {.id = 71, .datum = "2026-03-01", .soll = 6, .haben = 18, .amount = 100, .vat = 100, .rate = 11,
               .quelle = "incoming_invoice_input_vat", .quelleID = 2, .vatZeile = 1});
  // Paid half; no expense booking, its main account is the non-deductible entertainment.
  eingang(db, {.id = 3, .nummer = "L-3", .datum = "2026-04-01", .net = 1000, .tax = 190, .gross = 1190,
               .aufwandKonto = 10});
  steuerzeile(db, 3, 19, 1000, 190);
  // The input tax is posted in full at the invoice date although only half of the invoice gets
  // paid. By invoice date that is 190, by payment only the paid share of it.
  buchung(db, {.id = 72, .datum = "2026-04-01", .soll = 6, .haben = 18, .amount = 190, .vat = 190, .rate = 19,
               .quelle = "incoming_invoice_input_vat", .quelleID = 3, .vatZeile = 1});
  // 595 is half of 1,190. The invoice record itself is given no payment date, so the payment shows
  // only in the ledger.
  buchung(db, {.id = 15, .datum = "2026-04-20", .soll = 18, .haben = 1, .amount = 595,
               .quelle = "incoming_invoice_payment", .quelleID = 3});
  // Status `new`, with neither a tax line nor a posting: the record exists, but the ledger knows
  // nothing of it.
  eingang(db, {.id = 4, .nummer = "L-4", .datum = "2026-05-01", .status = "new", .net = 50, .tax = 9.5,
               .gross = 59.5});
  // Intra-Community acquisitions at 19 % and 7 %, § 13b services from an EU
  // supplier and from a domestic one; a reversed one does not count.
  eingang(db, {.id = 5, .nummer = "L-5", .datum = "2026-06-01", .net = 1000, .gross = 1000,
               .rcMode = "eu_acquisition"});
  // The cases in this group share the accounts 6 and 5 and one source type. What tells them apart
  // is the mode on the invoice that the source id points to; the postings are written without a
  // case of their own.
  buchung(db, {.id = 16, .datum = "2026-06-01", .soll = 6, .haben = 5, .amount = 190, .net = 1000, .vat = 190,
               .rate = 19, .quelle = "incoming_invoice_reverse_charge", .quelleID = 5});
  // If the cancelled flag were ignored, the tax of this invoice would be 240 instead of 190 and
  // its net 1,250 instead of 1,000.
  buchung(db, {.id = 17, .datum = "2026-06-01", .soll = 6, .haben = 5, .amount = 50, .net = 250, .vat = 50,
               .rate = 19, .quelle = "incoming_invoice_reverse_charge", .quelleID = 5, .cancelled = 1});
  eingang(db, {.id = 6, .nummer = "L-6", .datum = "2026-06-02", .net = 100, .gross = 100,
               .rcMode = "eu_acquisition"});
  buchung(db, {.id = 18, .datum = "2026-06-02", .soll = 6, .haben = 5, .amount = 7, .net = 100, .vat = 7, .rate = 7,
               .quelle = "incoming_invoice_reverse_charge", .quelleID = 6});
  eingang(db, {.id = 7, .nummer = "L-7", .datum = "2026-06-03", .net = 500, .gross = 500,
               .rcMode = "reverse_charge_13b"});
  buchung(db, {.id = 19, .datum = "2026-06-03", .soll = 6, .haben = 5, .amount = 95, .net = 500, .vat = 95,
               .rate = 19, .quelle = "incoming_invoice_reverse_charge", .quelleID = 7});
  eingang(db, {.id = 8, .nummer = "L-8", .datum = "2026-06-04", .net = 400, .gross = 400, .rcMode = "rc13b_inland"});
  // Differs from the posting before it in the invoice's mode `rc13b_inland`, not in accounts or
  // source type. The two sums, 95 and 76, show which line of the return each one reached.
  buchung(db, {.id = 20, .datum = "2026-06-04", .soll = 6, .haben = 5, .amount = 76, .net = 400, .vat = 76,
               .rate = 19, .quelle = "incoming_invoice_reverse_charge", .quelleID = 8});

  // ---- business 1: bookings entered directly -------------------------------------
  buchung(db, {.id = 30, .datum = "2026-03-15", .soll = 6, .haben = 1, .amount = 19, .net = 100,
               .quelle = "manual"});
  buchung(db, {.id = 31, .datum = "2026-03-16", .soll = 1, .haben = 5, .amount = 19, .net = 100, .vat = 19,
               .rate = 19, .quelle = "manual"});
  // The turnover posting states its VAT of 95 but touches no VAT account. The tax itself is in the
  // child posting that follows; counting both would give 190.
  buchung(db, {.id = 32, .datum = "2026-04-10", .soll = 1, .haben = 3, .amount = 500, .net = 500, .vat = 95,
               .rate = 19, .quelle = "bank_import"});
  buchung(db, {.id = 33, .datum = "2026-04-10", .soll = 1, .haben = 5, .amount = 95, .net = 500, .vat = 95,
               .rate = 19, .quelle = "bank_import", .parent = 32, .vatZeile = 1});
  buchung(db, {.id = 34, .datum = "2026-05-20", .soll = 8, .haben = 1, .amount = 50, .net = 50, .vat = 9.5,
               .rate = 19, .quelle = "manual"});
  // The input tax counterpart: the child holds the 9.50 on the tax account, and the parent, with
  // the same figure as information, is pure expense.
  buchung(db, {.id = 35, .datum = "2026-05-20", .soll = 6, .haben = 1, .amount = 9.5, .net = 50, .vat = 9.5,
               .rate = 19, .quelle = "manual", .parent = 34, .vatZeile = 1});
  // An expense account on the credit side: a refund that lowers the expense by 10 and is no
  // revenue.
  buchung(db, {.id = 36, .datum = "2026-06-05", .soll = 1, .haben = 8, .amount = 10, .net = 10, .quelle = "manual"});
  buchung(db, {.id = 37, .datum = "2026-06-06", .soll = 10, .haben = 1, .amount = 30, .net = 30, .quelle = "manual"});
  // A posting of zero, which must neither add an amount nor upset a calculation.
  buchung(db, {.id = 38, .datum = "2026-06-07", .soll = 8, .haben = 1, .amount = 0, .net = 0, .quelle = "manual"});
  // The account has no report key, so this expense can be grouped only by its account type.
  buchung(db, {.id = 39, .datum = "2026-06-08", .soll = 17, .haben = 1, .amount = 40, .net = 40,
               .quelle = "manual"});
  // A manual booking cancelled by its storno: neither counts.
  buchung(db, {.id = 40, .datum = "2026-06-09", .soll = 17, .haben = 1, .amount = 70, .net = 70, .quelle = "manual",
               .cancelID = 41});
  // The original points to this row through its cancel id and is not given the cancelled flag,
  // unlike the reversed acquisition above. Checking just one of the two marks would let a
  // cancelled posting through.
  buchung(db, {.id = 41, .datum = "2026-06-09", .soll = 1, .haben = 17, .amount = 70, .net = 70,
               .quelle = "booking_storno", .storno = 1});
  // Sale of a fixed asset with its VAT row.
  buchung(db, {.id = 42, .datum = "2026-09-15", .soll = 1, .haben = 16, .amount = 1000, .net = 1000, .vat = 190,
               .rate = 19, .quelle = "asset_disposal_proceeds"});
  // This source type is not accepted by itself in the direct ledger query. The row gets in through
  // its VAT flag and its parent, whose type is accepted, so without the parent the 190 would be
  // missing.
  buchung(db, {.id = 43, .datum = "2026-09-15", .soll = 1, .haben = 5, .amount = 190, .net = 1000, .vat = 190,
               .rate = 19, .quelle = "asset_disposal_proceeds_vat", .parent = 42, .vatZeile = 1});
  // Vehicle private use: monthly booking with its VAT row, and the VAT of
  // the annual reconciliation booked without parent.
  buchung(db, {.id = 44, .datum = "2026-10-31", .soll = 12, .haben = 14, .amount = 300, .net = 300,
               .quelle = "manual", .referenz = "KFZ-2026-10"});
  // 19 % of the 300 in the parent. The row has no net of its own, so it adds 57 tax but no base,
  // and its stored rate decides the group.
  buchung(db, {.id = 45, .datum = "2026-10-31", .soll = 12, .haben = 5, .amount = 57, .vat = 57, .rate = 19,
               .quelle = "manual", .parent = 44, .vatZeile = 1, .referenz = "KFZ-2026-10"});
  // Qualifies without a parent because its own source type is `manual`. It also carries a
  // reference of its own, different from the monthly one.
  buchung(db, {.id = 46, .datum = "2026-12-31", .soll = 12, .haben = 5, .amount = 19, .vat = 19, .rate = 19,
               .quelle = "manual", .vatZeile = 1, .referenz = "KFZA-2026"});
  // Private withdrawal by bank and a private deposit.
  buchung(db, {.id = 47, .datum = "2026-11-01", .soll = 12, .haben = 1, .amount = 1000, .quelle = "manual"});
  // Money paid in by the owner is equity: 5,000 on the bank account, yet no income.
  buchung(db, {.id = 48, .datum = "2026-02-01", .soll = 1, .haben = 13, .amount = 5000, .quelle = "manual"});
  // VAT prepayments around the year ends and a refund.
  buchung(db, {.id = 50, .datum = "2026-01-08", .soll = 15, .haben = 1, .amount = 300, .quelle = "bank_import"});
  buchung(db, {.id = 51, .datum = "2026-06-10", .soll = 15, .haben = 1, .amount = 500, .quelle = "bank_import"});
  // This payment and the next lie on either side of 10 January, where the ten-day rule for
  // recurring payments ends. The first can still belong to 2026, the second belongs to 2027.
  buchung(db, {.id = 52, .datum = "2027-01-08", .soll = 15, .haben = 1, .amount = 400, .quelle = "bank_import"});
  buchung(db, {.id = 53, .datum = "2027-01-11", .soll = 15, .haben = 1, .amount = 250, .quelle = "bank_import"});
  // The refund has the accounts exchanged. By posting date the year 2026 comes to 300 + 500 - 120
  // = 680.
  buchung(db, {.id = 54, .datum = "2026-08-20", .soll = 1, .haben = 15, .amount = 120, .quelle = "bank_import"});
  // An expense booking of no business.
  buchung(db, {.id = 55, .betrieb = std::nullopt, .datum = "2026-05-05", .soll = 17, .haben = 1, .amount = 25,
               .net = 25, .quelle = "manual"});
  // An invoice posting of the period (the EÜR takes the payment instead).
  buchung(db, {.id = 56, .datum = "2026-12-20", .soll = 18, .haben = 3, .amount = 1000, .net = 1000,
               .quelle = "invoice_receivable", .quelleID = 15});

  // ---- business 1: fixed assets ------------------------------------------------------
  db.exec("INSERT INTO `assets` (`id`, `inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
          "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `betrieb_id`, "
          "`expense_account_id`, `status`, `disposed_date`) VALUES "
          "(1, 'INV-1', 'Bohrmaschine', '2026-03-10', 600, 1, 'gwg', 0, 0, 1, NULL, 'active', NULL), "
          "(2, 'INV-2', 'Transporter', '2025-01-01', 3600, 3, 'linear', 0, 2400, 1, 11, 'active', NULL), "
          "(3, 'INV-3', 'Drucker', '2024-01-01', 1200, 4, 'linear', 0, 600, 1, NULL, 'disposed', '2026-06-30')");

  // ---- business 2 ------------------------------------------------------------------------
  beleg(db, {.id = 30, .betrieb = 2, .nummer = "R30", .datum = "2026-03-01", .kunde = 3, .subtotal = 2000,
             .tax = 380, .total = 2380, .paid = 2380, .status = "paid"});
  // Business 2 uses the same accounts as business 1, so only the business id keeps its 2,000 out
  // of the other's figures.
  position(db, {.doc = 30, .rate = 19, .net = 2000, .tax = 380, .gross = 2380});
  zahlung(db, 30, 30, "2026-03-15", 2380);
  beleg(db, {.id = 31, .betrieb = 2, .nummer = "R31", .datum = "2026-03-02", .scheme = "intra_eu", .kunde = 3,
             .subtotal = 400, .total = 400});
  // No category is given, so the item is stored as `S` although the document's scheme is
  // `intra_eu`. The document has no snapshot either, which leaves the customer record as the
  // source of the VAT id.
  position(db, {.doc = 31, .rate = 0, .net = 400, .gross = 400});
  eingang(db, {.id = 30, .betrieb = 2, .nummer = "M-30", .datum = "2026-03-02", .net = 500, .tax = 95,
               .gross = 595});
  // The tax line agrees with the header, 95 on 500 at 19 %.
  steuerzeile(db, 30, 19, 500, 95);
  // Credits the liability, as does the VAT posting at the end of this group. Together they make
  // 595.
  buchung(db, {.id = 60, .betrieb = 2, .datum = "2026-03-02", .soll = 7, .haben = 18, .amount = 500, .net = 500,
               .quelle = "incoming_invoice_expense", .quelleID = 30});
  // Clears the liability: 500 + 95 - 595 = 0. Expense and payment fall in the same month.
  buchung(db, {.id = 61, .betrieb = 2, .datum = "2026-03-20", .soll = 18, .haben = 1, .amount = 595,
               .quelle = "incoming_invoice_payment", .quelleID = 30});
  // Same date as the expense and linked to the invoice by source id, not by a parent posting.
  buchung(db, {.id = 73, .betrieb = 2, .datum = "2026-03-02", .soll = 6, .haben = 18, .amount = 95, .vat = 95,
               .rate = 19, .quelle = "incoming_invoice_input_vat", .quelleID = 30, .vatZeile = 1});
}

}  // namespace kh::vat::testbasis
