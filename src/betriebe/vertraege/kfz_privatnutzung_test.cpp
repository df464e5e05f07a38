// The private use of business vehicles: the monthly value under both
// methods, the hints on the private share, the costs of a month taken from
// the ledger, and the months still to book.
#include "betriebe/vertraege/kfz_privatnutzung.h"

#include <gtest/gtest.h>

#include "finance/ledger_testbasis.h"

namespace kh::betriebe {
namespace {

// Checks the values of a vehicle's private use in two layers. The first tests build a Vehicle in
// memory with kfzWagen and compare the monthly value, the list price reduction and the hints, with
// no database involved. The later ones use KfzLedger, which creates vehicles through the
// repository and writes bookings straight into the tables, so that the cost and open-month
// functions read them back. Within such a test the steps build on each other: a row cancelled or a
// vehicle switched off halfway changes what the expectations after it see.
Vehicle kfzWagen(const std::string& methode, double liste, const std::string& antrieb = "combustion",
                 const std::string& erst = "") {
  Vehicle v;
  v.Name = "Kombi";
  v.PrivateUseMethod = methode;
  // A price of 0 leaves the field unset, which is how a test gets a vehicle without a list price.
  if (liste > 0) v.GrossListPrice = liste;
  v.DriveType = antrieb;
  if (!erst.empty()) v.FirstUseDate = erst;
  v.PrivateUseVat = true;
  return v;
}

TEST(KfzPrivatnutzung, EinProzentUndFahrtenbuch) {
  auto v = kfzWagen("one_percent", 45678.90);
  auto c = VehiclePrivateUseMonthKosten(v, 2025, 0, 0, 19);
  ASSERT_TRUE(c);
  // The list price is cut to full hundreds, 45678.90 to 45600, and 1 % of it is 456.00. VAT is due
  // on 80 % of that: 364.80, at 19 % 69.312, rounded to 69.31. Gross adds the VAT to the full
  // 456.00, not to the reduced base.
  EXPECT_DOUBLE_EQ(c->Net, 456.00);
  EXPECT_DOUBLE_EQ(c->VatBase, 364.80);
  EXPECT_DOUBLE_EQ(c->Vat, 69.31);
  EXPECT_DOUBLE_EQ(c->Gross, 525.31);
  EXPECT_EQ(c->Basis, "1 % von 45.600,00 €; USt-Bemessungsgrundlage 364,80 €");

  v.CommuteKm = 25;
  v.CommuteDays = 220;
  c = VehiclePrivateUseMonthKosten(v, 2025, 0, 0, 19);
  ASSERT_TRUE(c);
  // The commuting value is 0.03 % of 45600 for each of 25 km: 13.68 × 25 = 342.00. One day's
  // allowance in 2025 is 20 × 0.30 + 5 × 0.38 = 7.90; times 220 days over 12 months that gives
  // 144.83. The difference, 197.17, is the non-deductible part.
  EXPECT_DOUBLE_EQ(c->WegePauschal, 342.00);
  EXPECT_DOUBLE_EQ(c->WegeAbziehbar, 144.83);
  EXPECT_DOUBLE_EQ(c->WegeNichtAbzug, 197.17);
  EXPECT_EQ(c->WegeBasis, "0,03 % × 25,0 km = 342,00 €, Entfernungspauschale 144,83 € (220 Tage/Jahr)");
  // The allowance depends on the year: 25 × 0.38 = 9.50 in 2026, but 20 × 0.30 + 5 × 0.35 = 7.75
  // in 2021, where the higher rate starts after the first 20 km.
  EXPECT_DOUBLE_EQ(EntfernungspauschaleJeKm(2026, 25), 9.50);
  EXPECT_DOUBLE_EQ(EntfernungspauschaleJeKm(2021, 25), 7.75);
  // No travel days: the whole commuting value stays non-deductible.
  v.CommuteDays = 0;
  c = VehiclePrivateUseMonthKosten(v, 2025, 0, 0, 19);
  EXPECT_DOUBLE_EQ(c->WegeAbziehbar, 0);
  EXPECT_DOUBLE_EQ(c->WegeNichtAbzug, 342.00);

  auto fb = kfzWagen("logbook", 0);
  fb.LogbookPrivateSharePct = 30;
  c = VehiclePrivateUseMonthKosten(fb, 2026, 1000, 800, 19);
  ASSERT_TRUE(c);
  // The private share of 30 % applies to both cost figures separately: 300 of the 1000 total, and
  // 240 of the 800 that carried VAT. The VAT of 45.60 comes from the 240 alone.
  EXPECT_DOUBLE_EQ(c->Net, 300.00);
  EXPECT_DOUBLE_EQ(c->VatBase, 240.00);
  EXPECT_DOUBLE_EQ(c->Vat, 45.60);
  EXPECT_DOUBLE_EQ(c->Gross, 345.60);
  // Three ways to have no value: a logbook month without costs, the 1 % method without a list
  // price, and the method "none" even though a price is set. Callers get an empty optional here,
  // not a result of zeros.
  EXPECT_FALSE(VehiclePrivateUseMonthKosten(fb, 2026, 0, 0, 19));
  EXPECT_FALSE(VehiclePrivateUseMonthKosten(kfzWagen("one_percent", 0), 2026, 0, 0, 19));
  EXPECT_FALSE(VehiclePrivateUseMonthKosten(kfzWagen("none", 40000), 2026, 0, 0, 19));
  // Without VAT on the private use, or at the rate 0, gross is net.
  fb.PrivateUseVat = false;
  c = VehiclePrivateUseMonthKosten(fb, 2026, 1000, 800, 19);
  EXPECT_DOUBLE_EQ(c->Vat, 0);
  EXPECT_DOUBLE_EQ(c->Gross, 300.00);
  EXPECT_EQ(c->Basis, "30,00 % von 1.000,00 € Kfz-Kosten (Fahrtenbuch)");
}

TEST(KfzPrivatnutzung, ListenpreisFaktorNachAntriebUndErstzulassung) {
  struct Fall {
    const char* antrieb;
    const char* erst;
    double preis, faktor;
    const char* label;
  };
  // Neighbouring rows pin the limits from both sides. For first use in March 2024 a price of
  // exactly 70000 still counts a quarter and one cent more counts half; a hybrid changes between
  // the last day of 2018 and the first of 2019. Without a first use date an electric car gets no
  // reduction.
  const Fall faelle[] = {
      {"electric", "2024-03-15", 69999, 0.25, "Elektrofahrzeug: ein Viertel des Listenpreises"},
      {"electric", "2024-03-15", 70000, 0.25, "Elektrofahrzeug: ein Viertel des Listenpreises"},
      {"electric", "2024-03-15", 70000.01, 0.5, "Elektrofahrzeug über 70.000,00 €: halber Listenpreis"},
      {"electric", "2025-07-01", 99000, 0.25, "Elektrofahrzeug: ein Viertel des Listenpreises"},
      {"electric", "2023-05-01", 60000.01, 0.5, "Elektrofahrzeug über 60.000,00 €: halber Listenpreis"},
      {"electric", "2019-06-01", 30000, 0.5, "Elektrofahrzeug: halber Listenpreis"},
      {"electric", "", 30000, 1, ""},
      {"hybrid", "2018-12-31", 50000, 1, ""},
      {"hybrid", "2019-01-01", 50000, 0.5, "Hybridelektrofahrzeug: halber Listenpreis"},
      {"combustion", "2024-01-01", 50000, 1, ""},
  };
  for (const auto& f : faelle) {
    auto r = ListenpreisFaktor(f.antrieb, f.erst, f.preis);
    EXPECT_DOUBLE_EQ(r.Faktor, f.faktor) << f.antrieb << " " << f.erst << " " << f.preis;
    EXPECT_EQ(r.Label, f.label) << f.antrieb << " " << f.erst << " " << f.preis;
  }
  // The reduction lowers the value, not the VAT base.
  auto c = VehiclePrivateUseMonthKosten(kfzWagen("one_percent", 69999, "electric", "2024-03-15"), 2026, 0, 0, 19);
  ASSERT_TRUE(c);
  // The price is cut to 69900 before the factor applies: a quarter is 17475, and 1 % of it 174.75.
  // The VAT base ignores the factor: 1 % of 69900 is 699, and 80 % of that 559.20.
  EXPECT_DOUBLE_EQ(c->Net, 174.75);
  EXPECT_DOUBLE_EQ(c->VatBase, 559.20);
}

TEST(KfzPrivatnutzung, HinweiseZumPrivatanteil) {
  struct Fall {
    const char* methode;
    double anteil;
    const char* beginn;  // "" = no hint
  };
  const Fall faelle[] = {
      {"logbook", 90, "Privatanteil 90 %: Das Fahrzeug kann nur gewillkürtes Betriebsvermögen sein"},
      {"logbook", 90.01, "Privatanteil 90,01 %: Bei weniger als 10 % betrieblicher Nutzung"},
      {"one_percent", 50, "Privatanteil 50 %: Die 1-%-Regelung ist nur bei mehr als 50 %"},
      {"one_percent", 49.99, ""},
      {"one_percent", 0, "Voraussetzung der 1-%-Regelung: mehr als 50 % betriebliche Nutzung"},
      {"logbook", 0, ""},
  };
  for (const auto& f : faelle) {
    Vehicle v;
    v.PrivateUseMethod = f.methode;
    // A share of 0 in the table means that no share is entered, so the field stays unset. The 1 %
    // method then answers with its general precondition, the logbook with no hint.
    if (f.anteil != 0) v.LogbookPrivateSharePct = f.anteil;
    auto h = v.NutzungsHinweise();
    if (std::string(f.beginn).empty()) {
      EXPECT_TRUE(h.empty()) << f.methode << " " << f.anteil;
    } else {
      ASSERT_EQ(h.size(), 1u) << f.methode << " " << f.anteil;
      // Searching backwards from position 0 can match at the very start alone, so this compares
      // the beginning of the hint and leaves its further wording free.
      EXPECT_EQ(h[0].rfind(f.beginn, 0), 0u) << h[0];
    }
  }
}

// Two active vehicles of one business with bookings on the ledger.
struct KfzLedger {
  explicit KfzLedger(bool mariadb = false) : l(mariadb) {}
  // Must stay the first member: the initialisers below query this ledger, and members are
  // initialised in the order of their declaration.
  finance::testbasis::Ledger l;
  int64_t betrieb = l.betrieb("a");
  // The lowest account number makes the choice repeatable. The test over several vehicles looks
  // for a second account with the same report key by excluding this id.
  int64_t kfz = l.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'kfz' ORDER BY "
                              "`account_number` LIMIT 1").get<int64_t>(0);
  int64_t steuer = l.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'kfz_steuer' ORDER BY "
                                 "`account_number` LIMIT 1").get<int64_t>(0);
  int64_t bank = l.konto("1200");
  int n = 0;

  // Share, list price and VAT flag are set for either method, so one helper serves both: a logbook
  // vehicle is valued at 20 % of its costs, a 1 % vehicle at 400 a month. First use on 20 March
  // 2026 makes March the first month that can be open.
  int64_t wagen(const std::string& kennzeichen, const std::string& methode = "logbook") {
    VehicleInput in;
    in.Name = "Wagen " + kennzeichen;
    in.LicensePlate = kennzeichen;
    in.PrivateUseMethod = methode;
    in.LogbookPrivateSharePct = 20;
    in.GrossListPrice = 40000;
    in.FirstUseDate = "2026-03-20";
    in.PrivateUseVat = true;
    return VehicleRepository(l.db).Create(betrieb, in);
  }
  // Debits the given account against the bank by a plain INSERT, past the booking code, so a test
  // can choose source and reference freely. The fiscal year is fixed to 2026, so dates have to lie
  // in that year. An empty source or reference and a source id of 0 are stored as NULL.
  int64_t buchen(int64_t konto, double betrag, const std::string& text, const std::string& datum,
                 const std::string& quelle = "", int64_t quelleID = 0, const std::string& ref = "") {
    return l.db
        .exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`, "
              "`reference`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {"T-" + std::to_string(++n), datum, text, konto, bank, betrag, l.year("2026"), betrieb,
               quelle.empty() ? db::Value(nullptr) : db::Value(quelle),
               quelleID ? db::Value(quelleID) : db::Value(nullptr), ref.empty() ? db::Value(nullptr) : db::Value(ref)})
        .lastInsertId;
  }
};

TEST(KfzPrivatnutzung, KostenDesMonatsJeFahrzeug) {
  KfzLedger k;
  const int64_t a = k.wagen("M-AB 123");
  const int64_t b = k.wagen("M-XY 9");
  // The plate is recognised without regard to case, hyphens and spaces: "mab123" here and "MAB
  // 123" below both mean "M-AB 123".
  k.buchen(k.kfz, 80, "Tanken mab123", "2026-04-03");
  k.buchen(k.kfz, 60, "Wäsche M-XY 9", "2026-04-04");
  // Outside April, so it must not show up in the sums below; the amount is large enough to be
  // noticed if it does. The cancelled 500 further down serves the same purpose.
  k.buchen(k.kfz, 999, "Reparatur M-AB 123 im Mai", "2026-05-02");
  k.buchen(k.steuer, 120, "Kfz-Steuer MAB 123", "2026-04-05");
  const int64_t storniert = k.buchen(k.kfz, 500, "storniert MAB123", "2026-04-06");
  k.l.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `id` = ?", {storniert});
  // An incoming invoice with one line for each vehicle, booked as a whole.
  const int64_t rechnung =
      k.l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `vendor_name`, `source_format`) "
                  "VALUES (?, 'W-1', '2026-04-10', 'Werkstatt', 'manual')",
                  {k.betrieb})
          .lastInsertId;
  k.l.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `line_net`, "
              "`expense_account_id`) VALUES (?, 1, 'Inspektion M-AB 123', 100, ?), (?, 2, 'Reifen M-XY 9', 50, ?)",
              {rechnung, k.kfz, rechnung, k.kfz});
  // This text names no plate, so the 150 can be divided only through the invoice lines: 100 to the
  // first vehicle, 50 to the second.
  k.buchen(k.kfz, 150, "Werkstatt W-1", "2026-04-10", "incoming_invoice", rechnung);

  VehicleRepository repo(k.l.db);
  auto [kostenA, ustA] = VehicleKostenMonat(k.l.db, repo.Get(a), "2026-04");
  EXPECT_DOUBLE_EQ(kostenA, 80 + 120 + 100);
  EXPECT_DOUBLE_EQ(ustA, 80 + 100);  // vehicle tax carries no VAT
  auto [kostenB, ustB] = VehicleKostenMonat(k.l.db, repo.Get(b), "2026-04");
  EXPECT_DOUBLE_EQ(kostenB, 60 + 50);
  EXPECT_DOUBLE_EQ(ustB, 60 + 50);
  // A month that cannot be read is an error, never costs of 0.
  EXPECT_EQ(finance::testbasis::errorOf([&] { VehicleKostenMonat(k.l.db, repo.Get(a), "2026-4"); }),
            "Ungültiger Monat.");

  // With only one active vehicle every vehicle-cost booking is its own.
  k.l.db.exec("UPDATE `betrieb_vehicles` SET `is_active` = 0 WHERE `id` = ?", {b});
  // The invoice now counts with its whole 150, and the 60 whose text names the other plate is
  // included too, since nothing is left to tell apart.
  EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, repo.Get(a), "2026-04").first, 80 + 60 + 120 + 150);
  // The number of active vehicles in the business decides, not whether the vehicle asked about is
  // active itself: the retired one gets the same full sum.
  EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, repo.Get(b), "2026-04").first, 80 + 60 + 120 + 150);

  // A linked asset adds its depreciation and, for VAT, a sixtieth of its cost.
  const int64_t anlage =
      k.l.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
                  "`useful_life_years`, `depreciation_method`, `current_book_value`, `betrieb_id`) VALUES ('INV-1', "
                  "'Kombi', '2025-03-10', 36000, 6, 'linear', 36000, ?)",
                  {k.betrieb})
          .lastInsertId;
  k.l.db.exec("UPDATE `betrieb_vehicles` SET `asset_id` = ? WHERE `id` = ?", {anlage, a});
  auto [mitAfa, mitAk] = VehicleKostenMonat(k.l.db, repo.Get(a), "2026-04");
  // Linear depreciation of 36000 over 6 years is 6000 a year, so 500 a month.
  EXPECT_DOUBLE_EQ(mitAfa, 80 + 60 + 120 + 150 + 500);
  // For VAT the cost is spread over 60 months, 36000 / 60 = 600, in place of the 500 depreciation.
  // The 120 vehicle tax stays out, as it carries no VAT.
  EXPECT_DOUBLE_EQ(mitAk, 80 + 60 + 150 + 600);
}

// A final invoice whose breakdown carries what the down payment set off
// left: 100 at 19 % less 60 paid before, and 50 at 7 %. Of the 90 booked
// each vehicle bears what its position is booked with (40 and 50), not a
// share of the full positions (60 and 30).
TEST(KfzPrivatnutzung, KostenAusVerrechneterSchlussrechnung) {
  KfzLedger k;
  const int64_t a = k.wagen("M-AB 123");
  const int64_t b = k.wagen("M-XY 9");
  const int64_t rechnung =
      k.l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `vendor_name`, "
                  "`source_format`, `invoice_kind`) VALUES (?, 'W-2', '2026-04-10', 'Werkstatt', 'manual', 'final')",
                  {k.betrieb})
          .lastInsertId;
  k.l.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `tax_rate`, "
              "`line_net`, `line_tax`, `expense_account_id`) VALUES (?, 1, 'Umbau M-AB 123', 19, 100, 19, ?), (?, 2, "
              "'Umbau M-XY 9', 7, 50, 3.5, ?)",
              {rechnung, k.kfz, rechnung, k.kfz});
  // The breakdown gives 40 net at 19 %, while the line at that rate says 100. The two lines have
  // different tax rates, so each breakdown row belongs to one vehicle.
  k.l.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
              "VALUES (?, 19, 40, 7.6), (?, 7, 50, 3.5)",
              {rechnung, rechnung});
  k.buchen(k.kfz, 90, "Werkstatt W-2", "2026-04-10", "incoming_invoice", rechnung);
  VehicleRepository repo(k.l.db);
  EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, repo.Get(a), "2026-04").first, 40);
  EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, repo.Get(b), "2026-04").first, 50);
}

TEST(KfzPrivatnutzung, OffeneMonate) {
  KfzLedger k;
  // The 1 % method gives every month a value without any cost booking, so the list of months
  // depends on dates and withdrawals alone.
  const int64_t a = k.wagen("M-AB 123", "one_percent");
  VehicleRepository repo(k.l.db);
  const auto satz = [](const std::string&) { return 19.0; };
  auto labels = [&](const std::string& bis) {
    std::string out;
    for (const auto& m : VehicleOpenPrivateUseMonths(k.l.db, repo.Get(a), bis, satz)) out += m.Label + " ";
    return out;
  };
  // March counts as a whole month although use began on the 20th. May is included because its last
  // day is the given day; one day earlier, in the next check, it is not yet due.
  EXPECT_EQ(labels("2026-05-31"), "03/2026 04/2026 05/2026 ");
  EXPECT_EQ(labels("2026-05-30"), "03/2026 04/2026 ");
  auto offen = VehicleOpenPrivateUseMonths(k.l.db, repo.Get(a), "2026-03-31", satz);
  ASSERT_EQ(offen.size(), 1u);
  EXPECT_DOUBLE_EQ(offen[0].Net, 400);
  EXPECT_DOUBLE_EQ(offen[0].Gross, 460.80);  // 19 % of 80 % of 400

  // A booked withdrawal closes its month; a cancelled one opens it again.
  const int64_t april = k.buchen(k.kfz, 400, "Privatnutzung 04/2026", "2026-04-30", "", 0, "KFZ-" + std::to_string(a));
  EXPECT_EQ(labels("2026-05-31"), "03/2026 05/2026 ");
  k.l.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `id` = ?", {april});
  EXPECT_EQ(labels("2026-05-31"), "03/2026 04/2026 05/2026 ");
  // The end of use ends the months.
  k.l.db.exec("UPDATE `betrieb_vehicles` SET `use_end_date` = '2026-04-15' WHERE `id` = ?", {a});
  EXPECT_EQ(labels("2026-05-31"), "03/2026 04/2026 ");
  EXPECT_EQ(monthEndDate("2028-02-10"), "2028-02-29");
  EXPECT_EQ(monthEndDate("2028-2-10"), "2028-2-10");
}

// The open months of several vehicles read in one pass equal those read
// vehicle by vehicle, and a vehicle's costs are found by its own account,
// its contract, its plate in any spelling, on both engines (the read of
// one vehicle leaves the other rows out in SQL).
TEST(KfzPrivatnutzung, OffeneMonateAllerFahrzeugeInEinemDurchgang) {
  // SQLite goes first, so its checks have run before a MariaDB server is asked for.
  for (bool maria : {false, true}) {
    if (maria) {
      KH_REQUIRE_MARIADB(srv);
    }
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    KfzLedger k(maria);
    const int64_t a = k.wagen("M-AB 123");
    const int64_t b = k.wagen("M-XY 9");
    const int64_t c = k.wagen("M-CD 5", "one_percent");
    const int64_t eigen = k.l.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'kfz' AND `id` <> ? "
                                          "ORDER BY `account_number` LIMIT 1",
                                          {k.kfz})
                              .get<int64_t>(0);
    // From here on a booking on this account belongs to the second vehicle whatever its text says.
    k.l.db.exec("UPDATE `betrieb_vehicles` SET `expense_account_id` = ? WHERE `id` = ?", {eigen, b});
    const int64_t vertrag = k.l.db.exec("INSERT INTO `betrieb_contracts` (`betrieb_id`, `title`, `vehicle_id`) VALUES "
                                        "(?, 'Leasing', ?)",
                                        {k.betrieb, a})
                                .lastInsertId;
    // The plate is written with a no-break space, which has to be ignored like a normal one. The
    // literal is split because a hex escape would otherwise swallow the digits 123 that follow it.
    k.buchen(eigen, 100, "Öl m-ab\xC2\xA0" "123", "2026-03-25");           // b's account, a's plate: both
    k.buchen(k.kfz, 80, "Tanken mab123", "2026-04-03");                  // a
    k.buchen(eigen, 60, "Wäsche", "2026-04-04");                         // b
    // The account belongs to the second vehicle and the reference to the contract of the first, so
    // the amount counts for both. The 40 on the next line matches neither and must appear in no
    // month.
    k.buchen(eigen, 50, "Rate", "2026-05-02", "", 0, "VTR-" + std::to_string(vertrag));  // both
    k.buchen(k.kfz, 40, "Parken", "2026-05-06");                         // nobody's
    VehicleRepository repo(k.l.db);
    const std::vector<Vehicle> wagen{repo.Get(a), repo.Get(b), repo.Get(c)};
    const std::vector<MonatsSatz> saetze(3, [](const std::string&) { return 19.0; });
    const auto alle = VehiclesOpenPrivateUseMonths(k.l.db, wagen, "2026-05-31", saetze);
    ASSERT_EQ(alle.size(), 3u);
    // Five characters of the six-decimal text give two decimals only for amounts from 10 to below
    // 100, such as "16.00"; other test amounts need another cut.
    auto netto = [](const std::vector<OpenPrivateUseMonth>& ms) {
      std::string out;
      for (const auto& m : ms) out += m.Label + "=" + std::to_string(m.Net).substr(0, 5) + " ";
      return out;
    };
    // A fifth of the costs each time: 100, 80 and 50 for the first vehicle, 100, 60 and 50 for the
    // second.
    EXPECT_EQ(netto(alle[0]), "03/2026=20.00 04/2026=16.00 05/2026=10.00 ");
    EXPECT_EQ(netto(alle[1]), "03/2026=20.00 04/2026=12.00 05/2026=10.00 ");
    EXPECT_EQ(alle[2].size(), 3u);
    for (size_t i = 0; i < wagen.size(); ++i) {
      const auto einzeln = VehicleOpenPrivateUseMonths(k.l.db, wagen[i], "2026-05-31", saetze[i]);
      ASSERT_EQ(einzeln.size(), alle[i].size()) << i;
      for (size_t m = 0; m < einzeln.size(); ++m) {
        EXPECT_EQ(einzeln[m].Month, alle[i][m].Month);
        EXPECT_DOUBLE_EQ(einzeln[m].Net, alle[i][m].Net);
        EXPECT_DOUBLE_EQ(einzeln[m].Gross, alle[i][m].Gross);
      }
    }
    // The costs before the private share is taken, asked for one vehicle at a time, to tell a
    // wrong assignment from a wrong valuation.
    EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, wagen[0], "2026-03").first, 100);
    EXPECT_DOUBLE_EQ(VehicleKostenMonat(k.l.db, wagen[1], "2026-05").first, 50);
  }
}

}  // namespace
}  // namespace kh::betriebe
