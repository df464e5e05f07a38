// The monthly private-use booking and the annual reconciliation of a
// vehicle on a real ledger: the rows and accounts of a month, the refusals,
// a month booked once under concurrency, and the reconciliation's rows
// under the logbook method and under the cost cap.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "finance/ledger_testbasis.h"

namespace kh::betriebe {
namespace {

using finance::testbasis::errorOf;

// A ledger with one business, on which each test builds its own vehicles and rows. The ledger must
// be declared before the business, because members are initialised in that order and the business
// is created in the ledger.
struct KfzBuch {
  finance::testbasis::Ledger l;
  int64_t betrieb = l.betrieb("a");
  // Numbers the directly inserted rows, so that each gets its own booking number.
  int n = 0;

  // Without ustKonto the business has no output VAT account, which the refusal test needs.
  // Otherwise only the 19 % rate has one.
  explicit KfzBuch(bool mariadb = false, bool ustKonto = true) : l(mariadb) {
    if (ustKonto)
      l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
                {betrieb, l.konto("1776")});
  }
  int64_t wagen(const std::string& methode, const std::string& erst, double km = 0, int64_t tage = 0) {
    VehicleInput in;
    in.Name = "Kombi";
    in.PrivateUseMethod = methode;
    // The monthly use value of 456.00 expected below is 1 % of this price after rounding it down
    // to 45,600.
    in.GrossListPrice = 45678.90;
    // The share is set only for the logbook method, where the vehicle's rules demand one.
    in.LogbookPrivateSharePct = methode == "logbook" ? 25 : 0;
    in.FirstUseDate = erst;
    in.CommuteKm = km;
    in.CommuteDays = tage;
    in.PrivateUseVat = true;
    return VehicleRepository(l.db).Create(betrieb, in);
  }
  // A row written as another part of the program would (no guard bypass).
  void zeile(const std::string& ref, const std::string& datum, const std::string& soll, const std::string& haben,
             double betrag, double netto = 0, double ust = 0, bool ustZeile = false) {
    // The net amount is stored only for VAT rows and is NULL otherwise. The fiscal year comes from
    // the first four characters of the date, so it must exist in the ledger.
    l.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `is_vat_booking`, `fiscal_year_id`, "
              "`betrieb_id`, `reference`, `source_type`) VALUES (?, ?, 'Test', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {"T-" + std::to_string(++n), datum, l.konto(soll), l.konto(haben), betrag,
               ustZeile ? db::Value(netto) : db::Value(), ust, ustZeile ? 1 : 0,
               l.year(datum.substr(0, 4)), betrieb, ref.empty() ? db::Value() : db::Value(ref),
               ustZeile ? "manual_vat" : "manual"});
  }
  // Returns debit account, credit account and amount in the order of writing, without cancelled
  // rows and reversals, so a test can compare a whole booking at once.
  std::vector<std::tuple<std::string, std::string, double>> zeilen(const std::string& ref) {
    std::vector<std::tuple<std::string, std::string, double>> out;
    for (const auto& r : l.db.query("SELECT d.`account_number`, c.`account_number`, b.`amount` FROM `bookings` b JOIN "
                                    "`chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c "
                                    "ON c.`id` = b.`credit_account_id` WHERE b.`reference` = ? AND "
                                    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
                                    "COALESCE(b.`cancel_booking_id`, 0) = 0 ORDER BY b.`id`",
                                    {ref}))
      out.emplace_back(r.get<std::string>(0), r.get<std::string>(1), r.get<double>(2));
    return out;
  }
};

// Gives the same rate for whatever month is asked, so the expected VAT does not depend on the
// month.
const MonatsSatz kNeunzehn = [](const std::string&) { return 19.0; };
using Z = std::tuple<std::string, std::string, double>;

// Covers the full set of four rows for one month, then the refusals for a repeated month, a month
// before first use and an invalid month.
TEST(KfzBuchung, MonatMitWegenUndUmsatzsteuer) {
  KfzBuch k;
  const int64_t v = k.wagen("one_percent", "2025-03-20", 25, 220);
  // The vehicle's first use is on 20 March, yet the month is booked in full: the use value is not
  // prorated by days.
  auto e = BookVehiclePrivateUseKosten(k.l.db, v, "2025-03-01", 0, 0, 0, 19);
  EXPECT_DOUBLE_EQ(e.Gross, 525.31);
  EXPECT_DOUBLE_EQ(e.WegeNichtAbzug, 197.17);
  const std::string ref = "KFZ-" + std::to_string(v);
  // Use value 456.00; VAT 19 % of 364.80 = 69.31. Commuting is 0.03 % of 45,600 for 25 km =
  // 342.00, of which 144.83 is deductible: 20 km at 0.30 and 5 km at 0.38 make 7.90 a day, times
  // 220 days, divided by 12. The remaining 197.17 is not.
  EXPECT_EQ(k.zeilen(ref), (std::vector<Z>{{"1800", "8955", 456.00},
                                           {"1800", "1776", 69.31},
                                           {"4678", "4680", 144.83},
                                           {"4679", "4680", 197.17}}));
  auto ust = k.l.db.queryRow("SELECT `net_amount`, `gross_amount`, `parent_booking_id`, `booking_date` FROM `bookings` "
                             "WHERE `reference` = ? AND `is_vat_booking` = 1",
                             {ref});
  // The base is 80 % of 456.00, and the row's gross is that base plus 69.31.
  EXPECT_DOUBLE_EQ(ust.get<double>(0), 364.80);
  EXPECT_DOUBLE_EQ(ust.get<double>(1), 434.11);
  EXPECT_EQ(ust.get<int64_t>(2), e.BookingID);
  // Booked on the last day, although the call named the first.
  EXPECT_EQ(finance::normalizeDate(ust.at(3)), "2025-03-31");

  // Another day of the same month has to hit the same refusal.
  EXPECT_EQ(errorOf([&] { BookVehiclePrivateUseKosten(k.l.db, v, "2025-03-15", 0, 0, 0, 19); }),
            "Für diesen Monat ist die Privatnutzung bereits gebucht.");
  EXPECT_EQ(errorOf([&] { BookVehiclePrivateUseKosten(k.l.db, v, "2025-02-28", 0, 0, 0, 19); }),
            "Das Fahrzeug war in diesem Monat nicht im Betrieb (Erstnutzung bzw. Ende der Nutzung).");
  // Month 13 must be refused as a date, before the period of use is looked at.
  EXPECT_EQ(errorOf([&] { BookVehiclePrivateUseKosten(k.l.db, v, "2025-13-01", 0, 0, 0, 19); }), "Ungültiger Monat.");
}

TEST(KfzBuchung, Ablehnungen) {
  // The second false leaves out the VAT account.
  KfzBuch ohne(false, false);
  const int64_t v = ohne.wagen("one_percent", "2025-01-01");
  // The owed output VAT must not go missing without its account.
  EXPECT_EQ(errorOf([&] { BookVehiclePrivateUseKosten(ohne.l.db, v, "2025-01-01", 0, 0, 0, 19); }),
            "Kein Umsatzsteuerkonto für 19.00 % im Betrieb hinterlegt.");
  // The refusal must come before the main row is written, so the ledger stays empty.
  EXPECT_EQ(ohne.l.count(), 0);
  // A revenue account of another kind is refused.
  ohne.l.db.exec("UPDATE `betrieb_vehicles` SET `revenue_account_id` = ? WHERE `id` = ?", {ohne.l.konto("8400"), v});
  // The rate is 0 here, so the missing VAT account cannot be the reason for the refusal.
  EXPECT_EQ(errorOf([&] { BookVehiclePrivateUseKosten(ohne.l.db, v, "2025-01-01", 0, 0, 0, 0); }),
            "Das Ertragskonto des Fahrzeugs ist kein Konto für unentgeltliche Wertabgaben (SKR03 8955, SKR04 4686) - "
            "bitte in den Fahrzeugdaten ändern.");
  // A reversed withdrawal opens its month again.
  ohne.l.db.exec("UPDATE `betrieb_vehicles` SET `revenue_account_id` = NULL WHERE `id` = ?", {v});
  // With a rate of 0 no VAT arises, and the booking goes through without a VAT account.
  auto e = BookVehiclePrivateUseKosten(ohne.l.db, v, "2025-01-01", 0, 0, 0, 0);
  finance::BookingRepository(ohne.l.db).Cancel(e.BookingID, "Korrektur", 0);
  // A higher id shows that a new row was written and the cancelled one was not reused.
  EXPECT_GT(BookVehiclePrivateUseKosten(ohne.l.db, v, "2025-01-01", 0, 0, 0, 0).BookingID, e.BookingID);
}

// The vehicle's own rules, in their order: the first that fails names
// itself and nothing is stored; what is left unchecked passes.
TEST(KfzBuchung, RegelnDesFahrzeugs) {
  KfzBuch k;
  using Aenderung = std::function<void(VehicleInput&)>;
  // Each case changes one valid vehicle and names the expected message; the empty text means it
  // must be accepted. The share of -1 is refused even under the 1 % method, so the range check
  // does not depend on the method. An end of use equal to the first use is allowed, while the day
  // before is not.
  const std::vector<std::pair<Aenderung, std::string>> faelle = {
      {[](VehicleInput& in) { in.Name = " "; }, "„Bezeichnung“: bitte eine Bezeichnung für das Fahrzeug angeben"},
      {[](VehicleInput& in) { in.AcquisitionType = "gift"; }, "„Anschaffungsart“: ungültige Anschaffungsart"},
      {[](VehicleInput& in) { in.PrivateUseMethod = "flat"; }, "„Methode Privatnutzung“: ungültige Methode für die Privatnutzung"},
      {[](VehicleInput& in) { in.GrossListPrice = 0; }, 
       "„Bruttolistenpreis“: für die 1-%-Regelung wird der Bruttolistenpreis benötigt"},
      {[](VehicleInput& in) { in.PrivateUseMethod = "logbook"; },
       "„Privater Nutzungsanteil“: für die Fahrtenbuch-Methode wird der private Nutzungsanteil in Prozent "
       "benötigt"},
      {[](VehicleInput& in) { in.LogbookPrivateSharePct = -1; },
       "„Privater Nutzungsanteil“: der private Nutzungsanteil muss zwischen 0 und 100 % liegen"},
      {[](VehicleInput& in) { in.DriveType = "steam"; }, "„Antrieb“: ungültige Antriebsart"},
      {[](VehicleInput& in) { in.CommuteDays = 367; }, "„Fahrttage“: die Fahrttage je Jahr liegen zwischen 0 und 366"},
      {[](VehicleInput& in) { in.UseEndDate = "2025-12-31"; }, 
       "„Ende der Nutzung“: das Ende der Nutzung liegt vor der Erstnutzung"},
      {[](VehicleInput& in) { in.DriveType = ""; in.PrivateUseVatRateKey = "odd"; in.UseEndDate = "2026-01-01"; }, ""},
  };
  for (const auto& [aendern, text] : faelle) {
    SCOPED_TRACE(text);
    VehicleInput in;
    in.Name = "Kombi";
    in.PrivateUseMethod = "one_percent";
    in.GrossListPrice = 45678.90;
    in.FirstUseDate = "2026-01-01";
    // The change comes after the valid values, so what it breaks is the only thing wrong with the
    // vehicle.
    aendern(in);
    const int64_t vorher = k.l.db.queryRow("SELECT COUNT(*) FROM `betrieb_vehicles`").get<int64_t>(0);
    EXPECT_EQ(errorOf([&] { VehicleRepository(k.l.db).Create(k.betrieb, in); }), text);
    // A refused vehicle must leave the table as it was; only the accepted case adds a row.
    EXPECT_EQ(k.l.db.queryRow("SELECT COUNT(*) FROM `betrieb_vehicles`").get<int64_t>(0), vorher + (text.empty() ? 1 : 0));
  }
  const auto v = VehicleRepository(k.l.db).List(k.betrieb);
  // Only the last case was stored. Its empty drive type and its unknown VAT rate key were not
  // refused but replaced by the defaults checked here.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].DriveType, "combustion");
  EXPECT_EQ(v[0].PrivateUseVatRateKey, "standard");
}

// All due months: a month in a closed year fails alone.
TEST(KfzBuchung, AlleFaelligenMonate) {
  KfzBuch k;
  const int64_t v = k.wagen("one_percent", "2025-11-05");
  k.l.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2025'");
  // Three months are due: November and December 2025 fail in the closed year, January 2026 is
  // booked. February is not yet due on the 27th.
  auto e = BookVehiclePrivateUseDue(k.l.db, v, "2026-02-27", kNeunzehn, 0);
  EXPECT_EQ(e.Done, 1);
  EXPECT_EQ(e.Failed, 2);
  EXPECT_DOUBLE_EQ(e.SumGross, 525.31);
  // The kept message belongs to the earliest month and carries both the label and the month's last
  // day.
  EXPECT_EQ(e.FirstError, "11/2025: Das Geschäftsjahr für 2025-11-30 ist bereits abgeschlossen.");
  // Two rows are the use value and its VAT; this vehicle has no commuting.
  EXPECT_EQ(k.l.count("`reference` = 'KFZ-" + std::to_string(v) + "' AND `booking_date` = '2026-01-31'"), 2);
}

// Eight threads book the same month at once. Exactly one may succeed and the others must get the
// regular refusal. Run on both databases, since the lock on the vehicle row differs between them.
void gleichzeitig(KfzBuch& k) {
  const int64_t v = k.wagen("one_percent", "2026-01-01", 10, 200);
  std::atomic<int> ok{0}, abgelehnt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      try {
        BookVehiclePrivateUseKosten(k.l.db, v, "2026-02-10", 0, 0, 0, 19);
        ++ok;
      } catch (const std::exception& e) {
        // Another error, such as a lock timeout, is deliberately not counted: the sum then falls
        // short of eight and the test fails.
        if (std::string(e.what()) == "Für diesen Monat ist die Privatnutzung bereits gebucht.") ++abgelehnt;
      }
    });
  // The threads hold references to the counters and the ledger, so all must end before these are
  // read.
  for (auto& th : t) th.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(abgelehnt.load(), 7);
  // The one booking consists of four rows: use value, VAT and both commuting parts, which 10 km
  // and 200 days make non-zero. More rows would mean a second booking slipped through.
  EXPECT_EQ(k.l.count("`reference` = 'KFZ-" + std::to_string(v) + "'"), 4);
}

TEST(KfzBuchung, MonatEinmalSQLite) {
  KfzBuch k;
  gleichzeitig(k);
}

TEST(KfzBuchung, MonatEinmalMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // Here the vehicle row is read with FOR UPDATE, so the waiting calls see the first booking once
  // they get the lock.
  KfzBuch k(true);
  gleichzeitig(k);
}

// Logbook share 25 %, costs 12,000.00 of which 9,000.00 carry VAT; booked
// 2,400.00 use value with a VAT base of 1,800.00 and 342.00 VAT.
TEST(KfzBuchung, JahresabgleichFahrtenbuch) {
  KfzBuch k;
  const int64_t v = k.wagen("logbook", "2025-01-01");
  const std::string ref = "KFZ-" + std::to_string(v);
  for (int m = 1; m <= 12; ++m) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "2025-%02d-15", m);
    // The cost rows carry no reference, so they count as costs of the only vehicle and not as
    // booked private use.
    k.zeile("", tag, "4530", "1200", 750);  // running costs
    k.zeile("", tag, "4510", "1200", 250);  // vehicle tax: no VAT
    std::snprintf(tag, sizeof tag, "2025-%02d-28", m);
    k.zeile(ref, tag, "1800", "8955", 200);
    // 28.50 is 19 % of 150.00; twelve such rows give the base of 1,800.00 and the VAT of 342.00.
    k.zeile(ref, tag, "1800", "1776", 28.50, 150, 28.50, true);
  }
  VehicleRepository repo(k.l.db);
  auto a = KfzJahresabgleichBerechnen(k.l.db, repo.Get(v), 2025, kNeunzehn);
  EXPECT_DOUBLE_EQ(a.Gesamtkosten, 12000);
  EXPECT_DOUBLE_EQ(a.Vorsteuerbelastet, 9000);
  // 25 % of 12,000.00.
  EXPECT_DOUBLE_EQ(a.SollEntnahme, 3000);
  // 25 % of the 9,000.00 with VAT; the vehicle tax stays out.
  EXPECT_DOUBLE_EQ(a.SollUStBasis, 2250);
  // The booked 342.00 plus 19 % of the missing base of 450.00.
  EXPECT_DOUBLE_EQ(a.SollUSt, 427.50);
  // The directly inserted monthly rows are enough to make each month count as booked.
  EXPECT_TRUE(a.OffeneMonate.empty());
  KfzJahresabgleichBuchen(k.l.db, v, 2025, kNeunzehn, 0);
  const std::string abgleich = "KFZA-" + std::to_string(v);
  // Only the differences are booked: 3,000.00 - 2,400.00 and 427.50 - 342.00.
  EXPECT_EQ(k.zeilen(abgleich), (std::vector<Z>{{"1800", "8955", 600}, {"1800", "1776", 85.50}}));
  auto ust = k.l.db.queryRow("SELECT `net_amount`, `gross_amount`, `parent_booking_id` FROM `bookings` WHERE "
                             "`reference` = ? AND `is_vat_booking` = 1",
                             {abgleich});
  EXPECT_DOUBLE_EQ(ust.get<double>(0), 450);
  EXPECT_DOUBLE_EQ(ust.get<double>(1), 535.50);
  // The VAT row is linked to the reconciliation's own main row.
  EXPECT_FALSE(ust.at(2).isNull());
  // A second run finds the year balanced and writes nothing.
  EXPECT_TRUE(KfzJahresabgleichBuchen(k.l.db, v, 2025, kNeunzehn, 0).Ausgeglichen());
  // Still the two rows of the first run, because these now count among the booked values.
  EXPECT_EQ(k.l.count("`reference` = '" + abgleich + "'"), 2);
  EXPECT_EQ(errorOf([&] { KfzJahresabgleichBerechnen(k.l.db, repo.Get(v), 1999, kNeunzehn); }), "Ungültiges Jahr.");
}

// Under the 1 % method the use value and the non-deductible commuting
// costs are capped at the year's costs.
TEST(KfzBuchung, JahresabgleichKostendeckelung) {
  KfzBuch k;
  const int64_t v = k.wagen("one_percent", "2025-01-01");
  const std::string ref = "KFZ-" + std::to_string(v);
  for (int m = 1; m <= 12; ++m) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "2025-%02d-28", m);
    k.zeile(ref, tag, "1800", "8955", 500);
    k.zeile(ref, tag, "1800", "1776", 76, 400, 76, true);
  }
  // All non-deductible commuting costs of the year stand in one December row, since only the
  // annual sum matters.
  k.zeile(ref, "2025-12-28", "4679", "4680", 2000);
  // Costs of 5,000.00 stand against 6,000.00 use value and 2,000.00 commuting, 3,000.00 too much.
  k.zeile("", "2025-06-01", "4530", "1200", 5000);
  auto a = KfzJahresabgleichBuchen(k.l.db, v, 2025, kNeunzehn, 0);
  EXPECT_TRUE(a.Gedeckelt);
  // Commuting costs keep their full amount because they fit within the costs; the use value bears
  // the whole reduction.
  EXPECT_DOUBLE_EQ(a.SollWegeNA, 2000);
  EXPECT_DOUBLE_EQ(a.SollEntnahme, 3000);
  EXPECT_DOUBLE_EQ(a.SollUStBasis, 2400);
  // Both rows run in reverse: 6,000.00 falls to 3,000.00, and VAT falls by 19 % of 4,800.00 -
  // 2,400.00 = 456.00. Commuting is unchanged and gets no row.
  EXPECT_EQ(k.zeilen("KFZA-" + std::to_string(v)), (std::vector<Z>{{"8955", "1800", 3000}, {"1776", "1800", 456}}));
  EXPECT_EQ(k.l.db.queryRow("SELECT `description` FROM `bookings` WHERE `reference` = ? ORDER BY `id` LIMIT 1",
                            {"KFZA-" + std::to_string(v)})
                .get<std::string>(0),
            "Jahresabgleich Kfz-Privatnutzung 2025 – Kombi (Kostendeckelung)");
  ASSERT_FALSE(a.Hinweise.empty());
  // The cap's note comes before any other note on the year.
  EXPECT_EQ(a.Hinweise[0].rfind("Kostendeckelung:", 0), 0u);
}

// A month still open refuses the reconciliation, naming it; costs that
// cannot be read end it instead of counting as 0.
TEST(KfzBuchung, JahresabgleichOffenOderUnlesbar) {
  KfzBuch k;
  const int64_t v = k.wagen("logbook", "2026-07-01");
  // The end of use is set in the table after creation, which limits the year to July through
  // October.
  k.l.db.exec("UPDATE `betrieb_vehicles` SET `use_end_date` = '2026-10-15' WHERE `id` = ?", {v});
  // August is the only month with costs, and so the only one reported as open under the logbook
  // method.
  k.zeile("", "2026-08-10", "4530", "1200", 400);
  auto a = KfzJahresabgleichBerechnen(k.l.db, VehicleRepository(k.l.db).Get(v), 2026, kNeunzehn);
  EXPECT_EQ(a.Von, "2026-07");
  // The end of the last month in use, not the 15th on which use ended.
  EXPECT_EQ(a.Buchungstag, "2026-10-31");
  EXPECT_EQ(a.OffeneMonate, (std::vector<std::string>{"08/2026"}));
  EXPECT_EQ(errorOf([&] { KfzJahresabgleichBuchen(k.l.db, v, 2026, kNeunzehn, 0); }),
            "Für 2026 sind noch Monate offen ([08/2026]) – bitte zuerst die Privatnutzung dieser Monate buchen.");
  // A second active vehicle makes the costs be attributed through the
  // contracts; when they cannot be read the reconciliation stops.
  k.wagen("none", "2026-01-01");
  // Renaming the table makes the read fail for real, so the test sees how the error travels
  // through the reconciliation.
  k.l.db.exec("ALTER TABLE `betrieb_contracts` RENAME TO `betrieb_contracts_weg`");
  // The cost error must appear, not the message about open months: costs are read before open
  // months are judged.
  EXPECT_NE(errorOf([&] { KfzJahresabgleichBuchen(k.l.db, v, 2026, kNeunzehn, 0); }).find("Kfz-Kosten konnten nicht gelesen werden"),
            std::string::npos);
  // Neither monthly nor reconciliation rows may remain after the two refusals; the pattern covers
  // both references.
  EXPECT_EQ(k.l.count("`reference` LIKE 'KFZ%'"), 0);
}

}  // namespace
}  // namespace kh::betriebe
