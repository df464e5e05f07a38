/*
 * Tests the badge rules on fixed inputs and the menu functions in two ways: MenueOrdnen on maps
 * built by hand, and saving, loading and resetting against a database. The database steps sit in
 * one helper that both the SQLite and the MariaDB test call, so the two must give the same
 * results.
 */
#include "betriebe/stamm/anzeige.h"

#include <gtest/gtest.h>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/betriebe_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

TEST(Anzeige, KuerzelUndFarbe) {
  // An empty err means that the call must succeed; otherwise the exception text must match it
  // exactly.
  struct {
    const char *code, *colour, *wantCode, *wantColour, *err;
  } cases[] = {
      {" AB ", " #2D6FF2 ", "AB", "#2d6ff2", ""},
      {"Äö1", "", "Äö1", "", ""},
      {"ab", "#abcdef", "ab", "#abcdef", ""},
      {"", "keine Farbe", "", "", ""},
      {"ABCD", "", "", "", "Anzeige-Kürzel: höchstens 3 Buchstaben oder Ziffern"},
      {"A-B", "", "", "", "Anzeige-Kürzel: höchstens 3 Buchstaben oder Ziffern"},
      {"AB", "#12345", "", "", "Anzeige-Farbe: bitte eine Farbe im Format #rrggbb wählen"},
  };
  for (const auto& c : cases) {
    try {
      auto [code, colour] = AnzeigeNormalisieren(c.code, c.colour);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_STREQ(c.err, "") << c.code;
      EXPECT_EQ(code, c.wantCode);
      EXPECT_EQ(colour, c.wantColour);
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.err) << c.code;
    }
  }
  Betrieb b;
  EXPECT_EQ(b.AnzeigeFarbe(), "#2d6ff2");
  // Without the leading # the stored colour is invalid and the default applies.
  b.DisplayColor = "aabbcc";
  EXPECT_EQ(b.AnzeigeFarbe(), "#2d6ff2");
  b.DisplayColor = " #AABBCC";
  EXPECT_EQ(b.AnzeigeFarbe(), "#aabbcc");

  EXPECT_EQ(AnzeigeTextfarbe("#ffffff"), "#111827");
  EXPECT_EQ(AnzeigeTextfarbe("#2d6ff2"), "#ffffff");
  EXPECT_EQ(AnzeigeTextfarbe("#6c757d"), "#ffffff");
  EXPECT_EQ(AnzeigeTextfarbe("#aaaaaa"), "#111827");  // 170: just above 0.4
  EXPECT_EQ(AnzeigeTextfarbe("#a9a9a9"), "#ffffff");  // 169
  // Upper case and a leading blank are not normalised here, so both get the fallback instead of
  // the dark text that "#ffffff" gets.
  EXPECT_EQ(AnzeigeTextfarbe("#FFFFFF"), "#ffffff");
  EXPECT_EQ(AnzeigeTextfarbe(" #ffffff"), "#ffffff");
}

TEST(Anzeige, MenueOrdnen) {
  const std::vector<std::string> std4{"k1", "k2", "k3", "k4"};
  auto set = [](std::vector<std::pair<std::string, int>> v) {
    MenueEinstellungen m;
    for (auto& [k, p] : v) m[k] = MenueEinstellung{k, p, false};
    return m;
  };
  // k4 has no stored position and follows k3, its nearest earlier standard key, not the end of the
  // list.
  auto s1 = set({{"k1", 3}, {"k2", 1}, {"k3", 2}});
  EXPECT_EQ(MenueOrdnen(std4, &s1), (std::vector<std::string>{"k2", "k3", "k4", "k1"}));
  // k1 has no earlier key and goes to the front; k2 then follows the k1 just placed.
  auto s2 = set({{"k3", 1}, {"k4", 2}});
  EXPECT_EQ(MenueOrdnen(std4, &s2), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
  // k3 and k4 share position 1 and are ordered by key; x is no standard key and vanishes despite
  // its lowest position.
  auto s3 = set({{"k4", 1}, {"k3", 1}, {"x", 0}, {"k1", 2}, {"k2", 3}});
  EXPECT_EQ(MenueOrdnen(std4, &s3), (std::vector<std::string>{"k3", "k4", "k1", "k2"}));
  EXPECT_EQ(MenueOrdnen(std4, nullptr), std4);
}

namespace {
void menue(const db::DB& db) {
  const int64_t b = neuerBetrieb(db, "Menü GmbH");
  EXPECT_TRUE(MenueLaden(db, 0).empty());
  EXPECT_THROW(MenueSpeichern(db, 0, {}, {}, {"k1"}, {}), Error);
  // x and the second k3 are dropped and the missing k2 is appended, which gives k3, k1, k2 at
  // positions 1 to 3.
  MenueSpeichern(db, b, {"k3", "x", "k3", "k1"}, {"k2", "k3"}, {"k1", "k2", "k3"}, {"k3"});
  auto m = MenueLaden(db, b);
  // Has to come before the lookups, because operator[] would add a default entry for a missing
  // key.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["k3"].Position, 1);
  EXPECT_EQ(m["k1"].Position, 2);
  EXPECT_EQ(m["k2"].Position, 3);
  EXPECT_TRUE(m["k2"].Ausgeblendet);
  EXPECT_FALSE(m["k3"].Ausgeblendet);  // fixed entries cannot be hidden
  MenueZuruecksetzen(db, b);
  EXPECT_TRUE(MenueLaden(db, b).empty());
}
}  // namespace

TEST(Anzeige, MenueSQLite) {
  Frisch f;
  menue(f.db);
}

TEST(Anzeige, MenueMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  menue(f.db);
}
