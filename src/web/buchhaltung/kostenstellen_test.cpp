/*
 * Tests cost centres on two levels. The first two tests work on the finance objects and the
 * repository: usage bar, suggested number, sums and budget warnings. The third goes through the
 * web pages with users of different rights and follows a single cost centre from refused input
 * through creation, bookings, list, page and export to the edit. Its steps build on each other, so
 * the amounts booked early on decide the percentages and totals expected later.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "common/strings.h"
#include "finance/kostenstellen.h"
#include "odswriter/odswriter.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web::buchhaltungtest {
namespace {

TEST(Kostenstellen, AuslastungUndNummernvorschlag) {
  // The bar is spent divided by budget, stopped at 100: 850 of 1000 gives 85, and 1500 of 1000
  // still gives 100. Exactly 100 percent already counts as danger. No budget and a budget of 0
  // behave alike, with an empty bar and no division by zero.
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
  // An empty table starts the numbering at 100.
  EXPECT_EQ(repo.NextNumber(), "100");
  // Only numbers made of digits count, so "K7" is passed over. The highest is "0105", and the next
  // one keeps its four digits: "0106".
  for (const char* n : {"100", "0105", "K7"}) repo.Create(n, "X", 0, 0, 0);
  EXPECT_EQ(repo.NextNumber(), "0106");
}

TEST(Kostenstellen, NummernGegenbuchungUndWarnungen) {
  Buchhaltung u;
  finance::CostCenterRepository repo(u.db);
  // Existing numbers on the left, the suggestion on the right. The highest value plus one is
  // padded to the width of its predecessor and to at least three digits, so "5" leads to "006" and
  // "999" grows to "1000". A lone "000" counts as no number yet and gives "100".
  const std::vector<std::pair<std::vector<const char*>, const char*>> nummern = {
      {{"100", "105", "2000"}, "2001"}, {{"010"}, "011"}, {{"000"}, "100"}, {{"A-10", "5"}, "006"},
      {{"999"}, "1000"},                {{"0099"}, "0100"}};
  for (const auto& [vorhanden, erwartet] : nummern) {
    // Each case needs an empty table, or the numbers of the case before would decide the result.
    u.db.exec("DELETE FROM `cost_centers`");
    for (const char* n : vorhanden) repo.Create(n, "X", 0, 0, 0);
    EXPECT_EQ(repo.NextNumber(), erwartet) << vorhanden.front();
  }
  u.db.exec("DELETE FROM `cost_centers`");
  const int64_t werkstatt = repo.Create("100", "Werkstatt", 0, 80, 1000), lager = repo.Create("200", "Lager", 0, 80, 1000),
                buero = repo.Create("300", "Büro", 0, 80, 1000);
  // Books first and then writes the cost centre straight into the row. That direct change to a
  // booking runs inside ohneKorrekturschutz.
  auto aufKst = [&](int64_t kst, int64_t soll, int64_t haben, double betrag) {
    const int64_t id = u.buchung(u.a, soll, haben, betrag);
    testutil::ohneKorrekturschutz(
        u.db, [&] { u.db.exec("UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ?", {kst, id}); });
    return id;
  };
  aufKst(werkstatt, u.aufwand, u.bank, 850);
  aufKst(lager, u.aufwand, u.bank, 1300);
  aufKst(lager, u.bank, u.aufwand, 100);  // a mirrored correction takes 100 back
  aufKst(buero, u.aufwand, u.bank, 100);
  // A booking whose reversal reference is 0 is no reversal and counts.
  const int64_t null = aufKst(buero, u.aufwand, u.bank, 50);
  testutil::ohneKorrekturschutz(
      u.db, [&] { u.db.exec("UPDATE `bookings` SET `cancel_booking_id` = 0 WHERE `id` = ?", {null}); });
  // 100 plus the 50 with reference 0.
  EXPECT_DOUBLE_EQ(repo.Get(buero, "2026-01-01", "2026-12-31").Spent, 150);
  // 1300 minus the mirrored 100.
  EXPECT_DOUBLE_EQ(repo.Get(lager, "2026-01-01", "2026-12-31").Spent, 1200);
  // Empty dates do not mean an open period: nothing is counted.
  EXPECT_DOUBLE_EQ(repo.Get(lager, "", "").Spent, 0);

  // All three have a budget of 1000 and warn from 80 percent. Lager stands at 120, Werkstatt at 85
  // and Büro at 15, so Büro is missing and the highest share comes first.
  const auto warnungen = repo.BudgetWarnings("2026-01-01", "2026-12-31", 5);
  ASSERT_EQ(warnungen.size(), 2u);
  EXPECT_EQ(warnungen[0].Number, "200");
  EXPECT_DOUBLE_EQ(warnungen[0].PctUsed(), 120);
  EXPECT_EQ(warnungen[0].ProgressBarClass(), "bg-danger");
  // The bar stops at 100 although the share itself is reported as 120.
  EXPECT_DOUBLE_EQ(warnungen[0].ProgressBarWidth(), 100);
  EXPECT_EQ(warnungen[1].Number, "100");
  EXPECT_EQ(warnungen[1].ProgressBarClass(), "bg-warning");
  // The last argument limits the number of warnings; two would be due here.
  EXPECT_EQ(repo.BudgetWarnings("2026-01-01", "2026-12-31", 1).size(), 1u);
  EXPECT_EQ(repo.List("2026-01-01", "2026-12-31").size(), 3u);
}

TEST(Kostenstellen, SeitenZahlenUndExport) {
  Buchhaltung u;
  // A warning share outside 1 to 100 or a negative budget is named, the
  // input kept, nothing stored; an empty share is 80.
  for (const auto& [feld, wert, meldung] : std::initializer_list<std::tuple<std::string, std::string, std::string>>{
           {"budget_warning_pct", "-5", "„Warngrenze (%)“: «-5» darf nicht negativ sein."},
           {"budget_warning_pct", "1e6", "„Warngrenze (%)“: «1e6» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
           {"budget_warning_pct", "abc", "„Warngrenze (%)“: «abc» ist keine gültige Zahl."},
           {"budget_annual", "-5", "„Jahresbudget (€)“: «-5» darf nicht negativ sein."}}) {
    const auto nein = u.chef.postForm("/costcenters/new", formular({{"number", "200"}, {"name", "Werkstatt"}, {feld, wert}}));
    EXPECT_EQ(nein.status, 422) << feld << " " << wert;
    // The page escapes the message, so it has to be searched for in its escaped form.
    EXPECT_TRUE(enthaelt(nein.body, httpd::htmlEscape(meldung))) << meldung;
    EXPECT_TRUE(enthaelt(nein.body, "name=\"" + feld + "\" value=\"" + wert + "\"")) << feld << " " << wert;
  }
  // The refused attempts all used number 200; it must still be free for the creation that follows.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `cost_centers` WHERE `number` = '200'"), 0);
  // German notation: the point groups thousands, so this is 1000. The empty warning share is
  // checked further down as the stored 80.
  auto a = u.chef.postForm("/costcenters/new", formular({{"number", "200"}, {"name", "Werkstatt"},
                                                          {"budget_annual", "1.000,00"}, {"budget_warning_pct", ""}}));
  ASSERT_EQ(a.status, 303);
  // A taken number: the form again, with the input kept and the message at the number field.
  const auto doppelt = u.chef.postForm("/costcenters/new", formular({{"number", "200"}, {"name", "Doppelt"}}));
  EXPECT_EQ(doppelt.status, 422);
  EXPECT_TRUE(enthaelt(doppelt.body, "name=\"number\" value=\"200\" required><div class=\"invalid-feedback\">Kostenstelle "
                                     "konnte nicht angelegt werden: die Nummer 200 ist bereits vergeben.</div>"))
      << doppelt.body;
  EXPECT_TRUE(enthaelt(doppelt.body, "name=\"name\" value=\"Doppelt\""));
  const auto budget = u.chef.postForm("/costcenters/new", formular({{"number", "201"}, {"name", "Teuer"},
                                                                    {"budget_annual", "1e20"}}));
  EXPECT_EQ(budget.status, 422);
  EXPECT_TRUE(enthaelt(budget.body, "id=\"kf-budget\" name=\"budget_annual\" value=\"1e20\""));
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `cost_centers` WHERE `number` = '201'"), 0);
  const int64_t kst = u.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `number` = '200'").get<int64_t>(0);
  EXPECT_EQ(u.db.queryRow("SELECT `budget_warning_pct` FROM `cost_centers` WHERE `id` = ?", {kst}).get<int64_t>(0), 80);
  // Like aufKst in the test above, but with a free choice of business and text. The fixed date in
  // March lies inside the February to May period requested later.
  auto mitKst = [&](int64_t betrieb, int64_t soll, int64_t haben, double betrag, const std::string& text) {
    const int64_t id = u.buchung(betrieb, soll, haben, betrag, "2026-03-10", text);
    testutil::ohneKorrekturschutz(
        u.db, [&] { u.db.exec("UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ?", {kst, id}); });
    return id;
  };
  mitKst(u.a, u.aufwand, u.bank, 800, "Material");
  mitKst(u.a, u.bank, u.erloes, 300, "Verkauf");
  mitKst(u.b, u.aufwand, u.bank, 50, "Fremder Betrieb");
  // Cancelled only after it has its cost centre, so that it would enter the sums if cancelled
  // bookings were counted.
  const int64_t weg = mitKst(u.a, u.aufwand, u.bank, 999, "Storniert");
  finance::BookingRepository(u.db).Cancel(weg, "Fehler", 0);

  auto s = u.chef.get("/costcenters?year=2026");
  ASSERT_EQ(s.status, 200) << s.body;
  // 800 from one business and 50 from the other; 850 of 1000 is the 85 percent in the bar. The
  // restricted user below sees only the 800 and so 80 percent, which is still a warning.
  EXPECT_TRUE(enthaelt(s.body, "850,00 €"));
  EXPECT_TRUE(enthaelt(s.body, "progress-bar bg-warning\" style=\"width:85%\">85,0 %")) << s.body;
  // The restricted user counts his business only.
  s = u.eigen.get("/costcenters?year=2026");
  EXPECT_TRUE(enthaelt(s.body, "progress-bar bg-warning\" style=\"width:80%\">80,0 %"));

  // The months are sent in the wrong order on purpose; the page has to show them ascending.
  s = u.chef.get("/costcenters/" + std::to_string(kst) + "?year=2026&month_from=5&month_to=2");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Ausgaben 02–05/2026"));
  EXPECT_TRUE(enthaelt(s.body, ">Ausgabe</td>"));
  EXPECT_TRUE(enthaelt(s.body, ">Einnahme</td>"));
  EXPECT_TRUE(enthaelt(s.body, "Storniert"));  // listed dimmed, not counted

  auto x = u.chef.get("/costcenters/" + std::to_string(kst) + "/export?year=2026");
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.header.get("Content-Disposition"), "attachment; filename=\"kostenstelle_200_2026.ods\"");
  const auto rows = odswriter::ReadODS(x.body);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Datum", "Buchung", "Beschreibung", "Soll", "Haben", "Art", "Betrag"}));
  EXPECT_EQ(rows[1][0], "10.03.2026");
  EXPECT_EQ(rows[1][3], "4930");
  // The page's kinds, signs and totals.
  std::map<std::string, std::string> summen;
  // The plural "Ausgaben" marks the total, the singular "Ausgabe" a booking. The size check is
  // needed because not every row has all seven cells. rfind with position 0 tests whether the text
  // begins with the minus sign.
  for (const auto& z : rows) {
    if (z.size() >= 7 && (z[5] == "Ausgaben" || z[5] == "Einnahmen" || z[5] == "Saldo")) summen[z[5]] = z[6];
    if (z.size() >= 7 && z[5] == "Ausgabe") EXPECT_EQ(z[6].rfind('-', 0), 0u) << z[6];
    if (z.size() >= 7 && z[5] == "Einnahme") EXPECT_NE(z[6].rfind('-', 0), 0u) << z[6];
  }
  ASSERT_EQ(summen.size(), 3u);
  const auto kz = finance::CostCenterRepository(u.db).Get(kst, "2026-01-01", "2026-12-31");
  // The grouping points must go before the comma becomes a point, or the decimal point would be
  // removed too: "1.234,50" turns into "1234,50" and then "1234.50".
  auto zahlVon = [](std::string t) { return std::stod(replaceAll(replaceAll(t, ".", ""), ",", ".")); };
  EXPECT_DOUBLE_EQ(zahlVon(summen["Ausgaben"]), -kz.Spent);
  EXPECT_DOUBLE_EQ(zahlVon(summen["Einnahmen"]), kz.Income);
  EXPECT_DOUBLE_EQ(zahlVon(summen["Saldo"]), kz.Income - kz.Spent);
  // With zeros the comparisons of signs and totals above would prove little.
  EXPECT_NE(kz.Spent, 0);
  EXPECT_NE(kz.Income, 0);
  // A number with quotes and a line break reaches the header encoded.
  u.db.exec("UPDATE `cost_centers` SET `number` = ? WHERE `id` = ?", {"K\"7\r\nX: y", kst});
  x = u.chef.get("/costcenters/" + std::to_string(kst) + "/export?year=2026");
  EXPECT_EQ(x.status, 200);
  // Written as it stands, the line break in the number would have begun a header line of its own
  // named X.
  EXPECT_TRUE(x.header.get("X").empty());
  EXPECT_EQ(x.header.get("Content-Disposition").find('\n'), std::string::npos);
  EXPECT_EQ(u.chef.get("/costcenters/0/export").location(), "/costcenters");

  // Edit: a budget of 0 removes it; the number stays.
  a = u.chef.postForm("/costcenters/" + std::to_string(kst) + "/edit",
                      formular({{"name", "Werkstatt 2"}, {"budget_annual", "0"}, {"is_active", "1"}, {"number", "999"}}));
  EXPECT_EQ(a.status, 303);
  const auto c = finance::CostCenterRepository(u.db).Get(kst, "2026-01-01", "2026-12-31");
  EXPECT_EQ(c.Name, "Werkstatt 2");
  // The posted 0 has to come back as no budget at all, not as a budget of zero.
  EXPECT_FALSE(c.BudgetAnnual.has_value());
  EXPECT_EQ(u.leser.get("/costcenters").status, 403);
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
