#include "web/vertrieb/mahnung.h"

#include <algorithm>

#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Browser;
using mahntest::Mahnstand;

TEST(Mahnwesen, ReiterUndStandFilter) {
  Mahnstand u;
  int64_t faellig = u.rechnung("RE-100", 20);
  int64_t wartet = u.rechnung("RE-200", 3);  // level 1 due after 7 days
  int64_t frist = u.rechnung("RE-300", 40);
  u.mahnung(frist, 1);
  u.db.exec("UPDATE `betriebe` SET `dunning_fee_level1` = 2.5 WHERE `id` = ?", {u.a});

  struct Reiter {
    std::string query, kennung;
  } reiter[] = {{"", "mahn-vorschlag"},
                {"?tab=open", "mahn-vorschlag"},
                {"?tab=xyz", "mahn-vorschlag"},
                {"?tab=ueberfaellig", "mahn-ueberfaellig"},
                {"?tab=verlauf", "mahn-verlauf"},
                {"?tab=history", "mahn-verlauf"}};
  for (const auto& r : reiter) {
    Antwort x = u.chef.get("/betriebe/dunnings" + r.query);
    ASSERT_EQ(x.status, 200) << r.query << x.body;
    EXPECT_TRUE(enthaelt(x.body, "id=\"" + r.kennung + "\"")) << r.query;
  }
  // The proposal: the due invoice with the business's fee of level 1.
  Antwort v = u.chef.get("/betriebe/dunnings");
  EXPECT_TRUE(enthaelt(v.body, "name=\"document_ids\" value=\"" + std::to_string(faellig) + "\" checked"));
  EXPECT_FALSE(enthaelt(v.body, "value=\"" + std::to_string(wartet) + "\""));
  EXPECT_TRUE(enthaelt(v.body, "121,50")) << "open amount 119.00 + fee 2.50";

  struct Stand {
    std::string stand;
    std::vector<std::string> da, fehlt;
  } staende[] = {{"", {"RE-100", "RE-200", "RE-300"}, {}},
                 {"faellig", {"RE-100"}, {"RE-200", "RE-300"}},
                 {"wartet", {"RE-200", "RE-300"}, {"RE-100"}},
                 {"frist", {"RE-300"}, {"RE-100", "RE-200"}},
                 {"unbekannt", {"Keine Rechnungen in diesem Stand."}, {"RE-100", "RE-200", "RE-300"}}};
  for (const auto& s : staende) {
    Antwort x = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&stand=" + s.stand);
    for (const auto& t : s.da) EXPECT_TRUE(enthaelt(x.body, t)) << s.stand << " " << t;
    for (const auto& t : s.fehlt) EXPECT_FALSE(enthaelt(x.body, ">" + t + "<")) << s.stand << " " << t;
  }
}

TEST(Mahnwesen, VerlaufMitNeuenStufeVersandUndSuche) {
  Mahnstand u;
  int64_t m1 = u.mahnung(u.rechnung("R-100", 40), 1);
  int64_t m2 = u.mahnung(u.rechnung("R-200", 40), 1);
  int64_t re3 = u.rechnung("X-300", 40);
  u.mahnung(re3, 1);
  int64_t m4 = u.mahnung(re3, 2);
  u.db.exec("UPDATE `dunnings` SET `sent_at` = '2026-02-01 10:00:00' WHERE `id` = ?", {m2});
  u.mahnung(u.rechnung("R-F", 40, u.fremd), 1);
  auto zeilen = [&](const std::string& q) {
    // The rows in the order of the page.
    std::vector<std::pair<size_t, int64_t>> treffer;
    const std::string body = u.chef.get("/betriebe/dunnings?tab=history" + q).body;
    for (int64_t id : {m1, m2, m4})
      if (auto pos = body.find("name=\"dunning_ids\" value=\"" + std::to_string(id) + "\"");
          pos != std::string::npos)
        treffer.push_back({pos, id});
    std::sort(treffer.begin(), treffer.end());
    std::vector<int64_t> ids;
    for (auto [pos, id] : treffer) ids.push_back(id);
    return ids;
  };
  EXPECT_EQ(zeilen(""), (std::vector<int64_t>{m4, m2, m1}));
  EXPECT_EQ(zeilen("&stufe=2"), (std::vector<int64_t>{m4}));
  EXPECT_EQ(zeilen("&versand=versendet"), (std::vector<int64_t>{m2}));
  EXPECT_EQ(zeilen("&versand=offen&stufe=1"), (std::vector<int64_t>{m1}));
  EXPECT_EQ(zeilen("&q=r-10"), (std::vector<int64_t>{m1}));
  EXPECT_EQ(zeilen("&q=M%C3%BCller"), (std::vector<int64_t>{m4, m2, m1}));
  EXPECT_EQ(zeilen("&neu=" + std::to_string(m1) + ",%20" + std::to_string(m4) + ",x,-2"),
            (std::vector<int64_t>{m4, m1}));
  EXPECT_EQ(zeilen("&neu=" + std::to_string(m1) + "," + std::to_string(m4) + "&stufe=2"),
            (std::vector<int64_t>{m4}));

  Antwort neu = u.chef.get("/betriebe/dunnings?tab=history&neu=" + std::to_string(m1));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"dunning_ids\" value=\"" + std::to_string(m1) + "\" checked"));
  EXPECT_TRUE(enthaelt(neu.body, "id=\"mahn-neu\""));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"zurueck\" value=\"/betriebe/dunnings?tab=history&amp;neu=" +
                                     std::to_string(m1) + "\""));
  EXPECT_TRUE(enthaelt(u.chef.get("/betriebe/dunnings?tab=history&q=nichts").body, "Keine Mahnungen zu diesem Filter."));
  // The badge counts the business's dunnings, not the filtered ones.
  EXPECT_TRUE(enthaelt(u.chef.get("/betriebe/dunnings?tab=history&stufe=2").body,
                       "Verlauf <span class=\"badge bg-secondary\">4</span>"));
}

TEST(Mahnwesen, OhneBetriebNurDerHinweis) {
  Mahnstand u;
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0");
  Antwort x = u.chef.get("/betriebe/dunnings");
  EXPECT_EQ(x.status, 200);
  EXPECT_TRUE(enthaelt(x.body, "Bitte zuerst einen Betrieb anlegen und aktivieren."));
}

}  // namespace
}  // namespace kh::web
