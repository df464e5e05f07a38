/*
 * Runs one scenario, freigaben, against SQLite and against MariaDB, so both engines have to give
 * the same answers. It works on one user and five businesses and takes that user's stored
 * selection through its states: none, two ids, none again, the marker for no business, and a
 * single id before the user is deleted. The blocks share those rows, so their order matters.
 */
#include "betriebe/stamm/zugriff.h"

#include <gtest/gtest.h>

#include <set>

#include "betriebe/stamm/betriebe_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Any existing role will do, since the permissions under test come from rechte and not from the
// stored role.
int64_t neuerBenutzer(const db::DB& db, const std::string& name) {
  const int64_t role = db.queryRow("SELECT MIN(`id`) FROM `roles`").get<int64_t>(0);
  return db
      .exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) VALUES (?, ?, 'x', ?, ?)",
            {name, name + "@example.org", name, role})
      .lastInsertId;
}

// Matches whole keys only: a set holding "betriebe" answers false for "betriebe.view". Whatever a
// broader key grants therefore has to come from AllowedBetriebIDs asking for that key.
PermissionCheck rechte(std::set<std::string> keys) {
  return [keys](const std::string& k) { return keys.count(k) > 0; };
}

void freigaben(const db::DB& db) {
  std::vector<int64_t> b;
  for (int i = 0; i < 5; ++i) b.push_back(neuerBetrieb(db, "B" + std::to_string(i)));
  const int64_t u = neuerBenutzer(db, "anna");
  const std::string unit = "betriebe.unit.";

  auto all = AllowedBetriebIDs(db, u, rechte({"*"}));
  EXPECT_FALSE(all.Restricted);
  EXPECT_TRUE(all.IDs.empty());
  auto role = AllowedBetriebIDs(db, u, rechte({unit + std::to_string(b[2]), unit + std::to_string(b[3])}));
  EXPECT_TRUE(role.Restricted);
  EXPECT_EQ(role.IDs, (std::vector<int64_t>{b[2], b[3]}));
  auto none = AllowedBetriebIDs(db, u, rechte({"betriebe.view"}));
  EXPECT_TRUE(none.Restricted);
  EXPECT_TRUE(none.IDs.empty());

  // No business was created with the id 999, yet it is stored and comes back, so a selection is
  // not checked against the existing businesses.
  SetUserBetriebIDs(db, u, {b[3], 999});
  auto own = AllowedBetriebIDs(db, u, rechte({"betriebe"}));
  EXPECT_TRUE(own.Restricted);
  EXPECT_EQ(std::set<int64_t>(own.IDs.begin(), own.IDs.end()), (std::set<int64_t>{b[3], 999}));
  // The role gives b[2] and b[3], the selection b[3] and 999; only the id in both, b[3], is left.
  auto both = AllowedBetriebIDs(db, u, rechte({unit + std::to_string(b[2]), unit + std::to_string(b[3])}));
  EXPECT_EQ(both.IDs, (std::vector<int64_t>{b[3]}));
  EXPECT_TRUE(both.erlaubt(b[3]));
  EXPECT_FALSE(both.erlaubt(b[2]));

  // an id given twice fails the whole replacement; the old rows stay
  EXPECT_THROW(SetUserBetriebIDs(db, u, {b[1], b[1]}), std::exception);
  EXPECT_EQ(UserBetriebIDs(db, u).IDs.size(), 2u);
  SetUserBetriebIDs(db, u, {});
  EXPECT_FALSE(UserBetriebIDs(db, u).Restricted);

  // a restriction to no business stays one: nothing is allowed
  SetUserKeinBetrieb(db, u);
  auto keiner = UserBetriebIDs(db, u);
  EXPECT_TRUE(keiner.Restricted);
  EXPECT_TRUE(keiner.IDs.empty());
  // Even the "*" permission does not lift the marker: the user's own restriction wins.
  auto keinerAlle = AllowedBetriebIDs(db, u, rechte({"*"}));
  EXPECT_TRUE(keinerAlle.Restricted);
  EXPECT_TRUE(keinerAlle.IDs.empty());
  for (int64_t id : b) EXPECT_FALSE(keinerAlle.erlaubt(id));
  SetUserBetriebIDs(db, u, {});

  EXPECT_EQ(both.sql("d.`betrieb_id`"), "d.`betrieb_id` IN (" + std::to_string(both.IDs[0]) + ")");
  EXPECT_EQ(BetriebFreigabe::Nur({3, 12}).sql("`betrieb_id`"), "`betrieb_id` IN (3, 12)");
  EXPECT_EQ(all.sql("`betrieb_id`"), "1=1");
  EXPECT_EQ(none.sql("`betrieb_id`"), "1=0");
  // made without a word it allows nothing
  EXPECT_EQ(BetriebFreigabe{}.sql("`betrieb_id`"), "1=0");
  EXPECT_FALSE(BetriebFreigabe{}.erlaubt(b[0]));

  // the user's rows go with the user
  SetUserBetriebIDs(db, u, {b[0]});
  db.exec("DELETE FROM `users` WHERE `id` = ?", {u});
  // Counts the whole table, which works because no other user was given a selection.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `user_betrieb_access`").get<int64_t>(0), 0);
}

}  // namespace

TEST(Zugriff, SQLite) {
  Frisch f;
  freigaben(f.db);
}

TEST(Zugriff, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  freigaben(f.db);
}
