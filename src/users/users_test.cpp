/*
 * Exercises accounts, roles, the lock-out guard, the permission catalogue and dismissed hints
 * against real databases rather than mocks. Each fixture test gets its own SQLite file filled by
 * pruefung::Install, where the account admin is the one active user administrator, so the guard
 * tests start counting from 1. Tests write through the Repository and read back through it, and
 * use raw SQL for states or columns its methods do not expose. The demotion race is a shared
 * function because it has to hold on SQLite and on MariaDB alike.
 */
#include "users/users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/strings.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::users {
namespace {

// Gives the exception's message, or "" when f returns normally, so comparing with an expected text
// also fails if nothing was thrown.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

int64_t roleID(const db::DB& db, const std::string& slug) {
  return db.queryRow("SELECT `id` FROM `roles` WHERE `slug` = ?", {slug}).get<int64_t>(0);
}

class Users : public ::testing::Test {
 protected:
  // Install has to run before the lookup of admin, which needs the users table and its first
  // account.
  void SetUp() override {
    db = db::OpenSQLiteScratch(dir.file("u.db"));
    pruefung::Install(db);
    repo = std::make_unique<Repository>(db);
    admin = db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'admin'").get<int64_t>(0);
  }
  // The email is derived from the name, so using a name twice collides on both.
  int64_t create(const std::string& name, const std::string& role, bool active = true, int64_t delay = 300) {
    return repo->Create(CreateInput{name, name + "@example.org", "Name " + name, "hash", roleID(db, role), active, delay});
  }
  // Declared before db and repo: members are destroyed in reverse order, so both are gone before
  // the directory is.
  testutil::TempDir dir;
  db::DB db;
  std::unique_ptr<Repository> repo;
  int64_t admin = 0;
};

// The values sit on and around the limits: -5 counts as unset and gives 300, not the minimum of
// 100, while 50 is raised to 100 and 5000 cut to 2000. The profile update at the end shows that
// the rule holds for changes as well as for new accounts.
TEST_F(Users, SearchDelayIsClamped) {
  struct {
    int64_t in, stored;
  } cases[] = {{0, 300}, {-5, 300}, {50, 100}, {100, 100}, {700, 700}, {2000, 2000}, {5000, 2000}};
  int n = 0;
  for (const auto& c : cases) {
    int64_t id = create("u" + std::to_string(n++), "readonly", true, c.in);
    EXPECT_EQ(repo->Get(id).SearchDelayMs, c.stored) << c.in;
  }
  int64_t id = create("p", "readonly");
  repo->UpdateProfile(id, "P", "p@example.org", "", 5000);
  EXPECT_EQ(repo->Get(id).SearchDelayMs, 2000);
}

TEST_F(Users, ReadWriteAndTakenChecks) {
  int64_t id = create("anna", "sales");
  User u = repo->Get(id);
  EXPECT_EQ(u.Username, "anna");
  EXPECT_EQ(u.RoleName, "Vertrieb / Faktura");
  EXPECT_TRUE(u.IsActive);
  EXPECT_EQ(u.PasskeyCount, 0);
  // A user's own address is not a conflict when their id is excluded. With 0 the same row counts,
  // as for an account not yet created.
  EXPECT_FALSE(repo->EmailTaken("anna@example.org", id));
  EXPECT_TRUE(repo->EmailTaken("anna@example.org", 0));
  EXPECT_TRUE(repo->UsernameTaken("anna", admin));
  EXPECT_FALSE(repo->UsernameTaken("niemand", 0));
  EXPECT_TRUE(startsWith(errorOf([&] { create("anna", "sales"); }), "Benutzer konnte nicht angelegt werden: "));

  repo->Update(id, "anna2", "a2@example.org", "Anna Zwei", roleID(db, "readonly"), false, "", 300);
  u = repo->Get(id);
  EXPECT_EQ(u.Username, "anna2");
  EXPECT_FALSE(u.IsActive);
  // Read by SQL because User carries no password hash. The empty hash passed to Update must have
  // left "hash" in place.
  EXPECT_EQ(db.queryRow("SELECT `password_hash` FROM `users` WHERE `id` = ?", {id}).get<std::string>(0), "hash");
  repo->UpdateProfile(id, "Anna", "a3@example.org", "neuerhash", 300);
  EXPECT_EQ(db.queryRow("SELECT `password_hash` FROM `users` WHERE `id` = ?", {id}).get<std::string>(0), "neuerhash");

  // A user whose role row is missing is neither listed nor found.
  db.exec("PRAGMA foreign_keys = OFF");
  // No role has the id 999. Foreign key enforcement is off just for this statement so that the
  // dangling reference can be stored.
  db.exec("UPDATE `users` SET `role_id` = 999 WHERE `id` = ?", {id});
  db.exec("PRAGMA foreign_keys = ON");
  for (const auto& x : repo->List()) EXPECT_NE(x.ID, id);
  EXPECT_THROW(repo->Get(id), db::NoRows);
  // The plain Deactivate has no guard: it goes through although no other active administrator is
  // left.
  repo->Deactivate(admin);
  EXPECT_FALSE(repo->Get(admin).IsActive);

  // An unanswered check is an error, never "free".
  db.exec("ALTER TABLE `users` RENAME TO `users_weg`");
  // With the table renamed the query itself fails, and that must not be reported as a free name.
  EXPECT_THROW(repo->UsernameTaken("anna2", 0), Error);
  EXPECT_THROW(repo->EmailTaken("a3@example.org", 0), Error);
  db.exec("ALTER TABLE `users_weg` RENAME TO `users`");
}

TEST_F(Users, LockoutGuardCountsActiveUserAdministrators) {
  int64_t ro = roleID(db, "readonly"), adminRole = roleID(db, "admin");
  auto count = [&](PlannedChange c) { return repo->AdminsAfterChange(c); };
  // An empty plan counts the stored state. The calls below write nothing, so each one starts again
  // from what is stored.
  EXPECT_EQ(count({}), 1);
  EXPECT_EQ(count({.UserID = admin, .UserRoleID = ro}), 0);
  EXPECT_EQ(count({.UserID = admin, .UserActive = false}), 0);

  int64_t second = create("zweit", "admin", false);
  EXPECT_EQ(count({.UserID = second, .UserActive = false}), 1);  // already inactive
  EXPECT_EQ(count({.UserID = second, .UserActive = true}), 2);

  // Only "*" and "users" with the value true count.
  int64_t m = roleID(db, "management");
  create("chefin", "management");
  EXPECT_EQ(count({.RoleID = m, .RolePermissions = PermMap{{"users", false}}}), 1);
  // Keys are compared whole: "users.view" does not count as "users".
  EXPECT_EQ(count({.RoleID = m, .RolePermissions = PermMap{{"users.view", true}}}), 1);
  EXPECT_EQ(count({.RoleID = m, .RolePermissions = PermMap{{"users", true}}}), 2);
  // The planned permissions replace the role's set instead of being merged into it, so "*" is gone
  // and admin no longer counts.
  EXPECT_EQ(count({.RoleID = adminRole, .RolePermissions = PermMap{{"dashboard", true}}}), 0);
  // Unreadable permission text grants nothing; entries that are not true are ignored.
  db.exec("UPDATE `roles` SET `permissions` = 'kein json' WHERE `id` = ?", {adminRole});
  EXPECT_EQ(count({}), 0);
  // "*" holds a string and is skipped, but the entry beside it still counts, so one bad value does
  // not void the whole object.
  db.exec("UPDATE `roles` SET `permissions` = '{\"*\":\"yes\",\"users\":true}' WHERE `id` = ?", {adminRole});
  EXPECT_EQ(count({}), 1);
}

TEST_F(Users, GuardedWritesKeepAnAdministrator) {
  int64_t ro = roleID(db, "readonly"), adminRole = roleID(db, "admin");
  EXPECT_EQ(errorOf([&] { repo->UpdateGuarded(admin, "admin", "admin@localhost", "Administrator", ro, true, "", 300); }),
            kLetzterAdminAenderung);
  EXPECT_EQ(errorOf([&] { repo->DeactivateGuarded(admin); }), kLetzterAdminDeaktivieren);
  EXPECT_EQ(errorOf([&] { repo->UpdateRoleGuarded(adminRole, "Admin", PermMap{{"dashboard", true}}); }),
            kLetzterAdminRechte);
  EXPECT_THROW(repo->DeactivateGuarded(admin), AdminLockout);
  // Nothing was written.
  User a = repo->Get(admin);
  EXPECT_EQ(a.RoleID, adminRole);
  EXPECT_TRUE(a.IsActive);
  EXPECT_EQ(repo->GetRole(adminRole).Permissions, "{\"*\":true}");
  EXPECT_EQ(repo->GetRole(adminRole).Name, "Administrator");

  // With a second administrator the change goes through.
  int64_t second = create("zweit", "admin");
  // Two active administrators before, one after, so the guard agrees. That makes zweit the last
  // one, and the next call is refused.
  repo->UpdateGuarded(admin, "admin", "admin@localhost", "Administrator", ro, true, "", 300);
  EXPECT_EQ(repo->Get(admin).RoleID, ro);
  EXPECT_THROW(repo->DeactivateGuarded(second), AdminLockout);
  // Dropping "*" is allowed here because "users" alone still makes zweit an administrator.
  repo->UpdateRoleGuarded(adminRole, "Admin", PermMap{{"users", true}});
  EXPECT_EQ(repo->GetRole(adminRole).Permissions, "{\"users\":true}");
}

// Two administrators demoting each other at the same moment: exactly one
// change succeeds, so one administrator remains.
void raceDemotions(const db::DB& db, Repository& repo) {
  int64_t ro = roleID(db, "readonly");
  int64_t a = repo.Create(CreateInput{"ra", "ra@example.org", "RA", "h", roleID(db, "admin"), true, 300});
  int64_t b = repo.Create(CreateInput{"rb", "rb@example.org", "RB", "h", roleID(db, "admin"), true, 300});
  // Leaves ra and rb as the only active administrators. With a third one both demotions could
  // rightly succeed and the race would prove nothing.
  db.exec("UPDATE `users` SET `is_active` = 0 WHERE `username` = 'admin'");
  for (int round = 0; round < 5; ++round) {
    // Restores both roles, since the previous round demoted one of the two.
    db.exec("UPDATE `users` SET `role_id` = ? WHERE `id` IN (?, ?)", {roleID(db, "admin"), a, b});
    std::atomic<int> ok{0}, refused{0};
    // Runs on its own thread, so every standard exception is caught here: one escaping a
    // std::thread would end the process. A database error such as a lock conflict counts as a
    // failure, not as a refusal.
    auto demote = [&](int64_t id, const char* name) {
      try {
        repo.UpdateGuarded(id, name, std::string(name) + "@example.org", name, ro, true, "", 300);
        ++ok;
      } catch (const AdminLockout&) {
        ++refused;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    };
    std::thread t1(demote, a, "ra"), t2(demote, b, "rb");
    t1.join();
    t2.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(repo.AdminsAfterChange({}), 1);
  }
}

TEST_F(Users, ConcurrentDemotionsLeaveOneAdministrator) { raceDemotions(db, *repo); }

TEST(UsersMariaDB, GuardAndRolesOnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_users", testutil::kUtf8mb4Unicode);
  {
    // The inner block ends the repository's life before scratch is destroyed.
    db::DB& db = scratch.db;
    pruefung::Install(db);
    Repository repo(db);
    EXPECT_EQ(repo.AdminsAfterChange({}), 1);
    int64_t r = repo.CreateRoleFromTemplate("buchhaltung");
    EXPECT_EQ(repo.GetRole(r).Slug, "buchhaltung_2");
    // Nobody holds this role, so granting it "users" does not change the administrator count the
    // race relies on.
    repo.UpdateRole(r, "Buchhaltung neu", PermMap{{"users", true}});
    EXPECT_TRUE(repo.EmailTaken("ADMIN@localhost", 0));  // collation ignores case
    raceDemotions(db, repo);
  }
}

TEST_F(Users, RolesAndTemplates) {
  auto roles = repo->Roles();
  EXPECT_EQ(roles.size(), 6u);
  for (const auto& r : roles)
    if (r.Slug == "admin") EXPECT_EQ(r.UserCount, 1);

  // The template key "buchhaltung" is free as a slug, but its name is taken
  // by the system role "Buchhaltung".
  int64_t r2 = repo->CreateRoleFromTemplate("buchhaltung");
  Role a = repo->GetRole(r2);
  // Name and slug share one number: the taken name forces the 2, and the slug follows although
  // "buchhaltung" was free. "monteur" below clashes with nothing and stays without a suffix.
  EXPECT_EQ(a.Name, "Buchhaltung 2");
  EXPECT_EQ(a.Slug, "buchhaltung_2");
  EXPECT_FALSE(a.IsSystem);
  EXPECT_NE(a.Permissions.find("\"betriebe_statistics\":true"), std::string::npos);
  Role b = repo->GetRole(repo->CreateRoleFromTemplate("buchhaltung"));
  EXPECT_EQ(b.Name, "Buchhaltung 3");
  EXPECT_EQ(b.Slug, "buchhaltung_3");
  EXPECT_EQ(repo->GetRole(repo->CreateRoleFromTemplate("monteur")).Slug, "monteur");
  EXPECT_EQ(errorOf([&] { repo->CreateRoleFromTemplate("gibt_es_nicht"); }), "Unbekannte Rollen-Vorlage");

  Role n1 = repo->GetRole(repo->CreateRole());
  Role n2 = repo->GetRole(repo->CreateRole());
  EXPECT_EQ(n1.Slug, "neue_rolle");
  EXPECT_EQ(n2.Slug, "neue_rolle_2");
  // Unlike roles made from a template, blank roles may share a name; just the slug is made unique.
  EXPECT_EQ(n2.Name, "Neue Rolle");
  EXPECT_EQ(n2.Permissions, "{\"dashboard\":true}");

  // The admin role also has a user assigned, so this text shows that the system role check comes
  // before the assignment check.
  EXPECT_EQ(errorOf([&] { repo->DeleteRole(roleID(db, "admin")); }), "Systemrollen können nicht gelöscht werden");
  for (int i = 0; i < 3; ++i)
    repo->Create(CreateInput{"x" + std::to_string(i), "x" + std::to_string(i) + "@e.org", "X", "h", n1.ID, true, 0});
  EXPECT_EQ(errorOf([&] { repo->DeleteRole(n1.ID); }),
            "Rolle ist noch 3 Benutzer(n) zugewiesen und kann nicht gelöscht werden");
  EXPECT_TRUE(startsWith(errorOf([&] { repo->DeleteRole(9999); }), "Rolle nicht gefunden: SQL: die Abfrage ergab keine Zeile"));
  repo->DeleteRole(n2.ID);
  EXPECT_THROW(repo->GetRole(n2.ID), db::NoRows);
}

TEST(Catalogue, TemplatesAndGroups) {
  auto v = RollenVorlagen();
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0].Key, "nur_ansehen");
  EXPECT_EQ(v[6].Name, "Steuerberatung (lesend)");
  EXPECT_TRUE(RollenVorlageFinden("lager_versand"));
  // Template keys are matched case-sensitively.
  EXPECT_FALSE(RollenVorlageFinden("Lager_Versand"));
  auto g1 = PermissionGroups();
  auto g2 = PermissionGroups();
  ASSERT_EQ(g1.size(), 7u);
  size_t keys = 0;
  for (const auto& g : g1) keys += g.Items.size();
  EXPECT_EQ(keys, 39u);
  EXPECT_EQ(g1[6].Name, "Betriebe");
  // Each call returns its own copy, so a caller can append entries for individual units without
  // changing what others get: g2 and a later call still have 16.
  g1[6].Items.push_back({"betriebe.unit.1", "Betrieb: Muster"});
  EXPECT_EQ(g2[6].Items.size(), 16u);
  EXPECT_EQ(PermissionGroups()[6].Items.size(), 16u);
}

TEST_F(Users, DismissedHints) {
  EXPECT_FALSE(HinweisAusgeblendet(&db, admin, "self_billing_info"));
  HinweisAusblenden(db, admin, "self_billing_info");
  // Dismissing twice is no error and leaves a single row.
  HinweisAusblenden(db, admin, "self_billing_info");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `user_dismissed_hints`").get<int64_t>(0), 1);
  EXPECT_TRUE(HinweisAusgeblendet(&db, admin, "self_billing_info"));
  // Without a user or a database the hint counts as not dismissed, so it stays visible instead of
  // raising an error.
  EXPECT_FALSE(HinweisAusgeblendet(&db, 0, "self_billing_info"));
  EXPECT_FALSE(HinweisAusgeblendet(nullptr, admin, "self_billing_info"));
  HinweisEinblenden(db, admin, "self_billing_info");
  EXPECT_FALSE(HinweisAusgeblendet(&db, admin, "self_billing_info"));
  // Unknown keys are refused on dismissing and on restoring alike.
  EXPECT_EQ(errorOf([&] { HinweisAusblenden(db, admin, "anders"); }), "unbekannter Hinweis \"anders\"");
  EXPECT_EQ(errorOf([&] { HinweisEinblenden(db, admin, "anders"); }), "unbekannter Hinweis \"anders\"");
}

}  // namespace
}  // namespace kh::users
