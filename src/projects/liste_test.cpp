/*
 * Checks the project list against SQLite and MariaDB: pages, sorting, search, counts per status,
 * and totals over the same filter. The fixture supplies the database handle and the repository.
 * Each test writes its projects, entries and documents first, through helpers or by plain SQL
 * where a special state is needed. Later expectations build on the rows written before them, so a
 * row added in the middle shifts the sums further down.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Liste : public DialektTest {};

// Reduces a page to its names in row order, so that one comparison checks content, order and
// number of rows.
std::vector<std::string> namen(const ListPageResult& r) {
  std::vector<std::string> out;
  for (const auto& l : r.Rows) out.push_back(l.Name);
  return out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Liste, ::testing::Values("sqlite", "mariadb"));

TEST_P(Liste, SeiteSummenUndStatus) {
  int64_t b1 = betrieb(db, "Eins"), b2 = betrieb(db, "Zwei");
  int64_t k = kunde(db, "", "Eva ", "");
  // The two addresses tell the search cases apart: the billing zip 12345 has to be found although
  // it is not the default, the default shipping zip 99999 must not be.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `zip_code`, `city`, "
          "`street`) VALUES (?, 'shipping', 1, '99999', 'Lieferort', 'x'), (?, 'billing', 0, '12345', 'Rechnungsort', "
          "'y')",
          {k, k});
  int64_t a = projekt(*repo, "Alpha", b1, k, 1000);
  int64_t bb = projekt(*repo, "Beta", b2);
  // a project of the time before a business was required
  int64_t c = projekt(*repo, "Gamma", b1);
  db.exec("UPDATE `erp_projects` SET `betrieb_id` = NULL WHERE `id` = ?", {c});
  db.exec("UPDATE `erp_projects` SET `status` = 'archived' WHERE `id` = ?", {c});
  eintrag(*repo, a, "time", 1, 250);
  int64_t offen = eintrag(*repo, a, "time", 1, 125, 40);
  eintrag(*repo, a, "income", 1, 999);
  int64_t re = beleg(db, b1, "invoice", "RE-1", 250, true, a);
  // The amount picks the one entry: Alpha has 250, 125 and 999, so the first becomes billed and
  // 125 stays open.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 1, `billed_document_id` = ? WHERE `project_id` = ? AND "
          "`amount` = 250",
          {re, a});
  // Beta: a credit note of an invoice billed elsewhere; a draft bills nothing
  beleg(db, b2, "credit_note", "GS-1", -50, true, bb);
  beleg(db, b2, "invoice", "RE-E", 900, false, bb);
  (void)offen;

  auto alle = repo->ListPage({.Status = "all", .Sort = "number"});
  EXPECT_EQ(alle.Total, 3);
  // ASSERT ends the test on a mismatch, because Rows[0] and Rows[1] are indexed below.
  ASSERT_EQ(namen(alle), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  const ListRow& r = alle.Rows[0];
  EXPECT_DOUBLE_EQ(r.OpenAmount, 125);
  EXPECT_DOUBLE_EQ(r.BilledAmount, 250);
  EXPECT_DOUBLE_EQ(r.CostAmount, 40);
  // (125 open + 250 billed) / 1000 budget = 37.5 %. The income of 999 and the cost of 40 stay out
  // of it.
  EXPECT_DOUBLE_EQ(r.BudgetPct(), 37.5);
  EXPECT_EQ(r.CustomerDisplay.value_or(""), "Eva");
  EXPECT_EQ(r.BetriebName.value_or(""), "Eins");
  EXPECT_DOUBLE_EQ(alle.Rows[1].BilledAmount, -50);
  EXPECT_DOUBLE_EQ(alle.Rows[1].BudgetPct(), 0);

  struct Fall {
    ListQuery q;
    std::vector<std::string> erwartet;
    int64_t total;
  };
  // An empty status filters as little as "all": archived Gamma is in the first result. Gamma has
  // no business and so stays visible when Erlaubt holds b2 alone. Beta and Gamma both have 0 open
  // and follow their ids. Page 0 gives the first page; page 5 has no rows but still reports the
  // total of 3.
  std::vector<Fall> faelle = {
      {{.Status = "", .Search = "%", .Sort = "name", .Dir = "DESC"}, {"Gamma", "Beta", "Alpha"}, 3},
      {{.Status = "active"}, {"Beta", "Alpha"}, 2},  // default order: last change first
      {{.Status = "all", .Search = "12345"}, {"Alpha"}, 1},
      {{.Status = "all", .Search = "99999"}, {}, 0},
      {{.Status = "all", .Sort = "open", .Dir = "desc"}, {"Alpha", "Beta", "Gamma"}, 3},
      {{.Status = "all", .Sort = "number", .Page = 0, .PageSize = 2}, {"Alpha", "Beta"}, 3},
      {{.Status = "all", .Sort = "number", .Page = 2, .PageSize = 2}, {"Gamma"}, 3},
      {{.Status = "all", .Sort = "number", .Page = 5, .PageSize = 2}, {}, 3},
      {{.Status = "all", .Sort = "number", .Erlaubt = std::vector<int64_t>{b2}}, {"Beta", "Gamma"}, 2},
  };
  // the change times are set by hand here, past SQLite's trigger
  if (!maria()) db.exec("DROP TRIGGER `trg_erp_projects_updated_at`");
  db.exec("UPDATE `erp_projects` SET `updated_at` = '2026-01-01 00:00:00' WHERE `id` = ?", {a});
  db.exec("UPDATE `erp_projects` SET `updated_at` = '2026-02-01 00:00:00' WHERE `id` = ?", {bb});
  for (size_t i = 0; i < faelle.size(); ++i) {
    auto res = repo->ListPage(faelle[i].q);
    EXPECT_EQ(namen(res), faelle[i].erwartet) << "Fall " << i;
    EXPECT_EQ(res.Total, faelle[i].total) << "Fall " << i;
  }
  auto t = repo->Totals({.Status = "all"});
  EXPECT_EQ(t.Count, 3);
  EXPECT_DOUBLE_EQ(t.OpenAmount, 125);
  // Alpha's 250 less Beta's credit note of 50.
  EXPECT_DOUBLE_EQ(t.BilledAmount, 200);
  EXPECT_DOUBLE_EQ(t.CostAmount, 40);
  // a per-diem allowance of an appointment of Beta counts as its cost; the
  // totals follow the view's filter and the user's businesses
  const int64_t termin = db.exec("INSERT INTO `erp_appointments` (`betrieb_id`, `project_id`, `title`, `start_at`) "
                                 "VALUES (?, ?, 'Montage', '2026-03-02 08:00:00')",
                                 {b2, bb})
                             .lastInsertId;
  db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `appointment_id`, `travel_date`, `amount`) VALUES (?, ?, "
          "'2026-03-02', 14)",
          {b2, termin});
  t = repo->Totals({.Status = "all"});
  EXPECT_DOUBLE_EQ(t.CostAmount, 54);
  // Limited to b2, the sums cover Beta and Gamma: Alpha's 125 open, 250 billed and 40 cost drop
  // out, and the 14 of the allowance remain.
  t = repo->Totals({.Status = "all", .Erlaubt = std::vector<int64_t>{b2}});
  EXPECT_EQ(t.Count, 2);
  EXPECT_DOUBLE_EQ(t.OpenAmount, 0);
  EXPECT_DOUBLE_EQ(t.BilledAmount, -50);
  EXPECT_DOUBLE_EQ(t.CostAmount, 14);
  t = repo->Totals({.Status = "all", .Search = "12345"});
  EXPECT_EQ(t.Count, 1);
  EXPECT_DOUBLE_EQ(t.OpenAmount, 125);

  // A status without projects is still listed, with 0. For b1 alone "all" is 2: Alpha, and Gamma
  // without a business.
  auto z = repo->StatusCounts();
  EXPECT_EQ(z, (std::map<std::string, int64_t>{{"active", 2}, {"paused", 0}, {"completed", 0}, {"archived", 1}, {"all", 3}}));
  EXPECT_EQ(repo->StatusCounts(std::vector<int64_t>{b1})["all"], 2);
}

// Sorted by place, which several projects share, two rows a page: every
// project comes once, and equal places follow the id, so that both engines
// give this one order (the pages are cut in SQL).
TEST_P(Liste, GleicheOrteSeitenweise) {
  const char* orte[] = {"Celle", "Aachen", "Celle", "Bonn", "Aachen", "Celle", "Aachen"};
  std::vector<std::string> erwartet[3];  // per place, in id order
  for (int i = 0; i < 7; ++i) {
    const std::string name = "P" + std::to_string(i);
    db.exec("UPDATE `erp_projects` SET `project_city` = ? WHERE `id` = ?", {orte[i], projekt(*repo, name)});
    // The first letter is the bucket index (Aachen 0, Bonn 1, Celle 2), so a new place must start
    // with A, B or C.
    erwartet[orte[i][0] - 'A'].push_back(name);
  }
  for (const char* dir : {"asc", "desc"}) {
    SCOPED_TRACE(dir);
    std::vector<std::string> reihe;
    // Seven rows make four pages, the last with one row. Ascending, the first cut falls inside
    // Aachen: P1, P4 | P6, P3 | P0, P2 | P5.
    for (int64_t seite = 1; seite <= 4; ++seite) {
      auto r = repo->ListPage({.Status = "all", .Sort = "location", .Dir = dir, .Page = seite, .PageSize = 2});
      EXPECT_EQ(r.Total, 7);
      for (const auto& n : namen(r)) reihe.push_back(n);
    }
    std::vector<std::string> soll;
    for (int o = 0; o < 3; ++o) {
      // Descending reverses the places but not the ids within a place: P0, P2, P5, P3, P1, P4, P6.
      const auto& gruppe = erwartet[std::string(dir) == "asc" ? o : 2 - o];
      soll.insert(soll.end(), gruppe.begin(), gruppe.end());
    }
    EXPECT_EQ(reihe, soll);
  }
}
