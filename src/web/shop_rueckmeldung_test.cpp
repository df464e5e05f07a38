/*
 * Puts counting lambdas in place of the shop round, so that runden shows how many rounds ran. The
 * rounds run on another thread, so abwarten() comes before each count.
 */
#include "web/shop_rueckmeldung.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/rueckmeldung_testbasis.h"

namespace kh::web {
namespace {

TEST(ShopRueckmelder, OneWorkerAndOneMoreRoundForCallsWhileItRuns) {
  betriebe::testbasis::Frisch f;
  shop::test::Rueckmeldewelt w(f.db);
  std::atomic<int> runden{0};
  std::promise<void> los;
  std::shared_future<void> freigabe = los.get_future().share();
  ShopRueckmelder r(f.db, shop::test::kRueckmeldeKey, [&] {
    // Holds the first round open, so the five calls below all find laeuft_ set. They share one
    // flag, which gives 1 + 1 = 2 rounds, not 6.
    if (++runden == 1) freigabe.wait();
    return std::vector<std::string>{};
  });
  r.anstossen();
  for (int i = 0; i < 5; ++i) r.anstossen();  // while the first round waits
  los.set_value();
  r.abwarten();
  EXPECT_EQ(runden.load(), 2);

  // Nothing can be due: no round at all.
  f.db.exec("UPDATE `shop_connections` SET `is_active` = 0");
  r.anstossen();
  r.abwarten();
  EXPECT_EQ(runden.load(), 2);

  // After the end no worker starts any more.
  f.db.exec("UPDATE `shop_connections` SET `is_active` = 1");
  r.beenden();
  r.anstossen();
  r.abwarten();
  EXPECT_EQ(runden.load(), 2);
}

TEST(ShopRueckmelder, AnAbortedRoundEndsOnlyThatRound) {
  betriebe::testbasis::Frisch f;
  shop::test::Rueckmeldewelt w(f.db);
  std::atomic<int> runden{0};
  ShopRueckmelder r(f.db, shop::test::kRueckmeldeKey, [&]() -> std::vector<std::string> {
    ++runden;
    // Leaves the lambda on the worker thread, where an uncaught exception would end the process;
    // arbeiten() catches it and still clears laeuft_, so the second start runs.
    throw std::runtime_error("Adapter ohne Wert");
  });
  r.anstossen();
  r.abwarten();
  r.anstossen();
  r.abwarten();
  EXPECT_EQ(runden.load(), 2);
}

}  // namespace
}  // namespace kh::web
