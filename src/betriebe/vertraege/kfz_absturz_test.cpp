// A process that books the private use of new vehicles month by month and
// then reconciles their year, killed with SIGKILL at random moments: every
// month of every vehicle is booked whole (all its rows) or not at all, and
// at most once; the booking numbers have no gap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>

#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "finance/ledger_testbasis.h"
#include "testutil/kind.h"

namespace kh::betriebe::kfzabsturz {
namespace {

using testutil::zahl;

TEST(KfzAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_KFZ_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const int64_t betrieb = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  const auto satz = [](const std::string&) { return 19.0; };
  try {
    for (int i = 0;; ++i) {
      VehicleInput in;
      in.Name = "Wagen " + std::to_string(i);
      in.PrivateUseMethod = "one_percent";
      in.GrossListPrice = 45678.90;
      in.FirstUseDate = "2025-03-20";
      in.CommuteKm = 25;
      in.CommuteDays = 220;
      in.PrivateUseVat = true;
      const int64_t v = VehicleRepository(db).Create(betrieb, in);
      BookVehiclePrivateUseDue(db, v, "2026-03-31", satz, 0);
      KfzJahresabgleichBuchen(db, v, 2025, satz, 0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(KfzAbsturz, SigkillBeiPrivatnutzungUndJahresabgleich) {
  finance::testbasis::Ledger l;
  const int64_t betrieb = l.betrieb("a");
  l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
            {betrieb, l.konto("1776")});
  auto anzahl = [&] { return l.count(); };
  std::mt19937 rng(2718);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = anzahl();
    const int status = testutil::kindAbschiessen("KfzAbsturz.KindProzess", {"KH_KFZ_KIND_DB=" + l.path()},
                                                 [&] { return anzahl() != vorher; }, std::chrono::microseconds(150000),
                                                 rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");

  // The rows of one month of one vehicle: every month booked has as many
  // rows as every other (a month is whole or absent, and booked once).
  std::map<std::pair<std::string, std::string>, int64_t> jeMonat;
  for (const auto& r : l.db.query("SELECT `reference`, SUBSTR(`booking_date`, 1, 7), COUNT(*) FROM `bookings` WHERE "
                                  "`reference` LIKE 'KFZ-%' GROUP BY `reference`, SUBSTR(`booking_date`, 1, 7)"))
    jeMonat[{r.get<std::string>(0), r.get<std::string>(1)}] = r.get<int64_t>(2);
  ASSERT_GT(jeMonat.size(), 100u);
  std::map<int64_t, int> haeufigkeit;
  for (const auto& [k, n] : jeMonat) ++haeufigkeit[n];
  ASSERT_EQ(haeufigkeit.size(), 1u) << "Monate mit abweichender Zeilenzahl";
  // A reconciliation is whole too: all its rows or none per vehicle.
  std::set<int64_t> abgleich;
  for (const auto& r : l.db.query("SELECT COUNT(*) FROM `bookings` WHERE `reference` LIKE 'KFZA-%' GROUP BY "
                                  "`reference`"))
    abgleich.insert(r.get<int64_t>(0));
  EXPECT_LE(abgleich.size(), 1u);
  finance::testbasis::nummernLueckenlos(l.db);
}

}  // namespace
}  // namespace kh::betriebe::kfzabsturz
