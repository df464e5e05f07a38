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

}  // namespace
}  // namespace kh::cmd
