#include "web/belege/mahnung_panel.h"

#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Mahnstand;

// The dunning panel as the invoice page shows it: from its card up to the
// status notice that follows it on every finalised invoice ("" when the
// page has no panel).
std::string mahnPanelAusSeite(const std::string& seite) {
  const size_t a = seite.find("id=\"mahnverfahren\"");
  if (a == std::string::npos) return "";
  const size_t e = seite.find("id=\"beleg-sperrhinweis\"", a);
  EXPECT_NE(e, std::string::npos) << "the panel stands before the status notice";
  return seite.substr(a, e == std::string::npos ? std::string::npos : e - a);
}

TEST(MahnPanelSeite, DieRechnungsseiteZeigtMahnverlaufSperreUndNaechsteStufe) {
  Mahnstand u;
  // Two dunnings and a block in force.
  const int64_t gesperrt = u.rechnung("RE-10", 40);
  const int64_t m1 = u.mahnung(gesperrt, 1);
  const int64_t m2 = u.mahnung(gesperrt, 2, 5);
  u.repo.SperreSetzen(gesperrt, "Ratenzahlung vereinbart", mahntest::tag(30), u.chefID);
  // One dunning whose deadline has passed: the second level is next.
  const int64_t weiter = u.rechnung("RE-11", 40);
  const int64_t w1 = u.repo.Create(weiter, 1, mahntest::tag(-2), "", 0, 0);
  // Not yet due, and paid: no panel.
  const int64_t offen = u.rechnung("RE-12", -5);
  const int64_t bezahlt = u.rechnung("RE-13", 40);
  u.db.exec("UPDATE `documents` SET `status` = 'paid', `paid_amount` = `total_gross` WHERE `id` = ?", {bezahlt});

  auto nummer = [&](int64_t m) { return u.repo.Get(m).DunningNumber.value_or(""); };
  auto link = [](int64_t m) { return "<a href=\"/betriebe/dunnings/" + std::to_string(m) + "\">"; };
  const std::string sperrziel = "/betriebe/invoices/" + std::to_string(gesperrt) + "/mahnsperre";
  struct Fall {
    int64_t id;
    std::vector<std::string> da, fehlt;
  } faelle[] = {
      {gesperrt,
       {"Mahnverfahren", "Mahnsperre seit", "Ratenzahlung vereinbart", "Mahnsperre aufheben",
        "action=\"" + sperrziel + "\"", "name=\"aktion\" value=\"aufheben\"", link(m1) + nummer(m1),
        link(m2) + nummer(m2), "Zahlungserinnerung – " + link(m1), "2. Mahnung – " + link(m2),
        "3. (letzte) Mahnung"},
       {"Mahnsperre setzen", "/betriebe/dunnings/new?document_id=", "Vorschlag:"}},
      {weiter,
       {"2. Mahnung fällig", "jetzt fällig", "Vorschlag: 2. Mahnung", "2. Mahnung erstellen",
        "/betriebe/dunnings/new?document_id=" + std::to_string(weiter), link(w1) + nummer(w1), "Mahnsperre setzen",
        "id=\"mahnsperre-form\""},
       {"Mahnsperre aufheben", "Mahnverfahren starten"}},
  };
  for (const auto& f : faelle) {
    auto a = u.chef.get("/betriebe/invoices/" + std::to_string(f.id));
    ASSERT_EQ(a.status, 200) << f.id;
    const std::string panel = mahnPanelAusSeite(a.body);
    ASSERT_FALSE(panel.empty()) << f.id << "\n" << a.body;
    for (const auto& t : f.da) EXPECT_TRUE(enthaelt(panel, t)) << f.id << ": " << t << "\n" << panel;
    for (const auto& t : f.fehlt) EXPECT_FALSE(enthaelt(panel, t)) << f.id << ": " << t << "\n" << panel;
    // The block form carries the page's token.
    const std::string token = "name=\"csrf_token\" value=\"";
    EXPECT_TRUE(enthaelt(panel, token) && !enthaelt(panel, token + "\"")) << f.id;
  }
  for (int64_t id : {offen, bezahlt}) {
    auto a = u.chef.get("/betriebe/invoices/" + std::to_string(id));
    ASSERT_EQ(a.status, 200) << id;
    EXPECT_TRUE(enthaelt(a.body, "id=\"beleg-sperrhinweis\"")) << id;
    EXPECT_FALSE(enthaelt(a.body, "id=\"mahnverfahren\"")) << id;
  }

  // A user who may see invoices but not dun them gets the page without it.
  const int64_t lager = u.benutzer(
      "lager", "{\"betriebe.unit." + std::to_string(u.a) + "\":true,\"betriebe.invoices\":true}");
  betriebe::SetUserBetriebIDs(u.db, lager, {u.a});
  testbasis::Browser b(u);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  auto a = b.get("/betriebe/invoices/" + std::to_string(weiter));
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "id=\"beleg-sperrhinweis\""));
  EXPECT_FALSE(enthaelt(a.body, "id=\"mahnverfahren\""));
}

}  // namespace
}  // namespace kh::web
