// Eight threads of one process and a second process with its own MariaDB
// connection book the same premise positions, home-office flat rates,
// private-use months of a vehicle and per-diem entries at once: each
// position, month and entry is booked once, the flat rates of the year stay
// within the maximum of 1,260.00, and no booking number is drawn twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "betriebe/vertraege/raumbuchungen.h"
#include "finance/anlagen/tagegeld.h"
#include "finance/ledger_testbasis.h"

namespace kh::betriebe {
namespace {

using testutil::zahl;

const MonatsSatz kSatz = [](const std::string&) { return 19.0; };

// Refusals a worker may meet because another one was first.
const std::set<std::string> kErwartet = {
    "Die Tagespauschale 2025 ist für diesen Raum bereits gebucht.",
    "Der Höchstbetrag von 1.260,00 € für 2025 ist mit bereits gebuchten Pauschalen ausgeschöpft.",
    "die gewählten Einträge sind bereits gebucht oder nicht vorhanden",
    "mindestens ein Reisetag wurde zwischenzeitlich bereits gebucht",
};

struct Buecher {
  int64_t betrieb = 0, bank = 0, buero = 0, wagen = 0;
  std::vector<int64_t> zimmer, tage;
};

Buecher einrichten(const finance::testbasis::Ledger& l) {
  Buecher b;
  b.betrieb = l.betrieb("a");
  b.bank = l.konto("1200");
  l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`, `output_account_id`) "
            "VALUES (?, 19, ?, ?)",
            {b.betrieb, l.konto("1576"), l.konto("1776")});
  PremiseRepository raeume(l.db);
  PremiseInput buero;
  buero.Name = "Büro Nord";
  buero.DeductionMethod = "area_share";
  buero.TotalSqm = 100;
  buero.BusinessSqm = 25;
  b.buero = raeume.Create(b.betrieb, buero);
  for (int m = 1; m <= 6; ++m) {
    PremiseCostInput in;
    in.PremiseID = b.buero;
    in.CostType = "rent";
    in.Direction = "expense";
    in.Label = "Miete " + std::to_string(m);
    in.DueDate = "2026-0" + std::to_string(m) + "-05";
    in.AmountNet = 1000;
    in.VatRateKey = "standard";
    in.VatRate = 19;
    raeume.SavePremiseCost(b.betrieb, 0, in);
  }
  // 150 to 153 days of 6.00: the first flat rate takes 900.00, the second
  // the remaining 360.00, the others nothing.
  for (int i = 0; i < 4; ++i) {
    PremiseInput z;
    z.Name = "Zimmer " + std::to_string(i);
    z.PremiseType = "home_office";
    z.DeductionMethod = "day_flat_rate";
    z.ActivityCenter = true;
    z.DayFlatRateDays = 150 + i;
    b.zimmer.push_back(raeume.Create(b.betrieb, z));
  }
  VehicleInput v;
  v.Name = "Kombi";
  v.PrivateUseMethod = "one_percent";
  v.GrossListPrice = 45678.90;
  v.FirstUseDate = "2026-01-01";
  v.PrivateUseVat = true;
  b.wagen = VehicleRepository(l.db).Create(b.betrieb, v);
  for (int t = 1; t <= 6; ++t)
    b.tage.push_back(l.db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `travel_date`, "
                               "`absence_hours`, `rate_type`, `amount`) VALUES (?, 'unternehmer', ?, 10, 'partial', 14)",
                               {b.betrieb, "2026-03-0" + std::to_string(t)})
                         .lastInsertId);
  return b;
}

// One worker's run: everything due, the flat rates room by room, the
// per-diem entries all at once or one by one. Returns the unexpected
// errors, one a line.
std::string arbeit(const db::DB& db, const Buecher& b, bool einzeln) {
  std::string fehler;
  auto erwartet = [&](const std::exception& e) {
    if (!kErwartet.count(e.what())) fehler += std::string(e.what()) + "\n";
  };
  try {
    const auto r = BookPremiseCostDue(db, b.buero, b.bank, b.betrieb, 0);
    // A worker that comes late finds nothing open; a position another
    // worker took meanwhile fails alone with its refusal.
    if (r.Failed > 0 && r.FirstError.find("bereits gebucht") == std::string::npos) fehler += r.FirstError + "\n";
  } catch (const std::exception& e) {
    if (std::string(e.what()) != "Es sind keine offenen Positionen vorhanden.") fehler += std::string(e.what()) + "\n";
  }
  for (int64_t z : b.zimmer) {
    try {
      BookPremiseFlatRate(db, z, 2025, 0);
    } catch (const std::exception& e) {
      erwartet(e);
    }
  }
  const auto k = BookVehiclePrivateUseDue(db, b.wagen, "2026-06-30", kSatz, 0);
  if (k.Failed > 0 && k.FirstError.find("bereits gebucht") == std::string::npos) fehler += k.FirstError + "\n";
  std::vector<std::vector<int64_t>> buchen;
  if (einzeln)
    for (int64_t t : b.tage) buchen.push_back({t});
  else
    buchen.push_back(b.tage);
  for (const auto& ids : buchen) {
    try {
      finance::BookPerDiems(db, b.betrieb, 0, ids, 0, "2026-03-31", 0);
    } catch (const std::exception& e) {
      erwartet(e);
    }
  }
  return fehler;
}

TEST(Gleichzeitig, AchtThreadsUndZweiterProzessMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  finance::testbasis::Ledger l(true);
  const Buecher b = einrichten(l);
  ASSERT_EQ(VehicleOpenPrivateUseMonths(l.db, VehicleRepository(l.db).Get(b.wagen), "2026-06-30", kSatz).size(), 6u);

  // The second process is forked before any thread starts and waits for
  // the threads' start signal, so both run at the same time.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    close(start[1]);
    char c = 0;
    int rc = read(start[0], &c, 1) == 1 ? 0 : 2;
    try {
      db::DB eigen = db::openMariaDB(l.srv->host, l.srv->port, l.mariaName, l.srv->user, l.srv->password, "");
      const std::string f = arbeit(eigen, b, true);
      if (!f.empty()) {
        std::fprintf(stderr, "zweiter Prozess:\n%s", f.c_str());
        rc = 1;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zweiter Prozess: %s\n", e.what());
      rc = 1;
    }
    std::_Exit(rc);
  }
  close(start[0]);
  std::vector<std::string> fehler(8);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) ts.emplace_back([&, t] { fehler[t] = arbeit(l.db, b, t % 2 == 1); });
  ASSERT_EQ(write(start[1], "x", 1), 1);
  close(start[1]);
  for (auto& t : ts) t.join();
  int status = 0;
  waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const auto& f : fehler) EXPECT_EQ(f, "");

  // Each rent position once: business share, input VAT and private part,
  // the bank credited 1,190.00 per month.
  for (const auto& r : l.db.query("SELECT `id`, `booking_id` FROM `betrieb_premise_costs` WHERE `premise_id` = ?",
                                  {b.buero})) {
    EXPECT_TRUE(r.opt<int64_t>(1)) << r.get<int64_t>(0);
    EXPECT_EQ(l.count("`reference` = 'RAUM-" + std::to_string(r.get<int64_t>(0)) + "'"), 3);
  }
  EXPECT_DOUBLE_EQ(l.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `credit_account_id` = ? "
                                 "AND `reference` LIKE 'RAUM-%'",
                                 {b.bank})
                       .get<double>(0),
                   6 * 1190.0);
  // Two flat rates, together exactly the maximum.
  auto p = l.db.queryRow("SELECT COUNT(*), COALESCE(SUM(`amount_net`), 0) FROM `betrieb_premise_costs` WHERE "
                         "`cost_type` = 'other' AND `booking_id` IS NOT NULL");
  EXPECT_EQ(p.get<int64_t>(0), 2);
  EXPECT_DOUBLE_EQ(p.get<double>(1), 1260.0);
  // Each private-use month once.
  EXPECT_TRUE(VehicleOpenPrivateUseMonths(l.db, VehicleRepository(l.db).Get(b.wagen), "2026-06-30", kSatz).empty());
  const std::string kfz = "`reference` = 'KFZ-" + std::to_string(b.wagen) + "' AND `source_type` = 'manual'";
  EXPECT_EQ(l.count(kfz), 6);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(DISTINCT `booking_date`) FROM `bookings` WHERE " + kfz), 6);
  // Each per-diem entry on one booking whose amount is its entries' sum.
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `betrieb_per_diems` WHERE `booking_id` IS NULL"), 0);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`description` LIKE 'Verpflegungsmehraufwand%' AND "
                       "b.`amount` <> (SELECT SUM(p.`amount`) FROM `betrieb_per_diems` p WHERE p.`booking_id` = b.`id`)"),
            0);
  EXPECT_DOUBLE_EQ(
      l.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `description` LIKE 'Verpflegungsmehraufwand%'")
          .get<double>(0),
      6 * 14.0);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) - COUNT(DISTINCT `booking_number`) FROM `bookings`"), 0);
}

}  // namespace
}  // namespace kh::betriebe
