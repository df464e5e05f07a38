/*
 * Checks the measurement sheets of a project, from the bare line arithmetic up to the entry that a
 * sheet is turned into. The plain test needs no database, while the parameterised one runs on
 * sqlite and on mariadb. The latter is one continuous scenario: its steps build on the rows left
 * by earlier ones, so moving a statement changes the expected sums, counts and ids.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Aufmasse : public DialektTest {};

}  // namespace

TEST(AufmassRechnung, ZeilenUndZahlen) {
  // A count of 0 without dimensions is one piece. The product is rounded to three places: 3 ×
  // 1.111 × 1.111 = 3.702963 becomes 3.703, and the deduction 2.01 × 1.01 = 2.0301 becomes -2.03.
  EXPECT_DOUBLE_EQ(ZeilenMenge(0, {}, {}, {}, false), 1);
  EXPECT_DOUBLE_EQ(ZeilenMenge(3, 1.111, 1.111, {}, false), 3.703);
  EXPECT_DOUBLE_EQ(ZeilenMenge(1, 2.01, 1.01, {}, true), -2.03);
  for (auto [v, t] : std::vector<std::pair<double, std::string>>{
           {2.5, "2,5"}, {10, "10"}, {1234.5678, "1234,568"}, {0.0004, "0"}, {-1.25, "-1,25"}})
    EXPECT_EQ(zahlDE(v), t) << v;
  AufmassZeile z{0, "", 2, 3.5, std::nullopt, 2.75, true, 0};
  EXPECT_EQ(z.Formel(), "\u2212 2 \u00d7 3,5 \u00d7 2,75");
}

INSTANTIATE_TEST_SUITE_P(Dialekte, Aufmasse, ::testing::Values("sqlite", "mariadb"));

TEST_P(Aufmasse, ErfassenUndUebernehmen) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  EXPECT_EQ(fehlerVon([&] { repo->AufmassAnlegen(p, "  ", "", 0, "", 1, 19, 0); }), "bitte die Leistung bezeichnen");
  int64_t m = repo->AufmassAnlegen(p, "Wandfläche", "", 0, "", 24.90, 19, 0);
  int64_t andere = repo->AufmassAnlegen(p, "Decke", "MTK", 0, "", 10, 19, 0);
  EXPECT_EQ(fehlerVon([&] { repo->AufmassUebernehmen(m, 0); }),
            "die ermittelte Menge ist 0 \u2013 bitte zuerst Zeilen erfassen");
  repo->AufmassZeileAnlegen(m, "Wand Nord", 1, 5, 2.5, std::nullopt, false);
  repo->AufmassZeileAnlegen(m, "Fenster", 1, 2.01, 1.01, std::nullopt, true);
  repo->AufmassZeileAnlegen(andere, "", 0, std::nullopt, std::nullopt, std::nullopt, false);
  // The wall gives 5 × 2.5 = 12.5, the window takes off 2.03, leaving 10.47; at 24.90 that is
  // 260.703, rounded to 260.70. The unit was passed empty and reads back as MTK.
  auto l = repo->Aufmasse(p);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Einheit, "MTK");
  EXPECT_DOUBLE_EQ(l[0].Menge, 10.47);
  EXPECT_DOUBLE_EQ(l[0].Betrag(), 260.70);
  EXPECT_DOUBLE_EQ(l[1].Zeilen.at(0).Anzahl, 1);
  EXPECT_EQ(l[1].Zeilen.at(0).Formel(), "1");

  auto [e1, neu1] = repo->AufmassUebernehmen(m, 0);
  EXPECT_TRUE(neu1);
  // A date set by hand shows that the second takeover updates the same entry and leaves its date
  // alone, while the quantity grows by 1 to 11.47.
  db.exec("UPDATE `erp_project_entries` SET `entry_date` = '2026-01-02' WHERE `id` = ?", {e1});
  repo->AufmassZeileAnlegen(m, "Wand Süd", 1, 1, 1, std::nullopt, false);
  auto [e2, neu2] = repo->AufmassUebernehmen(m, 0);
  EXPECT_EQ(e2, e1);
  EXPECT_FALSE(neu2);
  Entry e = repo->GetEntry(e1);
  EXPECT_EQ(e.EntryDate, "2026-01-02");
  EXPECT_DOUBLE_EQ(e.Quantity, 11.47);
  EXPECT_EQ(e.Title, "Aufmaß: Wandfläche");
  EXPECT_EQ(e.Description.value_or(""), "Menge nach Aufmaß (3 Zeile(n))");
  EXPECT_EQ(e.EntryType, "material");

  int64_t ent = beleg(db, b, "invoice", "RE-1");
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {ent, e1});
  EXPECT_EQ(fehlerVon([&] { repo->AufmassUebernehmen(m, 0); }),
            "die übernommene Position ist abgerechnet oder steht in einem Rechnungsentwurf");
  // With the entry gone the sheet is free again, so the next takeover creates a new one.
  repo->DeleteEntry(e1);
  auto [e3, neu3] = repo->AufmassUebernehmen(m, 0);
  EXPECT_TRUE(neu3);
  EXPECT_NE(e3, e1);

  // a line of another measurement is left alone; deleting takes the lines along
  repo->AufmassZeileLoeschen(andere, l[0].Zeilen[0].ID);
  EXPECT_EQ(repo->Aufmasse(p)[0].Zeilen.size(), 3u);
  repo->AufmassLoeschen(m);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `project_measurement_lines` WHERE `measurement_id` = ?", {m}), 0);
  EXPECT_EQ(repo->Aufmasse(p).size(), 1u);
  EXPECT_EQ(fehlerVon([&] { repo->AufmassUebernehmen(m, 0); }), "Aufmaß nicht gefunden");
  EXPECT_EQ(repo->AufmassProjekt(andere), p);
}
