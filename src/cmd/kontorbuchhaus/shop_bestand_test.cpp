/*
 * Counts callback runs against real sleeps, with a short delay and with the default one.
 */
#include "cmd/kontorbuchhaus/shop_bestand.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kh::cmd {
namespace {

TEST(ShopBestand, MeldetEinmalNachDerLetztenBuchung) {
  std::atomic<int> meldungen{0};
  ShopBestand s([&] {
    ++meldungen;
    return std::vector<std::string>{};
  }, std::chrono::milliseconds(200));
  for (int i = 0; i < 5; ++i) {
    s.ShopBestandAnstossen();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(meldungen.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(meldungen.load(), 1);
  s.ShopBestandAnstossen();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(meldungen.load(), 2);
}

TEST(ShopBestand, TenMovementsGiveOneReportThreeSecondsAfterTheLast) {
  std::atomic<int> meldungen{0};
  // Not atomic: written before the counter's increment and read only after the counter shows 1.
  std::chrono::steady_clock::time_point gemeldet;
  ShopBestand s([&] {
    gemeldet = std::chrono::steady_clock::now();
    ++meldungen;
    return std::vector<std::string>{};
  });
  for (int i = 0; i < 10; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.ShopBestandAnstossen();
  }
  const auto letzte = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The first call's own deadline would fall about 1200 ms after the last call, so zero at 2500 ms
  // shows the restart.
  EXPECT_EQ(meldungen.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(meldungen.load(), 1);
  // letzte is taken just after the last call set its deadline, so the gap can fall slightly short
  // of 3000 ms.
  EXPECT_GE(gemeldet - letzte, std::chrono::milliseconds(2990));
}

}  // namespace
}  // namespace kh::cmd
