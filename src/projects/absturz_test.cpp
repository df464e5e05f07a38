// A process that bills projects of 500 entries, creates projects and saves
// rates pushed to the customer, killed with SIGKILL at random moments:
// afterwards every entry is billed exactly when its invoice line exists,
// every invoice has all its lines or none, the numbers stay unique and a
// rate exists only together with its customer rate and project default.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "projects/projects.h"
#include "pruefung/pruefung.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::projects;

namespace {

constexpr int kProjekte = 60, kEintraege = 500;

}  // namespace

// The child: bills every open project into a new invoice, creates a
// project and saves a rate each time; skipped in an ordinary run.
TEST(ProjektAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_PROJEKT_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::openSQLite(datei);
  Repository repo(db);
  try {
    for (const auto& r : db.query("SELECT `id`, `betrieb_id` FROM `erp_projects` ORDER BY `id` LIMIT 80")) {
      const int64_t p = r.get<int64_t>(0);
      db.transaction([&](db::Tx& tx) {
        auto l = LockUnbilledEntries(tx, p, {});
        if (l.empty()) return;
        const int64_t re = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                   "`document_date`, `project_id`) VALUES (?, 'invoice', ?, '2026-03-01', ?)",
                                   {r.get<int64_t>(1), "E-" + std::to_string(p), p})
                               .lastInsertId;
        std::vector<int64_t> ids;
        for (const auto& e : l) {
          ids.push_back(e.ID);
          tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)", {e.ID, re});
        }
        MarkEntriesBilled(tx, ids, re);
      });
      ProjectInput in;
      in.Name = "Neu " + std::to_string(p);
      in.Status = "active";
      in.CustomerID = 1;
      const int64_t neu = repo.Create(in);
      repo.SaveRate(neu, 0, "Satz " + std::to_string(neu), true, 50);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

TEST(ProjektAbsturz, SigkillWaehrendAbrechnungUndAnlage) {
  testutil::TempDir dir;
  const std::string datei = dir.file("p.db");
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bau')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K1', 'Berg')");
    Repository repo(db);
    for (int i = 0; i < kProjekte; ++i) {
      ProjectInput in;
      in.Name = "P" + std::to_string(i);
      in.Status = "active";
      in.BetriebID = 1;
      in.CustomerID = 1;
      const int64_t p = repo.Create(in);
      db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_price`, `amount`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < ?) "
              "SELECT ?, 'time', '2026-03-01', 'Arbeit', 1, 50, 50 FROM z",
              {kEintraege, p});
    }
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  // progress: entries billed or projects created
  auto stand = [&] {
    return db.queryRow("SELECT (SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 1) + (SELECT COUNT(*) FROM "
                       "`erp_projects`)")
        .get<int64_t>(0);
  };
  std::mt19937 rng(7474);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen("ProjektAbsturz.KindProzess", {"KH_PROJEKT_KIND_DB=" + datei},
                                                 [&] { return stand() != vorher; },
                                                 std::chrono::microseconds(60000), rng, std::chrono::milliseconds(2));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // an entry is billed exactly when its invoice line exists
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE (e.`billed` = 1) <> EXISTS (SELECT 1 FROM "
                        "`project_invoice_items` i WHERE i.`project_entry_id` = e.`id` AND i.`document_id` = "
                        "e.`billed_document_id`)")
                .get<int64_t>(0),
            0);
  for (const auto& r : db.query("SELECT d.`id`, (SELECT COUNT(*) FROM `project_invoice_items` i WHERE i.`document_id` "
                                "= d.`id`) FROM `documents` d"))
    EXPECT_EQ(r.get<int64_t>(1), kEintraege) << r.get<int64_t>(0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `project_invoice_items`").get<int64_t>(0),
            db.queryRow("SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`").get<int64_t>(0));
  // the counter lies past every drawn number, and each new project has its rate
  const int64_t projekte = db.queryRow("SELECT COUNT(*) FROM `erp_projects`").get<int64_t>(0);
  EXPECT_GT(projekte, kProjekte);
  EXPECT_EQ(db.queryRow("SELECT COUNT(DISTINCT `project_number`) FROM `erp_projects`").get<int64_t>(0), projekte);
  EXPECT_GT(std::stoll(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'project_number_next'").get<std::string>(0)),
            db.queryRow("SELECT MAX(CAST(SUBSTR(`project_number`, 2) AS INTEGER)) FROM `erp_projects`").get<int64_t>(0));
  // a saved rate has its customer rate and is the project's default; a
  // rate half saved does not exist
  EXPECT_GT(db.queryRow("SELECT COUNT(*) FROM `erp_project_rates`").get<int64_t>(0), 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_rates` r JOIN `erp_projects` p ON p.`id` = r.`project_id` "
                        "WHERE COALESCE(p.`default_rate_id`, 0) <> r.`id` OR NOT EXISTS (SELECT 1 FROM "
                        "`customer_hourly_rates` c WHERE c.`customer_id` = 1 AND c.`name` = r.`name`)")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` c WHERE NOT EXISTS (SELECT 1 FROM "
                        "`erp_project_rates` r WHERE r.`name` = c.`name`)")
                .get<int64_t>(0),
            0);
}
