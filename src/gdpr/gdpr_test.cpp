/*
 * Runs the audit log queries against a scratch SQLite file and checks paging, filters, search and
 * the list of entity types. The fixture opens the database before each test, add inserts rows with
 * chosen timestamps, and the tests compare totals and pages with values counted by hand.
 */
#include "gdpr/gdpr.h"

#include <gtest/gtest.h>

#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::gdpr {
namespace {

class AuditList : public ::testing::Test {
 protected:
  void SetUp() override {
    db = db::OpenSQLiteScratch(dir.file("g.db"));
    pruefung::Install(db);
  }
  // An empty user is stored as NULL in user_name; the rows belong to user 1 and entity '5'.
  void add(const std::string& action, const std::string& entity, const std::string& at, const std::string& user = "") {
    db.exec("INSERT INTO `audit_log` (`user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `created_at`) "
            "VALUES (1, ?, ?, ?, '5', ?)",
            {user.empty() ? db::Value() : db::Value(user), action, entity, at});
  }
  testutil::TempDir dir;
  db::DB db;
};

TEST_F(AuditList, EmptyTableAndPaging) {
  Repository repo(db);
  ListResult r = repo.List({});
  EXPECT_EQ(r.Total, 0);
  EXPECT_EQ(r.Page, 1);
  EXPECT_EQ(r.TotalPages, 1);
  EXPECT_TRUE(r.Entries.empty());

  // 120 rows make two pages of 50 and a third of 20. Their equal timestamps leave the order to the
  // id, which the last check relies on.
  for (int i = 0; i < 120; ++i) add("update", "document", "2026-03-01 10:00:00");
  Filter f;
  f.Page = 0;
  r = repo.List(f);
  EXPECT_EQ(r.Page, 1);
  EXPECT_EQ(r.Entries.size(), 50u);
  EXPECT_EQ(r.TotalPages, 3);
  EXPECT_EQ(r.PerPage, 50);
  EXPECT_EQ(r.Entries[0].UserDisplay, "Administrator");  // joined from users
  // A page past the end falls back to the last one.
  f.Page = 9;
  r = repo.List(f);
  EXPECT_EQ(r.Page, 3);
  EXPECT_EQ(r.Entries.size(), 20u);
  EXPECT_GT(r.Entries[0].ID, r.Entries[1].ID);
}

TEST_F(AuditList, FiltersAndSearch) {
  // The timestamps sit directly on both sides of the day boundaries, so a date bound wrong by one
  // second would change the totals below.
  add("login_failed", "user", "2026-03-30 23:59:59");
  add("update", "document", "2026-03-31 00:00:00", "Anna");
  add("update", "booking", "2026-03-31 23:59:59");
  add("delete", "", "2026-04-01 00:00:00");
  Repository repo(db);
  auto total = [&](Filter f) { return repo.List(f).Total; };
  EXPECT_EQ(total({.DateFrom = "2026-03-31", .DateTo = "2026-03-31"}), 2);
  EXPECT_EQ(total({.DateTo = "2026-03-31"}), 3);
  EXPECT_EQ(total({.EntityType = "booking"}), 1);
  EXPECT_EQ(total({.UserID = 1}), 4);
  EXPECT_EQ(total({.UserID = 2}), 0);
  // The percent sign acts as a LIKE wildcard here and matches all four rows.
  EXPECT_EQ(total({.Query = "%"}), 4);
  EXPECT_EQ(total({.Query = "Ann"}), 1);
  // A German label only matches through the key list the page passes.
  EXPECT_EQ(total({.Query = "fehlgeschlagen"}), 0);
  EXPECT_EQ(total({.Query = "fehlgeschlagen", .QueryAktionen = {"login_failed"}}), 1);
  EXPECT_EQ(total({.Query = "Beleg", .QueryObjekte = {"document", "booking"}}), 2);
  // Without a search text the key lists are not used.
  EXPECT_EQ(total({.QueryAktionen = {"login_failed"}}), 4);
  // Quotes stay data.
  EXPECT_EQ(total({.Query = "' OR 1=1 --"}), 0);
  // The row with the empty type is left out.
  EXPECT_EQ(repo.EntityTypes(), (std::vector<std::string>{"booking", "document", "user"}));
}

}  // namespace
}  // namespace kh::gdpr
