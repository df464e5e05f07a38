// The return's reading of the receipts' tax postings, case by case, each
// in a month of its own: the sign is the side of the tax account (a credit
// note's self-assessment takes back KZ 84/85, 89 and the deduction), the
// case is the one the posting carries (an older posting without one: its
// invoice's, the corrected invoice's, the acquisition accounts'), a
// reversal counts on its own day, a posting marked cancelled not at all.
#include <gtest/gtest.h>

#include <cmath>

#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"
#include "vat/vat_testbasis.h"

namespace kh::vat {
namespace {

using namespace testbasis;

int64_t ct(double x) { return std::llround(x * 100); }

// The accounts of the self-assessments, with their kind as the charts give it.
void umkehrKonten(const db::DB& db) {
  konto(db, 40, "1574", "Vorsteuer ig. Erwerb 19 %", "asset", "input_vat");
  konto(db, 41, "1774", "Umsatzsteuer ig. Erwerb 19 %", "liability", "vat");
  konto(db, 42, "1577", "Vorsteuer § 13b 19 %", "asset", "input_vat");
  konto(db, 43, "1787", "Umsatzsteuer § 13b 19 %", "liability", "vat");
  konto(db, 44, "3100", "Fremdleistungen", "expense", "fremdleistung");
  db.exec("UPDATE `chart_of_accounts` SET `account_kind` = 'eu_acquisition' WHERE `id` IN (40, 41)");
  db.exec("UPDATE `chart_of_accounts` SET `account_kind` = 'reverse_charge' WHERE `id` IN (42, 43)");
}

struct Erwartet {
  double kz66 = 0, kz61 = 0, kz67 = 0, kz89n = 0, kz89 = 0, kz46n = 0, kz47 = 0, kz84n = 0, kz85 = 0;
};

struct Fall {
  std::string name;
  int monat;
  std::vector<Buchung> buchungen;  // dated in the case's month ("" takes its 10th)
  Erwartet soll;
};

void lesen(const db::DB& db) {
  pruefung::Install(db);
  stammdaten(db);
  umkehrKonten(db);
  // Incoming invoices the postings belong to: a § 13b service at home and
  // its credit note, an acquisition and its credit note (which carries no
  // mode of its own), a § 13b service of an EU supplier.
  eingang(db, {.id = 1, .nummer = "RC-1", .datum = "2026-01-10", .net = 1000, .gross = 1000, .rcMode = "rc13b_inland"});
  eingang(db, {.id = 2, .nummer = "RC-1-G", .datum = "2026-02-10", .net = -1000, .gross = -1000,
               .rcMode = "rc13b_inland"});
  eingang(db, {.id = 3, .nummer = "EU-1", .datum = "2026-03-10", .net = 1000, .gross = 1000,
               .rcMode = "eu_acquisition"});
  eingang(db, {.id = 4, .nummer = "EU-1-G", .datum = "2026-04-10", .net = -1000, .gross = -1000});
  db.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = 3 WHERE `id` = 4");
  eingang(db, {.id = 5, .nummer = "EU-2-G", .datum = "2026-05-10", .net = -500, .gross = -500});
  eingang(db, {.id = 6, .nummer = "B13-1", .datum = "2026-06-10", .net = 500, .gross = 500,
               .rcMode = "reverse_charge_13b"});
  eingang(db, {.id = 7, .nummer = "ER-7", .datum = "2026-07-10", .net = 100, .tax = 19, .gross = 119});
  beleg(db, {.id = 20, .typ = "self_billing", .nummer = "A20", .datum = "2026-10-10", .subtotal = 200, .total = 200,
             .kontakt = 1});

  const std::vector<Fall> faelle = {
      {"§ 13b im Inland", 1,
       {{.id = 101, .soll = 42, .haben = 43, .amount = 190, .net = 1000, .vat = 190, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 1, .fall = "rc13b_inland"}},
       {.kz67 = 190, .kz84n = 1000, .kz85 = 190}},
      {"Gutschrift zu § 13b: mit dem Vorzeichen der Berichtigung", 2,
       {{.id = 102, .soll = 43, .haben = 42, .amount = 190, .net = 1000, .vat = 190, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 2, .fall = "rc13b_inland"}},
       {.kz67 = -190, .kz84n = -1000, .kz85 = -190}},
      {"Gutschrift zu einem innergemeinschaftlichen Erwerb auf 1574/1774", 4,
       {{.id = 104, .soll = 41, .haben = 40, .amount = 190, .net = 1000, .vat = 190, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 4, .fall = "eu_acquisition"}},
       {.kz61 = -190, .kz89n = -1000, .kz89 = -190}},
      // Written before postings carried their case: the credit note names
      // none, the invoice it corrects does.
      {"ältere Buchung der Gutschrift: der Fall der berichtigten Rechnung", 4,
       {{.id = 114, .soll = 41, .haben = 40, .amount = 19, .net = 100, .vat = 19, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 4}},
       {.kz61 = -19, .kz89n = -100, .kz89 = -19}},
      {"ältere Buchung ohne Fall und Bezug: die Erwerbskonten", 5,
       {{.id = 105, .soll = 41, .haben = 40, .amount = 95, .net = 500, .vat = 95, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 5}},
       {.kz61 = -95, .kz89n = -500, .kz89 = -95}},
      {"§ 13b eines Lieferanten im übrigen Gemeinschaftsgebiet", 6,
       {{.id = 106, .soll = 42, .haben = 43, .amount = 95, .net = 500, .vat = 95, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 6, .fall = "reverse_charge_13b"}},
       {.kz67 = 95, .kz46n = 500, .kz47 = 95}},
      // A small business owes the tax and books it as a cost.
      {"Selbstveranlagung ohne Abzug", 6,
       {{.id = 116, .soll = 44, .haben = 43, .amount = 19, .net = 100, .vat = 19, .rate = 19,
         .quelle = "incoming_invoice_reverse_charge", .quelleID = 6, .fall = "reverse_charge_13b"}},
       {.kz46n = 100, .kz47 = 19}},
      {"Vorsteuer, Erstattung und Skonto-Berichtigung", 7,
       {{.id = 107, .soll = 6, .haben = 18, .amount = 19, .vat = 19, .rate = 19,
         .quelle = "incoming_invoice_input_vat", .quelleID = 7, .vatZeile = 1},
        {.id = 117, .soll = 1, .haben = 6, .amount = 3.80, .vat = 3.80, .rate = 19,
         .quelle = "incoming_invoice_input_vat", .quelleID = 7, .vatZeile = 1},
        {.id = 127, .soll = 18, .haben = 6, .amount = 0.38, .vat = 0.38, .quelle = "incoming_invoice_skonto_vat",
         .quelleID = 7}},
       {.kz66 = 14.82}},
      // Reversed a month later: August keeps the deduction, September takes it back.
      {"Storno im Folgemonat (gebucht)", 8,
       {{.id = 108, .soll = 6, .haben = 18, .amount = 57, .vat = 57, .rate = 19,
         .quelle = "incoming_invoice_input_vat", .quelleID = 7, .vatZeile = 1, .cancelID = 109}},
       {.kz66 = 57}},
      {"Storno im Folgemonat (storniert)", 9,
       {{.id = 109, .soll = 18, .haben = 6, .amount = 57, .vat = 57, .rate = 19, .quelle = "booking_storno",
         .quelleID = 108, .vatZeile = 1, .storno = 1}},
       {.kz66 = -57}},
      {"als aufgehoben markiert: zählt nicht", 9,
       {{.id = 119, .soll = 6, .haben = 18, .amount = 10, .vat = 10, .rate = 19,
         .quelle = "incoming_invoice_input_vat", .quelleID = 7, .vatZeile = 1, .cancelled = 1}},
       {}},
      // The posting's case wins over the partner's country (Germany here).
      {"Abrechnungsgutschrift mit dem Fall der Buchung", 10,
       {{.id = 110, .soll = 42, .haben = 43, .amount = 38, .net = 200, .vat = 38, .rate = 19,
         .quelle = "self_billing_reverse_charge", .quelleID = 20, .fall = "reverse_charge_13b"}},
       {.kz67 = 38, .kz46n = 200, .kz47 = 38}},
      {"ältere Abrechnungsgutschrift: nach dem Land des Partners", 11,
       {{.id = 111, .soll = 42, .haben = 43, .amount = 38, .net = 200, .vat = 38, .rate = 19,
         .quelle = "self_billing_reverse_charge", .quelleID = 20}},
       {.kz67 = 38, .kz84n = 200, .kz85 = 38}},
  };
  // The months' expected figures: the cases of a month together.
  std::map<int, Erwartet> monate;
  for (const auto& f : faelle) {
    for (Buchung b : f.buchungen) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "2026-%02d-%02d", f.monat, 10 + int(b.id % 10));
      if (b.datum.empty()) b.datum = tag;
      buchung(db, b);
    }
    Erwartet& m = monate[f.monat];
    m.kz66 += f.soll.kz66;
    m.kz61 += f.soll.kz61;
    m.kz67 += f.soll.kz67;
    m.kz89n += f.soll.kz89n;
    m.kz89 += f.soll.kz89;
    m.kz46n += f.soll.kz46n;
    m.kz47 += f.soll.kz47;
    m.kz84n += f.soll.kz84n;
    m.kz85 += f.soll.kz85;
  }
  Repository repo(db);
  for (const auto& [monat, e] : monate) {
    char von[16], bis[16];
    std::snprintf(von, sizeof von, "2026-%02d-01", monat);
    std::snprintf(bis, sizeof bis, "2026-%02d-28", monat);
    std::string faelleDesMonats;
    for (const auto& f : faelle)
      if (f.monat == monat) faelleDesMonats += f.name + "; ";
    SCOPED_TRACE(faelleDesMonats);
    for (const char* art : {"soll", "ist"}) {
      SCOPED_TRACE(art);
      const Result r = repo.Calculate(1, von, bis, art);
      EXPECT_EQ(ct(r.InputTaxInvoices), ct(e.kz66)) << "KZ 66";
      EXPECT_EQ(ct(r.InputTaxIntraEu), ct(e.kz61)) << "KZ 61";
      EXPECT_EQ(ct(r.InputTax13b), ct(e.kz67)) << "KZ 67";
      EXPECT_EQ(ct(r.IntraEuAcquisitionNet), ct(e.kz89n)) << "KZ 89";
      EXPECT_EQ(ct(r.IntraEuAcquisitionTax), ct(e.kz89)) << "KZ 89 Steuer";
      EXPECT_EQ(ct(r.ReverseCharge13bNet), ct(e.kz46n)) << "KZ 46";
      EXPECT_EQ(ct(r.ReverseCharge13bTax), ct(e.kz47)) << "KZ 47";
      EXPECT_EQ(ct(r.ReverseCharge13bInlandNet), ct(e.kz84n)) << "KZ 84";
      EXPECT_EQ(ct(r.ReverseCharge13bInlandTax), ct(e.kz85)) << "KZ 85";
      EXPECT_EQ(ct(r.InputTax), ct(e.kz66 + e.kz61 + e.kz67));
      // What is owed and deducted at once leaves the payable as it is.
      EXPECT_EQ(ct(r.Payable), ct(e.kz89 + e.kz47 + e.kz85 - e.kz66 - e.kz61 - e.kz67));
    }
  }
  // The plain record names each posting's fields.
  const auto april = repo.VorsteuerBuchungen(1, "2026-04-01", "2026-04-30");
  ASSERT_EQ(april.size(), 2u);
  EXPECT_EQ(april[0].BelegNr, "EU-1-G");
  EXPECT_EQ(april[0].Fall, "eu_acquisition");
  EXPECT_EQ(april[0].SteuerKennzahl(), "89");
  EXPECT_EQ(april[0].AbzugKennzahl(), "61");
  const auto sept = repo.VorsteuerBuchungen(1, "2026-09-01", "2026-09-30");
  ASSERT_EQ(sept.size(), 1u);
  EXPECT_TRUE(sept[0].Storno);
  EXPECT_EQ(sept[0].SourceType, "incoming_invoice_input_vat");
  EXPECT_EQ(sept[0].OriginalDate, "2026-08-18");
  EXPECT_EQ(sept[0].BelegID, 7);
  EXPECT_EQ(sept[0].AbzugKennzahl(), "66");
  // The detail rows name the reversal by its day.
  const auto zeilen = repo.IncomingRowsForTaxation(1, "2026-09-01", "2026-09-30", "soll");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].Basis, "Stornierung (2026-09-19)");
  EXPECT_EQ(ct(zeilen[0].Tax), -5700);

  // The check against the journal finds every month as the ledger, until a
  // posting on an input-VAT account comes that the return reads otherwise:
  // a transfer out of it, no tax of a document.
  size_t anzahl = 1;
  for (const auto& a : VorsteuerGegenJournal(db, 10, &anzahl)) ADD_FAILURE() << a.Text();
  EXPECT_EQ(anzahl, 0u);
  buchung(db, {.id = 120, .datum = "2026-12-15", .soll = 15, .haben = 6, .amount = 25, .quelle = "manual"});
  const auto abw = VorsteuerGegenJournal(db, 10, &anzahl);
  ASSERT_EQ(anzahl, 1u);
  EXPECT_EQ(abw[0].Text(), "Betrieb 1, 2026-12: KZ 66/61/67 (Vorsteuer) in der Voranmeldung 0,00 €, im Journal "
                           "-25,00 € (Buchung B120: Voranmeldung 0,00 €, Journal -25,00 €)");
  const auto mitSteuer = VorsteuerMonate(db);
  ASSERT_EQ(mitSteuer.size(), 1u);
  EXPECT_EQ(mitSteuer[0].second.size(), 11u);  // every month but March
}

TEST(VorsteuerBuchungen, SQLite) {
  testutil::SQLiteScratch s;
  lesen(s.db);
}
TEST(VorsteuerBuchungen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vstb", testutil::kUtf8mb4Unicode);
  lesen(scratch.db);
}

}  // namespace
}  // namespace kh::vat
