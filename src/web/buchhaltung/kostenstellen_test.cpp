#include <gtest/gtest.h>

#include "finance/kostenstellen.h"
#include "odswriter/odswriter.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web::buchhaltungtest {
namespace {

TEST(Kostenstellen, AuslastungUndNummernvorschlag) {
  struct Fall {
    std::optional<double> budget;
    double ausgaben;
    double breite;
    const char* klasse;
  } faelle[] = {{1000, 850, 85, "bg-warning"}, {1000, 1000, 100, "bg-danger"}, {1000, 1500, 100, "bg-danger"},
                {1000, 500, 50, "bg-success"}, {std::nullopt, 500, 0, "bg-success"}, {0, 500, 0, "bg-success"}};
  for (const auto& f : faelle) {
    finance::CostCenter c;
    c.BudgetAnnual = f.budget;
    c.Spent = f.ausgaben;
    EXPECT_DOUBLE_EQ(c.ProgressBarWidth(), f.breite);
    EXPECT_EQ(c.ProgressBarClass(), f.klasse);
  }
  Buchhaltung u;
  finance::CostCenterRepository repo(u.db);
  EXPECT_EQ(repo.NextNumber(), "100");
  for (const char* n : {"100", "0105", "K7"}) repo.Create(n, "X", 0, 0, 0);
  EXPECT_EQ(repo.NextNumber(), "0106");
}

TEST(Kostenstellen, SeitenZahlenUndExport) {
  Buchhaltung u;
  auto a = u.chef.postForm("/costcenters/new", formular({{"number", "200"}, {"name", "Werkstatt"},
                                                          {"budget_annual", "1.000,00"}, {"budget_warning_pct", "-5"}}));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(u.chef.postForm("/costcenters/new", formular({{"number", "200"}, {"name", "Doppelt"}})).body,
            "Kostenstelle konnte nicht angelegt werden: die Nummer 200 ist bereits vergeben.\n");
  const int64_t kst = u.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `number` = '200'").get<int64_t>(0);
  EXPECT_EQ(u.db.queryRow("SELECT `budget_warning_pct` FROM `cost_centers` WHERE `id` = ?", {kst}).get<int64_t>(0), 80);
  auto mitKst = [&](int64_t betrieb, int64_t soll, int64_t haben, double betrag, const std::string& text) {
    const int64_t id = u.buchung(betrieb, soll, haben, betrag, "2026-03-10", text);
    testutil::ohneKorrekturschutz(
        u.db, [&] { u.db.exec("UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ?", {kst, id}); });
    return id;
  };
  mitKst(u.a, u.aufwand, u.bank, 800, "Material");
  mitKst(u.a, u.bank, u.erloes, 300, "Verkauf");
  mitKst(u.b, u.aufwand, u.bank, 50, "Fremder Betrieb");
  const int64_t weg = mitKst(u.a, u.aufwand, u.bank, 999, "Storniert");
  finance::BookingRepository(u.db).Cancel(weg, "Fehler", 0);

  auto s = u.chef.get("/costcenters?year=2026");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "850,00 €"));
  EXPECT_TRUE(enthaelt(s.body, "progress-bar bg-warning\" style=\"width:85%\">85,0 %")) << s.body;
  // The restricted user counts his business only.
  s = u.eigen.get("/costcenters?year=2026");
  EXPECT_TRUE(enthaelt(s.body, "progress-bar bg-warning\" style=\"width:80%\">80,0 %"));

  s = u.chef.get("/costcenters/" + std::to_string(kst) + "?year=2026&month_from=5&month_to=2");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Ausgaben 02–05/2026"));
  EXPECT_TRUE(enthaelt(s.body, ">Ausgabe</td>"));
  EXPECT_TRUE(enthaelt(s.body, ">Einnahme</td>"));
  EXPECT_TRUE(enthaelt(s.body, "Storniert"));  // listed dimmed, not counted

  auto x = u.chef.get("/costcenters/" + std::to_string(kst) + "/export?year=2026");
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.header.get("Content-Disposition"), "attachment; filename=kostenstelle_200_2026.ods");
  const auto rows = odswriter::ReadODS(x.body);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Datum", "Buchung", "Beschreibung", "Soll", "Haben", "Betrag", "Typ"}));
  EXPECT_EQ(rows[1][0], "10.03.2026");
  EXPECT_EQ(rows[1][3], "4930");
  // A number with quotes and a line break reaches the header encoded.
  u.db.exec("UPDATE `cost_centers` SET `number` = ? WHERE `id` = ?", {"K\"7\r\nX: y", kst});
  x = u.chef.get("/costcenters/" + std::to_string(kst) + "/export?year=2026");
  EXPECT_EQ(x.status, 200);
  EXPECT_TRUE(x.header.get("X").empty());
  EXPECT_EQ(x.header.get("Content-Disposition").find('\n'), std::string::npos);
  EXPECT_EQ(u.chef.get("/costcenters/0/export").location(), "/costcenters");

  // Edit: a budget of 0 removes it; the number stays.
  a = u.chef.postForm("/costcenters/" + std::to_string(kst) + "/edit",
                      formular({{"name", "Werkstatt 2"}, {"budget_annual", "0"}, {"is_active", "1"}, {"number", "999"}}));
  EXPECT_EQ(a.status, 303);
  const auto c = finance::CostCenterRepository(u.db).Get(kst, "2026-01-01", "2026-12-31");
  EXPECT_EQ(c.Name, "Werkstatt 2");
  EXPECT_FALSE(c.BudgetAnnual.has_value());
  EXPECT_EQ(u.leser.get("/costcenters").status, 403);
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
