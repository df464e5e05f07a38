#include <gtest/gtest.h>

#include "web/belege/angebote_testbasis.h"
#include "web/belege/liquiditaet.h"

namespace kh::web {
namespace {

TEST(Liquiditaet, ZeitraumMindestbestandUndBalken) {
  for (auto [wert, tage] : {std::pair{"45", 90}, {"", 90}, {"abc", 90}, {"30", 30}, {"180", 180}, {"365", 365}})
    EXPECT_EQ(liquiditaetTage(wert), tage) << wert;
  struct Fall {
    const char* wert;
    const char* einstellung;
    double ergebnis;
  } faelle[] = {{"1.500,50", "9", 1500.5}, {"", "250", 250}, {" ", "0", 0}, {"abc", "9", 0}, {"", "kaputt", 0}};
  for (const auto& f : faelle) EXPECT_DOUBLE_EQ(liquiditaetMindestbestand(f.wert, f.einstellung), f.ergebnis) << f.wert;

  EXPECT_EQ(liquiditaetHoehen({{0, 0, 0}, {0, 0, 0}}), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(liquiditaetHoehen({{1000, 10, 0}, {-500, 0, 20}, {250, 0, 0}}), (std::vector<int64_t>{140, 70, 35}));
  // A larger receipt sets the scale.
  EXPECT_EQ(liquiditaetHoehen({{1000, 2000, 0}}), (std::vector<int64_t>{70}));
}

TEST(Liquiditaet, SeiteNenntDieWerteUndSagtDassDieVorschauFehlt) {
  angebotetest::AngebotUmgebung u;
  u.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('liquiditaet_mindestbestand', '2.500,00')");
  auto a = u.chef.get("/finance/liquiditaet?tage=180");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"180\" selected>6 Monate</option>")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "value=\"2500,00\""));
  EXPECT_TRUE(enthaelt(a.body, "id=\"liquiditaet-nicht-verfuegbar\""));
  a = u.chef.get("/finance/liquiditaet?tage=45&mindestbestand=1.500,50");
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"90\" selected>90 Tage</option>"));
  EXPECT_TRUE(enthaelt(a.body, "value=\"1500,50\""));
}

}  // namespace
}  // namespace kh::web
