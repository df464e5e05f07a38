// One ordinary quarter of a business (sales at 19 % and 7 %, an intra-EU
// supply, a § 13b purchase, cash discounts on both sides, a credit note and
// a machine bought through an incoming invoice), its advance VAT return
// under both taxation types and its EÜR and BWA, figures stated by hand;
// the filed-return history; the shipped rate roles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "finance/ledger.h"
#include "money/money.h"
#include "pruefung/pruefung.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"
#include "vat/vat_testbasis.h"

namespace kh::vat {
namespace {

using namespace testbasis;

#define EXPECT_CENT(a, b) EXPECT_NEAR((a), (b), 0.0001)

double r2(double x) { return money::Round2(x); }

constexpr const char* kVon = "2026-04-01";
constexpr const char* kBis = "2026-06-30";

// How the machine of May enters the books.
enum class Anschaffung { Eingangsrechnung, Anlagenformular };

void quartal(const db::DB& db, Anschaffung art) {
  pruefung::Install(db);
  stammdaten(db);
  konto(db, 30, "0210", "Maschinen", "asset", "fixed_equipment");
  konto(db, 31, "3100", "Fremdleistungen", "expense", "fremdleistung");

  // 19 %, paid with 2 % cash discount.
  beleg(db, {.id = 1, .nummer = "R-101", .datum = "2026-04-02", .kunde = 1, .subtotal = 2000, .tax = 380,
             .total = 2380, .paid = 2380, .status = "paid"});
  position(db, {.doc = 1, .rate = 19, .net = 2000, .tax = 380, .gross = 2380});
  zahlung(db, 1, 1, "2026-04-12", 2332.40);
  zahlung(db, 2, 1, "2026-04-12", 47.60, "skonto");
  buchung(db, {.id = 1, .datum = "2026-04-12", .soll = 3, .haben = 1, .amount = 47.60, .net = 40, .vat = 7.60,
               .rate = 19, .quelle = "invoice_skonto", .quelleID = 2, .referenz = "R-101"});
  // 7 %.
  beleg(db, {.id = 2, .nummer = "R-102", .datum = "2026-05-05", .kunde = 1, .subtotal = 500, .tax = 35,
             .total = 535, .paid = 535, .status = "paid"});
  position(db, {.doc = 2, .rate = 7, .net = 500, .tax = 35, .gross = 535});
  zahlung(db, 3, 2, "2026-05-15", 535);
  // Intra-Community supply.
  beleg(db, {.id = 3, .nummer = "R-103", .datum = "2026-05-20", .scheme = "intra_eu", .kunde = 2,
             .subtotal = 1500, .total = 1500, .paid = 1500, .status = "paid",
             .snapshot = R"({"vat_id": "ATU12345678"})"});
  position(db, {.doc = 3, .rate = 0, .kat = "K", .net = 1500, .gross = 1500});
  zahlung(db, 4, 3, "2026-06-01", 1500);
  // Credit note, refunded.
  beleg(db, {.id = 4, .typ = "credit_note", .nummer = "G-104", .datum = "2026-06-10", .kunde = 1, .subtotal = -200,
             .tax = -38, .total = -238, .paid = 238, .status = "paid"});
  position(db, {.doc = 4, .rate = 19, .net = -200, .tax = -38, .gross = -238});
  zahlung(db, 5, 4, "2026-06-15", 238);
  // Invoice of June, paid in July.
  beleg(db, {.id = 5, .nummer = "R-105", .datum = "2026-06-25", .kunde = 1, .subtotal = 1000, .tax = 190,
             .total = 1190, .paid = 1190, .status = "paid"});
  position(db, {.doc = 5, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
  zahlung(db, 6, 5, "2026-07-05", 1190);

  // Goods, paid with 2 % supplier discount (input tax corrected by 1.14).
  eingang(db, {.id = 1, .nummer = "L-201", .datum = "2026-04-05", .status = "paid", .net = 300, .tax = 57,
               .gross = 357});
  steuerzeile(db, 1, 19, 300, 57);
  buchung(db, {.id = 10, .datum = "2026-04-05", .soll = 7, .haben = 18, .amount = 300, .net = 300,
               .quelle = "incoming_invoice_expense", .quelleID = 1});
  buchung(db, {.id = 20, .datum = "2026-04-05", .soll = 6, .haben = 18, .amount = 57, .vat = 57, .rate = 19,
               .quelle = "incoming_invoice_input_vat", .quelleID = 1, .vatZeile = 1});
  buchung(db, {.id = 11, .datum = "2026-04-15", .soll = 18, .haben = 1, .amount = 349.86,
               .quelle = "incoming_invoice_payment", .quelleID = 1});
  buchung(db, {.id = 12, .datum = "2026-04-15", .soll = 18, .haben = 6, .amount = 1.14, .vat = 1.14,
               .quelle = "incoming_invoice_skonto_vat", .quelleID = 1});
  // The machine: 3,000.00 + 570.00, paid in May.
  if (art == Anschaffung::Eingangsrechnung) {
    eingang(db, {.id = 2, .nummer = "L-202", .datum = "2026-05-10", .status = "paid", .net = 3000, .tax = 570,
                 .gross = 3570});
    steuerzeile(db, 2, 19, 3000, 570);
    buchung(db, {.id = 13, .datum = "2026-05-10", .soll = 30, .haben = 18, .amount = 3000, .net = 3000,
                 .quelle = "incoming_invoice_expense", .quelleID = 2});
    buchung(db, {.id = 21, .datum = "2026-05-10", .soll = 6, .haben = 18, .amount = 570, .vat = 570, .rate = 19,
                 .quelle = "incoming_invoice_input_vat", .quelleID = 2, .vatZeile = 1});
    buchung(db, {.id = 14, .datum = "2026-05-20", .soll = 18, .haben = 1, .amount = 3570,
                 .quelle = "incoming_invoice_payment", .quelleID = 2});
  } else {
    buchung(db, {.id = 13, .datum = "2026-05-10", .soll = 30, .haben = 1, .amount = 3000, .net = 3000,
                 .quelle = "asset_acquisition", .quelleID = 1});
    buchung(db, {.id = 14, .datum = "2026-05-20", .soll = 6, .haben = 1, .amount = 570, .net = 3000, .vat = 570,
                 .rate = 19, .quelle = "manual"});
  }
  // § 13b service of an EU supplier, paid in June.
  eingang(db, {.id = 3, .nummer = "L-203", .datum = "2026-06-03", .status = "paid", .net = 1000, .gross = 1000,
               .rcMode = "reverse_charge_13b"});
  buchung(db, {.id = 15, .datum = "2026-06-03", .soll = 31, .haben = 18, .amount = 1000, .net = 1000,
               .quelle = "incoming_invoice_expense", .quelleID = 3});
  buchung(db, {.id = 16, .datum = "2026-06-03", .soll = 6, .haben = 5, .amount = 190, .net = 1000, .vat = 190,
               .rate = 19, .quelle = "incoming_invoice_reverse_charge", .quelleID = 3});
  buchung(db, {.id = 17, .datum = "2026-06-10", .soll = 18, .haben = 1, .amount = 1000,
               .quelle = "incoming_invoice_payment", .quelleID = 3});
  // Telephone bill of June, paid in July.
  eingang(db, {.id = 4, .nummer = "L-204", .datum = "2026-06-20", .status = "paid", .net = 100, .tax = 19,
               .gross = 119});
  steuerzeile(db, 4, 19, 100, 19);
  buchung(db, {.id = 18, .datum = "2026-06-20", .soll = 8, .haben = 18, .amount = 100, .net = 100,
               .quelle = "incoming_invoice_expense", .quelleID = 4});
  buchung(db, {.id = 22, .datum = "2026-06-20", .soll = 6, .haben = 18, .amount = 19, .vat = 19, .rate = 19,
               .quelle = "incoming_invoice_input_vat", .quelleID = 4, .vatZeile = 1});
  buchung(db, {.id = 19, .datum = "2026-07-03", .soll = 18, .haben = 1, .amount = 119,
               .quelle = "incoming_invoice_payment", .quelleID = 4});

  // The machine (5 years from May: 50.00 a month) and a work bench of
  // January (3 years: 27.7775 a month).
  db.exec("INSERT INTO `assets` (`id`, `inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
          "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `betrieb_id`, "
          "`status`) VALUES (1, 'INV-1', 'Fräse', '2026-05-10', 3000, 5, 'linear', 0, 3000, 1, 'active'), "
          "(2, 'INV-2', 'Werkbank', '2026-01-15', 1000, 3, 'linear', 0, 1000, 1, 'active')");
}

double zeileMitKennzahl(const EuerResult& e, const std::string& kz) {
  double s = 0;
  for (const auto& l : e.Expenses)
    if (l.Kennzahl == kz) s += l.Amount;
  return s;
}

void quartalsZahlen(const db::DB& db) {
  quartal(db, Anschaffung::Eingangsrechnung);
  Repository repo(db);

  // Under actual taxation the June invoice falls into July; input tax
  // follows the invoice date under both unless "zahlung" is chosen, which
  // moves the telephone bill's 19.00 to July.
  struct fall {
    const char* name;
    const char* art;
    const char* basis;  // vat_input_tax_basis, "" for none
    double kz81Net, kz81Tax, kz66, kz83;
  };
  const fall faelle[] = {
      {"soll", "soll", "", 2760.00, 524.40, 644.86, -85.46},
      {"ist", "ist", "", 1760.00, 334.40, 644.86, -275.46},
      {"ist, Vorsteuer nach Zahlung", "ist", "zahlung", 1760.00, 334.40, 625.86, -256.46},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    db.exec("DELETE FROM `settings` WHERE `key` = 'vat_input_tax_basis'");
    if (*f.basis) setting(db, "vat_input_tax_basis", f.basis);
    const Result r = repo.Calculate(1, kVon, kBis, f.art);
    EXPECT_CENT(r.NetStandard, f.kz81Net);
    EXPECT_CENT(r.TaxStandard, f.kz81Tax);
    EXPECT_CENT(r.NetReduced, 500.00);  // KZ 86
    EXPECT_CENT(r.TaxReduced, 35.00);
    EXPECT_CENT(r.IntraEuNet, 1500.00);  // KZ 41
    EXPECT_CENT(r.ReverseCharge13bNet, 1000.00);  // KZ 46
    EXPECT_CENT(r.ReverseCharge13bTax, 190.00);   // KZ 47
    EXPECT_CENT(r.InputTaxInvoices, f.kz66);      // KZ 66 without the § 13b tax
    EXPECT_CENT(r.InputTaxIntraEu, 0.00);         // KZ 61
    EXPECT_CENT(r.InputTax13b, 190.00);           // KZ 67
    EXPECT_CENT(r.InputTax, f.kz66 + 190.00);
    EXPECT_CENT(r.Payable, f.kz83);  // KZ 83
  }

  // The EÜR follows the payments whatever the taxation type: the machine
  // counts by its depreciation (100.00 of May and June plus 83.33 of the
  // bench) and the input tax paid on it, never by its price.
  const EuerResult e = repo.CalculateEuer(1, kVon, kBis);
  const struct {
    const char* kz;
    double ist, soll;
  } zeilen[] = {
      {"112", r2(e.NetStandard + e.NetReduced), 2260.00},
      {"140", e.OutputTax, 369.40},
      {"159", e.IncomeOfficial, 4129.40},
      {"100", zeileMitKennzahl(e, "100"), 294.00},
      {"130", zeileMitKennzahl(e, "130"), 183.33},
      {"185", e.InputTax, 625.86},
      {"199", e.ExpenseOfficial, 2103.19},
      {"290", e.ProfitOfficial, 2026.21},
  };
  for (const auto& z : zeilen) EXPECT_CENT(z.ist, z.soll) << "KZ " << z.kz;
  for (const auto& l : e.Expenses) EXPECT_NE(l.Key, "fixed_equipment") << l.Label;
  EXPECT_CENT(BuildBWA(e, false).VorlaeufigesErg, 2282.67);

  // The drill-down and the detail rows leave the machine out as well.
  for (const auto& [key, rows] : repo.EuerDetailRows(1, kVon, kBis, "soll"))
    for (const auto& row : rows) EXPECT_NE(row.Number, "L-202") << key;
  bool draussen = false;
  for (const auto& b : repo.EuerUnusedBookings(1, kVon, kBis, "soll").Bookings)
    if (b.ID == 13) draussen = b.Reason.find("Anlageguts") != std::string::npos;
  EXPECT_TRUE(draussen) << "the purchase share on the asset account is listed outside the EÜR";

  // Bought through the asset form instead, the EÜR is the same.
  testutil::SQLiteScratch anders;
  quartal(anders.db, Anschaffung::Anlagenformular);
  const EuerResult f = Repository(anders.db).CalculateEuer(1, kVon, kBis);
  EXPECT_CENT(f.InputTax, e.InputTax);
  EXPECT_CENT(f.ExpenseNet, e.ExpenseNet);
  EXPECT_CENT(f.ExpenseOfficial, e.ExpenseOfficial);
  EXPECT_CENT(f.ProfitOfficial, e.ProfitOfficial);

  // The months of the BWA add up to the quarter: each month's bench
  // depreciation rounds to 27.78, the quarter's 83.3325 to 83.33.
  const BWAResult quartalsBwa = BuildBWA(e, false);
  std::vector<BWAMonth> monate;
  for (auto [von, bis] : {std::pair{"2026-04-01", "2026-04-30"}, {"2026-05-01", "2026-05-31"},
                          {"2026-06-01", "2026-06-30"}}) {
    const BWAResult m = BuildBWA(repo.CalculateEuer(1, von, bis), false);
    monate.push_back(BWAMonatAus(von, von, bis, m));
  }
  auto summe = [&](double BWAMonth::*feld) {
    double s = 0;
    for (const auto& m : monate) s += m.*feld;
    return r2(s);
  };
  ASSERT_NEAR(std::abs(summe(&BWAMonth::Kosten) - r2(quartalsBwa.Gesamtkosten)), 0.01, 0.0001)
      << "the fixture shows the rounding gap";
  MonateAufPeriodeRunden(monate, quartalsBwa);
  EXPECT_CENT(summe(&BWAMonth::Kosten), r2(quartalsBwa.Gesamtkosten));
  EXPECT_CENT(summe(&BWAMonth::Ergebnis), r2(quartalsBwa.VorlaeufigesErg));
  EXPECT_CENT(summe(&BWAMonth::Erloese), r2(quartalsBwa.Gesamtleistung));
}

TEST(Quartal, SQLite) {
  testutil::SQLiteScratch s;
  quartalsZahlen(s.db);
}
TEST(Quartal, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatq", testutil::kUtf8mb4Unicode);
  quartalsZahlen(scratch.db);
}

// A gap larger than rounding is a real difference and stays.
TEST(Quartal, MonateMitEchterDifferenzBleiben) {
  BWAResult periode;
  periode.Gesamtkosten = 100.00;
  std::vector<BWAMonth> monate = {{"a", "", "", 0, 33.33, 0, 0}, {"b", "", "", 0, 33.33, 0, 0},
                                  {"c", "", "", 0, 33.33, 0, 0}};
  MonateAufPeriodeRunden(monate, periode);
  EXPECT_CENT(monate[2].Kosten, 33.34);
  periode.Gesamtkosten = 100.50;
  MonateAufPeriodeRunden(monate, periode);
  EXPECT_CENT(monate[0].Kosten + monate[1].Kosten + monate[2].Kosten, 100.00);
}

// ---- the filed return -------------------------------------------------------------

void gemeldet(const db::DB& db) {
  quartal(db, Anschaffung::Eingangsrechnung);
  Repository repo(db);
  const Result vorher = repo.Calculate(1, "2026-04-01", "2026-04-30", "soll");
  EXPECT_FALSE(repo.FiledReturn(1, 2026, 4, 0));
  repo.SaveReturn(1, 2026, 4, 0, "soll", "submitted", vorher, 7);
  // A back-dated invoice after filing.
  beleg(db, {.id = 9, .nummer = "R-109", .datum = "2026-04-28", .kunde = 1, .subtotal = 100, .tax = 19,
             .total = 119, .status = "sent"});
  position(db, {.doc = 9, .rate = 19, .net = 100, .tax = 19, .gross = 119});
  const Result jetzt = repo.Calculate(1, "2026-04-01", "2026-04-30", "soll");
  EXPECT_CENT(jetzt.Payable, vorher.Payable + 19);

  // Saving again as draft overwrites the period's row but not the filed figures.
  repo.SaveReturn(1, 2026, 4, 0, "soll", "draft", jetzt, 7);
  const auto filed = repo.FiledReturn(1, 2026, 4, 0);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->Status, "submitted");
  EXPECT_CENT(filed->Figures.Payable, vorher.Payable);
  EXPECT_CENT(filed->Figures.InputTaxInvoices, vorher.InputTaxInvoices);
  EXPECT_CENT(filed->Figures.OutputTaxTotal, vorher.OutputTaxTotal);
  EXPECT_EQ(repo.GetSavedReturn(1, 2026, 4, 0)->Status, "draft");
  // Still filed for the questions before booking into April.
  EXPECT_EQ(finance::BookingRepository(db).GemeldeterZeitraum(1, "2026-04-15"), "04/2026");
  EXPECT_EQ(finance::BookingRepository(db).GemeldeterZeitraum(1, "2026-05-15"), "");
  const auto verlauf = repo.ReturnHistory(1, 2026, 4, 0);
  ASSERT_EQ(verlauf.size(), 2u);
  EXPECT_EQ(verlauf[0].Status, "draft");
  EXPECT_CENT(verlauf[0].Figures.Payable, jetzt.Payable);
  EXPECT_EQ(verlauf[0].CreatedBy, 7);

  // Filed against today: only the 19 % fields and KZ 83 differ.
  for (const auto& d : CompareWithFiled(filed->Figures, jetzt)) {
    const bool soll = (d.Kennzahl == "81") || d.Kennzahl == "83";
    EXPECT_EQ(d.Differs, soll) << d.Kennzahl << " " << d.Label;
    if (d.Kennzahl == "83") EXPECT_CENT(d.Difference, 19.00);
  }
  // Filing the corrected return makes it the filed one; the first stays.
  repo.SaveReturn(1, 2026, 4, 0, "soll", "submitted", jetzt, 7);
  EXPECT_CENT(repo.FiledReturn(1, 2026, 4, 0)->Figures.Payable, jetzt.Payable);
  EXPECT_EQ(repo.ReturnHistory(1, 2026, 4, 0).size(), 3u);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `vat_return_history` WHERE `status` = 'submitted'").get<int64_t>(0), 2);
}

TEST(Gemeldet, SQLite) {
  testutil::SQLiteScratch s;
  gemeldet(s.db);
}
TEST(Gemeldet, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatg", testutil::kUtf8mb4Unicode);
  gemeldet(scratch.db);
}

// ---- rate roles -------------------------------------------------------------------

// A fresh installation has its 19 % and 7 % rates in their roles; one
// installed before gets them through the shipped update, which leaves a
// role the user gave another rate alone.
void satzRollen(db::DB& db) {
  pruefung::Install(db);
  auto rolle = [&](const char* code) {
    return db.queryRow("SELECT `rate_key` FROM `tax_rates` WHERE `betrieb_id` = 0 AND `code` = ?", {code})
        .get<std::string>(0);
  };
  EXPECT_EQ(rolle("USt19"), "standard");
  EXPECT_EQ(rolle("USt7"), "reduced");
  EXPECT_EQ(rolle("USt0"), "other");

  const std::string version = "2026-12-28_steuersatz_rollen";
  db.exec("UPDATE `tax_rates` SET `rate_key` = 'other'");
  db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`) VALUES (0, 'EIG7', "
          "'Eigener ermäßigter Satz', 7.00, 'reduced')");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(rolle("USt19"), "standard");
  EXPECT_EQ(rolle("USt7"), "other");
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

TEST(SatzRollen, SQLite) {
  testutil::SQLiteScratch s;
  satzRollen(s.db);
}
TEST(SatzRollen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatr2", testutil::kUtf8mb4Unicode);
  satzRollen(scratch.db);
}

}  // namespace
}  // namespace kh::vat
