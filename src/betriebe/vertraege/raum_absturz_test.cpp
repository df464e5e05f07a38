// A process that books the due cost positions of new premises with a
// private share, killed with SIGKILL at random moments: every position is
// booked whole (business share, input VAT and private part) or not at all,
// at most once, its link to the booking is set exactly when its rows exist,
// and the booking numbers have no gap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/raumbuchungen.h"
#include "finance/ledger_testbasis.h"
#include "testutil/kind.h"

namespace kh::betriebe::raumabsturz {
namespace {

TEST(RaumAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_RAUM_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const int64_t betrieb = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  const int64_t bank =
      db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
  try {
    PremiseRepository repo(db);
    for (int i = 0;; ++i) {
      // An office of 100 m², a quarter of it used for the business.
      PremiseInput raum;
      raum.Name = "Büro " + std::to_string(i);
      raum.DeductionMethod = "area_share";
      raum.TotalSqm = 100;
      raum.BusinessSqm = 25;
      const int64_t r = repo.Create(betrieb, raum);
      for (int monat = 1; monat <= 3; ++monat) {
        PremiseCostInput pos;
        pos.PremiseID = r;
        pos.CostType = "rent";
        pos.Direction = "expense";
        pos.Label = "Miete " + std::to_string(monat);
        pos.DueDate = "2026-0" + std::to_string(monat) + "-05";
        pos.AmountNet = 1000;
        pos.VatRateKey = "custom";
        pos.VatRate = 19;
        repo.SavePremiseCost(betrieb, 0, pos);
      }
      const auto e = BookPremiseCostDue(db, r, bank, betrieb, 0);
      if (e.Failed) throw std::runtime_error(e.FirstError);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(RaumAbsturz, SigkillBeiRaumkosten) {
  finance::testbasis::Ledger l;
  const int64_t betrieb = l.betrieb("a");
  l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
            {betrieb, l.konto("1576")});
  auto anzahl = [&] { return l.count(); };
  std::mt19937 rng(1618);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = anzahl();
    const int status = testutil::kindAbschiessen("RaumAbsturz.KindProzess", {"KH_RAUM_KIND_DB=" + l.path()},
                                                 [&] { return anzahl() != vorher; }, std::chrono::microseconds(150000),
                                                 rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");

  // The rows of each position's reference: 250,00 business share, 47,50
  // input VAT and 892,50 private part with its VAT, or nothing.
  std::map<std::string, std::pair<int64_t, double>> jePosition;
  for (const auto& r : l.db.query("SELECT `reference`, COUNT(*), SUM(`amount`) FROM `bookings` WHERE `reference` LIKE "
                                  "'RAUM-%' GROUP BY `reference`"))
    jePosition[r.get<std::string>(0)] = {r.get<int64_t>(1), r.get<double>(2)};
  ASSERT_GT(jePosition.size(), 100u);
  std::set<std::pair<int64_t, double>> formen;
  for (const auto& [ref, form] : jePosition) formen.insert(form);
  ASSERT_EQ(formen.size(), 1u) << "Positionen mit abweichenden Zeilen";
  EXPECT_EQ(formen.begin()->first, 3);
  EXPECT_NEAR(formen.begin()->second, 250 + 47.5 + 892.5, 0.001);

  // A position is linked exactly when its rows exist, to one of them.
  int64_t gebucht = 0;
  for (const auto& r : l.db.query("SELECT `id`, COALESCE(`booking_id`, 0) FROM `betrieb_premise_costs`")) {
    const std::string ref = "RAUM-" + std::to_string(r.get<int64_t>(0));
    const int64_t buchung = r.get<int64_t>(1);
    ASSERT_EQ(buchung != 0, jePosition.count(ref) == 1) << ref;
    if (!buchung) continue;
    ++gebucht;
    EXPECT_EQ(l.db.queryRow("SELECT `reference` FROM `bookings` WHERE `id` = ?", {buchung}).get<std::string>(0), ref);
  }
  EXPECT_EQ(gebucht, int64_t(jePosition.size()));
  finance::testbasis::nummernLueckenlos(l.db);
}

}  // namespace
}  // namespace kh::betriebe::raumabsturz
