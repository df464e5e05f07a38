// The list exports of the export page on a real database: the filter's
// business and date rules, the ledger and document lists, the customer
// export's packed columns and mandate scope, the import captions, and the
// files read back through our ODS reader.
#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "finance/accounts.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace le = kh::listenexport;

namespace {

// Runs f and returns the message of the exception it throws, or an empty string when it ends
// normally, so a test can compare the wording in one line.
std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The books most tests here start from: two businesses, a debit and a credit account, and a fiscal
// year from 2020 to 2030 that covers the dates the tests book on.
struct Buecher {
  Frisch f;
  int64_t a = 0, b = 0, soll = 0, haben = 0, jahr = 0;
  int n = 0;
  Buecher() {
    a = neuerBetrieb(f.db, "A GmbH");
    b = neuerBetrieb(f.db, "B GmbH");
    soll = f.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('X4930', "
                     "'Bürobedarf', 'expense')")
               .lastInsertId;
    haben = f.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('X1200', "
                      "'Bank', 'asset')")
                .lastInsertId;
    jahr = f.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('X', '2020-01-01', "
                     "'2030-12-31')")
               .lastInsertId;
  }
  // Books 10 from the same debit to the same credit account and returns the row's id. The number
  // comes from the counter n, so the first call makes B-1, the second B-2, and the tests name
  // bookings by that order. storno fills is_storno, gegen fills cancel_booking_id.
  int64_t buchung(const std::string& datum, db::Value betrieb, db::Value quelle = {}, int storno = 0,
                  db::Value gegen = {}, const std::string& herkunft = "manual") {
    return f.db
        .exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`, "
              "`is_storno`, `cancel_booking_id`) VALUES (?, ?, 'Test', ?, ?, 10, ?, ?, ?, ?, ?, ?)",
              {"B-" + std::to_string(++n), datum, soll, haben, jahr, betrieb, herkunft, quelle, storno, gegen})
        .lastInsertId;
  }
  // Column 2 is the booking number. The order of the rows is kept, so comparing with this list
  // checks the sorting along with the filter.
  std::vector<std::string> nummern(const le::ExportData& d) {
    std::vector<std::string> out;
    for (const auto& r : d.Rows) out.push_back(r[2].Text);
    return out;
  }
};

TEST(Listenexport, SchluesselUndFilterregeln) {
  Buecher w;
  // The type is compared with its case, so a capital letter is enough to miss, and the message
  // does not repeat what was asked for.
  EXPECT_EQ(fehlerVon([&] { le::BuildExport(w.f.db, "Bookings", {}); }), "unbekannter Exporttyp");
  EXPECT_EQ(fehlerVon([&] { le::BuildExport(w.f.db, "", {}); }), "unbekannter Exporttyp");
  // B-1 and B-4 lie one day outside 2025, B-2 and B-3 on its first and last day, which pins both
  // bounds as inclusive. B-5 is booked last but dated in between, so date order differs from
  // insertion order.
  w.buchung("2024-12-31", w.a);             // B-1
  w.buchung("2025-01-01", w.a);             // B-2
  w.buchung("2025-12-31", db::Value());     // B-3, no business
  w.buchung("2026-01-01", w.b);             // B-4
  w.buchung("2025-06-01", w.b);             // B-5
  // One filter and the booking numbers it should list, in order.
  struct Fall {
    le::ExportFilter f;
    std::vector<std::string> want;
  };
  std::vector<Fall> faelle;
  le::ExportFilter jahr;
  jahr.Year = 2025;
  // The year alone: both edge days are in, and B-5 stands before B-3 by its date.
  faelle.push_back({jahr, {"B-2", "B-5", "B-3"}});
  le::ExportFilter ab = jahr;
  // A start date switches the year off although it is still set, so B-4 of 2026 appears and B-2 of
  // January drops out.
  ab.DateFrom = "2025-06-01";
  faelle.push_back({ab, {"B-5", "B-3", "B-4"}});
  // Restricted without a business: bookings of a and b are hidden, while B-3, which has none,
  // remains.
  le::ExportFilter leer;
  leer.Restricted = true;
  faelle.push_back({leer, {"B-3"}});
  // The user may see a but asks for b. Both conditions apply at once, and B-3 fails the equality
  // too, so nothing is left.
  le::ExportFilter fremd;
  fremd.Restricted = true;
  fremd.AllowedBetriebIDs = {w.a};
  fremd.BetriebID = w.b;
  faelle.push_back({fremd, {}});
  // Without a chosen business the user sees those of a together with the unassigned B-3.
  le::ExportFilter eigen;
  eigen.Restricted = true;
  eigen.AllowedBetriebIDs = {w.a};
  faelle.push_back({eigen, {"B-1", "B-2", "B-3"}});
  for (const auto& c : faelle) EXPECT_EQ(w.nummern(le::exportBookings(w.f.db, c.f)), c.want);

  // Outgoing invoices of a restricted user without businesses: none.
  w.f.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`) "
              "VALUES (?, 'invoice', 'R-1', '2025-03-01', 'open')",
              {w.a});
  // Invoices are filtered without the exception for unassigned rows, so the filter that still
  // showed B-3 above shows nothing here. The next line proves that the invoice is there to be
  // found.
  EXPECT_TRUE(le::exportInvoices(w.f.db, leer).Rows.empty());
  EXPECT_EQ(le::exportInvoices(w.f.db, {}).Rows.size(), 1u);
}

TEST(Listenexport, Hilfsfunktionen) {
  EXPECT_EQ(le::datum(db::Value()).Text, "");
  // The right shape but no such day: the text is kept, the kind stays empty, so the cell is not
  // written as a date.
  EXPECT_EQ(le::datum(db::Value(std::string("2026-02-30"))).Art, "");
  EXPECT_EQ(le::datum(db::Value(std::string("2026-02-30"))).Text, "2026-02-30");
  EXPECT_EQ(le::datum(db::Value(std::string("2026-03-01 10:00:00"))).Art, "datum");
  EXPECT_EQ(le::datum(db::Value(std::string("2026-03-01 10:00:00"))).Text, "2026-03-01");
  EXPECT_EQ(le::exportName("", "  Jana ", ""), "Jana");
  // A time after the T is cut off, and a date already in German form comes back unchanged.
  EXPECT_EQ(le::formatDateDEIfSet("2026-01-05T12:00"), "05.01.2026");
  EXPECT_EQ(le::formatDateDEIfSet("05.01.2026"), "05.01.2026");
  // One case for each way through the lookup: a reversal with its own entry, one found after its
  // ending is cut off, a key with blanks around it, an unknown key turned into readable text, and
  // an empty one.
  for (const auto& [ein, aus] : std::vector<std::pair<std::string, std::string>>{
           {"invoice_payment_reverse", "Zahlung Ausgangsrechnung (zurückgenommen)"},
           {"manual_reverse", "Manuelle Buchung (Storno)"},
           {" bank_import ", "Bank-Import"},
           {"foo_bar", "Foo bar"},
           {"", ""}})
    EXPECT_EQ(le::BuchungsHerkunft(ein), aus) << ein;
  // half_year is understood on the way to the label but not on the way back, which the last of
  // these lines holds fast. HALBJÄHRLICH checks that the umlaut is folded too, not just the ASCII
  // letters.
  EXPECT_EQ(le::AboRhythmusBezeichnung("half_year"), "halbjährlich");
  EXPECT_EQ(le::AboRhythmusKennung("Quartalsweise"), std::make_pair(std::string("quarter"), true));
  EXPECT_EQ(le::AboRhythmusKennung("HALBJÄHRLICH"), std::make_pair(std::string("halfyear"), true));
  EXPECT_EQ(le::AboRhythmusKennung(""), std::make_pair(std::string(), true));
  EXPECT_EQ(le::AboRhythmusKennung("daily"), std::make_pair(std::string(), false));
  EXPECT_EQ(le::AboRhythmusKennung("half_year"), std::make_pair(std::string(), false));
  // A credit note stays negative. A paid document shows 0 even though 100 - 40 would leave 60,
  // because the status decides first.
  EXPECT_DOUBLE_EQ(le::offenerBetrag("open", -119, 0), -119);
  EXPECT_DOUBLE_EQ(le::offenerBetrag("paid", 100, 40), 0);
}

TEST(Listenexport, BuchungenRechnungenEingangsrechnungen) {
  Buecher w;
  // The first booking carries a source id, the second has 0 and is the reversal. The update then
  // links the first to it without touching is_cancelled.
  const int64_t orig = w.buchung("2025-02-01", w.a, 4711);
  const int64_t storno = w.buchung("2025-02-02", w.a, 0, 1);
  w.f.db.exec("UPDATE `bookings` SET `cancel_booking_id` = ? WHERE `id` = ?", {storno, orig});
  auto d = le::exportBookings(w.f.db, {});
  ASSERT_EQ(d.Rows.size(), 2u);
  EXPECT_EQ(d.Headers.size(), 18u);
  // Column 14 is the source id: 4711 is a whole number, while the 0 of the second row becomes an
  // empty text cell.
  EXPECT_EQ(d.Rows[0][14].Art, "ganz");
  EXPECT_DOUBLE_EQ(d.Rows[0][14].Number, 4711);
  EXPECT_FALSE(d.Rows[1][14].IsNum);
  // Column 15 says cancelled, column 16 says reversal. The original is cancelled through its link
  // alone, and the reversal is marked by is_storno.
  EXPECT_EQ(d.Rows[0][15].Text, "Ja");
  EXPECT_EQ(d.Rows[0][16].Text, "Nein");
  EXPECT_EQ(d.Rows[1][16].Text, "Ja");
  EXPECT_EQ(d.Rows[0][13].Text, "Manuelle Buchung");
  // Both bookings have this account on the credit side, so a filter on the debit side must find
  // none. Mixing up the two columns would show here.
  le::ExportFilter paar;
  paar.DebitAccountID = w.haben;
  EXPECT_TRUE(le::exportBookings(w.f.db, paar).Rows.empty());

  const int64_t kunde = neuerKunde(w.f.db, "K-1", "", "", "Berger");
  // The documents share one date, so the list falls back to the order of insertion.
  auto beleg = [&](const char* nr, const char* typ, const char* status, double brutto, double bezahlt,
                   const char* art, const char* schema) {
    w.f.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`status`, `total_gross`, `paid_amount`, `invoice_kind`, `tax_scheme`, `customer_id`) VALUES "
                "(?, ?, ?, '2025-03-01', ?, ?, ?, ?, ?, ?)",
                {w.a, typ, nr, status, brutto, bezahlt, art, schema, kunde});
  };
  beleg("G-1", "credit_note", "open", -119, 0, "", "standard");
  beleg("R-2", "invoice", "paid", 100, 40, "final", "small_business");
  beleg("R-3", "invoice", "draft", 100, 0, "", "standard");
  beleg("R-4", "invoice", "open", 100, 0, "down_payment", "standard");
  auto inv = le::exportInvoices(w.f.db, {});
  // The draft R-3 is left out, so row 0 is G-1, row 1 is R-2 and row 2 is R-4; the indexes below
  // rely on that.
  ASSERT_EQ(inv.Rows.size(), 3u);
  EXPECT_EQ(inv.Rows[0][1].Text, "Korrekturrechnung");
  EXPECT_DOUBLE_EQ(inv.Rows[0][13].Number, -119);
  EXPECT_EQ(inv.Rows[0][15].Text, "Regelbesteuerung");
  EXPECT_EQ(inv.Rows[0][4].Text, "Berger");
  EXPECT_EQ(inv.Rows[1][1].Text, "Schlussrechnung");
  // 60 is unpaid by the figures, but the status paid sets the open amount to 0.
  EXPECT_DOUBLE_EQ(inv.Rows[1][13].Number, 0);
  EXPECT_EQ(inv.Rows[1][15].Text, "Kleinunternehmer (§ 19 UStG)");
  EXPECT_EQ(inv.Rows[2][1].Text, "Anzahlungsrechnung");
  EXPECT_DOUBLE_EQ(inv.Rows[2][13].Number, 100);  // no receivable kept: its stated amounts
  // Kept by the ledger: the open invoice stands at its kept figure (a credit
  // note of 40 made of it); the credit note at what it states.
  w.f.db.exec("UPDATE `documents` SET `open_amount` = CASE `document_number` WHEN 'R-4' THEN 60 ELSE -5 END WHERE "
              "`document_number` IN ('R-4', 'G-1')");
  // R-4 now shows 60 instead of its stated 100. The -5 written for G-1 differs from its -119 on
  // purpose: it would show up if the ledger figure were used for credit notes too.
  inv = le::exportInvoices(w.f.db, {});
  EXPECT_DOUBLE_EQ(inv.Rows[2][13].Number, 60);
  EXPECT_DOUBLE_EQ(inv.Rows[0][13].Number, -119);

  // Gross 100 and paid 40 are the same for each call, so a difference in the open amount can only
  // come from the status: 60 for booked, 0 for paid.
  auto eingang = [&](const char* nr, const char* status, int quittung) {
    w.f.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`total_gross`, `paid_amount`, `status`, `is_receipt`, `source_format`) VALUES (?, 'Lieferant', ?, "
                "'2025-04-01', 100, 40, ?, ?, 'manual')",
                {w.a, nr, status, quittung});
  };
  eingang("E-1", "booked", 0);
  eingang("E-2", "paid", 1);
  auto ein = le::exportIncoming(w.f.db, {});
  ASSERT_EQ(ein.Rows.size(), 2u);
  EXPECT_DOUBLE_EQ(ein.Rows[0][11].Number, 60);
  EXPECT_DOUBLE_EQ(ein.Rows[1][11].Number, 0);
  EXPECT_EQ(ein.Rows[1][15].Text, "Quittung/Kassenbon");
  // An invoice whose file named no date is listed with an empty date cell.
  w.f.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`total_gross`, `status`, `source_format`) VALUES (?, 'Lieferant', 'E-0', NULL, 50, 'new', 'xrechnung_ubl')",
              {w.a});
  ein = le::exportIncoming(w.f.db, {});
  // The row without a date sorts ahead of the dated ones, which makes E-0 row 0 and moves E-1 to
  // row 1.
  ASSERT_EQ(ein.Rows.size(), 3u);
  EXPECT_EQ(ein.Rows[0][0].Text, "E-0");
  EXPECT_EQ(ein.Rows[0][4].Text, "");
  EXPECT_EQ(ein.Rows[1][4].Text.empty(), false);
}

// The captions of the import layout, as the data import expects them.
const char* const kKundenKopf =
    "Kundennr.|Firma|Nachname|Vorname|E-Mail|Rechnungs-E-Mail|Telefon|Straße|PLZ|Ort|Land|USt-IdNr.|Aktiv|"
    "Lieferfirma|Liefer-Nachname|Liefer-Vorname|Lieferstraße|Liefer-PLZ|Liefer-Ort|Lieferland|Anrede|Titel|Mobil|"
    "Steuernummer|Leitweg-ID|§13b Bauleistungen|Debitorennr.|Kundengruppe|Preisliste|Zahlungsziel (Tage)|Skonto-Tage|"
    "Skonto %|Kreditlimit|Währung|Sprache|Gesperrt|Notizen|IBAN|BIC|Kontoinhaber|Mandatsreferenz|Mandatsdatum|"
    "SEPA-Betrieb|Artikelpreise|Stundensätze|Anfahrtskosten|Adresszusatz|Liefer-Adresszusatz|Fax|Website|"
    "Pauschalrabatt %|Umsatzsteuer|E-Rechnungsadresse|E-Rechnungsadresse Schema|Versandformat Rechnung|"
    "Versandformat Angebot|Versandformat Lieferschein|Widerspricht Newslettern|EPC-QR-Code drucken|Artikelrabatte|"
    "Kategorierabatte|Liefer-Bezeichnung|Ansprechpartner|Weitere Lieferanschriften";
// The tests read cells by position in this list, counted from 0: 8 is Straße, 11 Typ, 22 §13b
// Steuerschuldner and 30 Kontaktweg. A caption put in the middle moves those after it.
const char* const kKontaktKopf =
    "Kontaktnr.|Anrede|Vorname|Nachname|Firma|Position|E-Mail|Telefon|Straße|PLZ|Ort|Typ|Kreditorennr.|Titel|Mobil|"
    "Land|USt-IdNr.|Steuernummer|Bank|Kontoinhaber|IBAN|BIC|§13b Steuerschuldner|Notizen|Region|Handelsname|"
    "Registernummer|Kennung (GLN)|E-Rechnungsadresse|E-Rechnungsadresse Schema|Kontaktweg";

// Joins the captions with | so that a whole heading is compared as one string and a swapped or
// renamed caption shows at once.
std::string verbunden(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

// Takes the database as an argument so that two tests can run the same checks on different
// servers. It builds one customer with a company and one who is a person, fills the tables behind
// the packed columns, and then reads cells by their position in kKundenKopf.
void kundenexportPruefen(const db::DB& db) {
  const int64_t a = neuerBetrieb(db, "A GmbH"), b = neuerBetrieb(db, "B GmbH");
  EXPECT_EQ(verbunden(le::CustomerExportHeaders), kKundenKopf);
  EXPECT_EQ(le::CustomerExportHeaders.size(), 64u);
  EXPECT_EQ(verbunden(le::ContactExportHeaders), kKontaktKopf);
  EXPECT_EQ(le::ContactExportHeaders.size(), 31u);

  const int64_t k1 = neuerKunde(db, "K-1", "Berger Bau");
  const int64_t k2 = neuerKunde(db, "K-2", "", "Jana", "Kurz");
  // nicht-mehr is not a format the export knows a label for; column 54 is expected to pass it on
  // as stored.
  db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1, `invoice_format` = 'nicht-mehr' WHERE `id` = ?", {k2});
  auto a1 = neuerArtikel(db, "A-1"), b2 = neuerArtikel(db, "B-2");
  // Inserted out of order: the cell lists them by SKU.
  db.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`, `note`) VALUES "
              "(?, ?, 3, NULL), (?, ?, 12.5, 'Sonderpreis (Vertrag)')",
              {k1, b2.id, k1, a1.id});
  // The name contains | and =, the signs that part entries and values in a packed cell. Both must
  // come out as spaces, "Meister Stunde 1", and the default rate gets a * at its end.
  db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`, "
              "`sort_order`) VALUES (?, 'Meister|Stunde=1', 65, 1, 1)",
              {k1});
  // One cost with an end and one without: the open one is expected to read "ab 01.07.2026" with no
  // "bis" after it.
  db.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`, `valid_to`, `note`) "
              "VALUES (?, 25, '2026-01-01', '2026-06-30', 'Pauschale'), (?, 30, '2026-07-01', NULL, NULL)",
              {k1, k1});
  // A rate of a period, with its note; the objection, the payment code and
  // the discounts a user set on the customer form.
  db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `sort_order`, `valid_from`, "
          "`valid_to`, `note`) VALUES (?, 'Geselle', 55, 0, '2026-02-01', '2026-12-31', 'Tarif (neu)')",
          {k1});
  db.exec("UPDATE `customers` SET `newsletter_optout` = 1, `epc_qr_disabled` = 1 WHERE `id` = ?", {k1});
  const int64_t material =
      db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Material', 'material')").lastInsertId;
  db.exec("INSERT INTO `customer_discounts` (`customer_id`, `product_id`, `discount_pct`, `note`) VALUES (?, ?, 5, "
          "'Treue')",
          {k1, a1.id});
  db.exec("INSERT INTO `customer_discounts` (`customer_id`, `category_id`, `discount_pct`) VALUES (?, ?, 7.5)",
          {k1, material});
  // The street of the first address is empty and only the house number is set. The cell must read
  // "5" without a leading space, and the billing address added after it must not take its place.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, "
              "`zip_code`, `city`) VALUES (?, 'both', '', '5', '10115', 'Berlin'), (?, 'billing', 'Spät', '9', '1', "
              "'X')",
              {k1, k1});
  // k2: two shipping addresses, the later one the default.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `is_default`) VALUES (?, "
          "'shipping', 'Alte Gasse', 0), (?, 'shipping', 'Neue Gasse', 1)",
          {k2, k2});
  // k1: a revoked and a later active mandate of business b; k2: one of a.
  db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `status`, `sign_date`) VALUES (?, ?, 'M-1', 'DE02120300000000202051', 'B', 'revoked', "
              "'2025-01-01'), (?, ?, 'M-2', 'DE02120300000000202052', 'B', 'active', '2025-02-01'), "
              "(?, ?, 'M-3', 'DE02120300000000202053', 'J', 'active', '2025-03-01')",
              {k1, b, k1, b, k2, a});

  // An empty filter, so mandates of both businesses may appear. The two rows are K-1 and K-2.
  auto d = le::exportCustomers(db, {});
  ASSERT_EQ(d.Rows.size(), 2u);
  const auto& z1 = d.Rows[0];
  ASSERT_EQ(z1.size(), 64u);
  EXPECT_EQ(z1[7].Text, "5");
  EXPECT_EQ(z1[9].Text, "Berlin");
  // Of the two mandates of business b the active M-2 is shown, not the revoked M-1; columns 41 and
  // 42 belong to the same mandate.
  EXPECT_EQ(z1[40].Text, "M-2");
  EXPECT_EQ(z1[41].Art, "datum");
  EXPECT_EQ(z1[42].Text, "B GmbH");
  // Prices carry a decimal comma and two places. The parentheses inside the note have become
  // spaces, which explains the double blank and the one before the closing sign.
  EXPECT_EQ(z1[43].Text, "A-1=12,50 (Sonderpreis  Vertrag ) | B-2=3,00");
  // Geselle was added after Meister but has sort_order 0 against 1, so it comes first.
  EXPECT_EQ(z1[44].Text, "Geselle=55,00 ab 01.02.2026 bis 31.12.2026 (Tarif  neu ) | Meister Stunde 1=65,00*");
  EXPECT_EQ(z1[57].Text, "Ja");
  // The table stores that the code is switched off, the column asks whether to print it, so a
  // stored 1 reads as Nein.
  EXPECT_EQ(z1[58].Text, "Nein");
  EXPECT_EQ(z1[59].Text, "A-1=5,00 (Treue)");
  EXPECT_EQ(z1[60].Text, "Material=7,50");
  EXPECT_EQ(z1[45].Text, "25,00 ab 01.01.2026 bis 30.06.2026 (Pauschale) | 30,00 ab 01.07.2026");
  EXPECT_EQ(z1[51].Text, "Regelbesteuerung (Inland)");
  const auto& z2 = d.Rows[1];
  EXPECT_EQ(z2[1].Text, "");
  EXPECT_EQ(z2[43].Text, "");
  // The mark reverse_charge_13b set above decides the wording here, while K-1 without it gets the
  // long form of the standard scheme.
  EXPECT_EQ(z2[51].Text, "§ 13b UStG – Leistungsempfänger im Inland schuldet die Steuer");
  EXPECT_EQ(z2[54].Text, "nicht-mehr");
  EXPECT_EQ(z2[29].Art, "ganz");
  // The default address wins although the other one was added first.
  EXPECT_EQ(z2[16].Text, "Neue Gasse");
  // An address of type both fills the billing columns and is not repeated as a delivery address.
  EXPECT_EQ(z1[16].Text, "");

  // A user of business a sees the mandate of a, never that of b; the
  // captions and columns stay.
  le::ExportFilter nurA;
  nurA.Restricted = true;
  nurA.AllowedBetriebIDs = {a};
  auto eigen = le::exportCustomers(db, nurA);
  ASSERT_EQ(eigen.Rows.size(), 2u);
  EXPECT_EQ(eigen.Headers, d.Headers);
  // The mandates of K-1 belong to business b, so IBAN, reference, business and the date below are
  // blank. The customer himself stays in the list, because the restriction touches the mandate
  // cells and not the rows.
  for (size_t c : {37, 40, 42}) EXPECT_EQ(eigen.Rows[0][c].Text, "") << c;
  EXPECT_EQ(eigen.Rows[0][41].Text, "");
  EXPECT_EQ(eigen.Rows[1][40].Text, "M-3");

  // Read back through our ODS reader: the rows as written.
  auto zeilen = odswriter::ReadODS(le::WriteExportXLSX(d));
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_EQ(zeilen[0], le::CustomerExportHeaders);
  EXPECT_EQ(zeilen[1][43], z1[43].Text);
  EXPECT_EQ(zeilen[1][45], z1[45].Text);
  EXPECT_EQ(zeilen[2][0], "K-2");
}

// Two businesses each keep an account 4999 (and B its bank 1210): a chart
// export of one business, or of a user restricted to it, lists its own and
// the shared accounts under its names, never the other's.
void kontenplanJeBetrieb(const db::DB& db) {
  const int64_t a = neuerBetrieb(db, "A GmbH"), b = neuerBetrieb(db, "B GmbH");
  // Adds an account kept by the given businesses; an empty list makes it a shared one.
  auto konto = [&](const std::string& nr, const std::string& name, std::vector<int64_t> betriebe) {
    finance::AccountInput in;
    in.AccountNumber = nr;
    in.Name = name;
    in.AccountType = "expense";
    return finance::AccountRepository(db).Create(in, betriebe);
  };
  konto("4930", "Bürobedarf", {});
  konto("4999", "Eigen A", {a});
  konto("4999", "Eigen B", {b});
  konto("1210", "Bank B", {b});
  // Goes through BuildExport, so the key "accounts" is checked along with the list. Arguments are
  // the chosen business, whether the user is restricted, and the businesses he may see.
  auto liste = [&](int64_t betrieb, bool beschraenkt, std::vector<int64_t> erlaubt) {
    le::ExportFilter f;
    f.BetriebID = betrieb;
    f.Restricted = beschraenkt;
    f.AllowedBetriebIDs = std::move(erlaubt);
    std::vector<std::string> out;
    // Other accounts in the chart are skipped, so the comparison does not depend on what else the
    // database holds.
    for (const auto& r : le::BuildExport(db, "accounts", f).Rows)
      if (r[0].Text == "4930" || r[0].Text == "4999" || r[0].Text == "1210") out.push_back(r[0].Text + " " + r[1].Text);
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(liste(a, false, {}), (L{"4930 Bürobedarf", "4999 Eigen A"}));
  EXPECT_EQ(liste(0, true, {a}), (L{"4930 Bürobedarf", "4999 Eigen A"}));
  // Both businesses are allowed but only b is chosen, so the account 4999 of a stays out.
  EXPECT_EQ(liste(b, true, {a, b}), (L{"1210 Bank B", "4930 Bürobedarf", "4999 Eigen B"}));
  // A business outside the user's list shows him the shared accounts only.
  EXPECT_EQ(liste(b, true, {a}), (L{"4930 Bürobedarf"}));
  // The whole installation: every account.
  EXPECT_EQ(liste(0, false, {}), (L{"1210 Bank B", "4930 Bürobedarf", "4999 Eigen A", "4999 Eigen B"}));
}

TEST(Listenexport, KontenplanJeBetrieb) {
  Frisch f;
  kontenplanJeBetrieb(f.db);
}

// The same checks on MariaDB, since the filter is SQL text that has to work on this server as
// well.
TEST(Listenexport, KontenplanJeBetriebMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  kontenplanJeBetrieb(m.db);
}

TEST(Kundenexport, GepackteSpaltenMandateUndKopf) {
  Frisch f;
  kundenexportPruefen(f.db);
}

// Runs the packed columns, the address choice and the mandate rules on MariaDB through the same
// function.
TEST(Kundenexport, GepackteSpaltenMandateUndKopfMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  kundenexportPruefen(m.db);
}

// The second contact is inactive and must be missing. The first has a street and a house number in
// separate columns, which the list joins into one cell.
TEST(Kontaktexport, JedeSpalteNurAktive) {
  Frisch f;
  f.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `contact_type`, `street`, "
            "`house_number`, `reverse_charge_13b`, `is_active`) VALUES ('K-1', 'Anna', 'Albers', 'supplier', "
            "'Weg', '3', 1, 1), ('K-2', 'Bernd', 'Albers', 'person', '', '', 0, 0)");
  auto d = le::exportContacts(f.db);
  ASSERT_EQ(d.Rows.size(), 1u);
  ASSERT_EQ(d.Rows[0].size(), le::ContactExportHeaders.size());
  EXPECT_EQ(d.Rows[0][8].Text, "Weg 3");
  EXPECT_EQ(d.Rows[0][11].Text, "Lieferant");
  EXPECT_EQ(d.Rows[0][22].Text, "Ja");
  EXPECT_EQ(d.Rows[0][30].Text, "E-Mail");  // the way of contact by its label
  EXPECT_EQ(odswriter::ReadODS(le::WriteExportXLSX(d))[1][0], "K-1");
}

}  // namespace
