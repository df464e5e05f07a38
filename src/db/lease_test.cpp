// Leases on named jobs on both engines: one holder at a time, given back,
// taken over once run out, and a lost lease known to its old holder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/prozess.h"

#include "db/lease.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::db {
namespace {

void leasen(const DB& db) {
  pruefung::Install(db);
  auto erste = Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60));
  ASSERT_TRUE(erste);
  EXPECT_FALSE(Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60)));
  EXPECT_TRUE(Lease::Nehmen(db, "miete_auto", std::chrono::seconds(60)));
  EXPECT_TRUE(erste->Erneuern());
  erste->Freigeben();
  auto zweite = Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60));
  ASSERT_TRUE(zweite);
  // A holder that stopped renewing: its lease runs out and is taken over.
  db.exec("UPDATE `job_leases` SET `expires_at` = `expires_at` - 120 WHERE `name` = 'abo_auto'");
  auto dritte = Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60));
  ASSERT_TRUE(dritte);
  EXPECT_FALSE(zweite->Erneuern());
  zweite.reset();  // giving back a lost lease leaves the new holder's alone
  EXPECT_FALSE(Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60)));

  // A holder whose process is gone (killed) frees its lease at once, when
  // the next one asks and at a start.
  const pid_t kind = ::fork();
  if (kind == 0) ::_exit(0);
  ::waitpid(kind, nullptr, 0);
  auto tot = [&](const std::string& name) {
    db.exec("UPDATE `job_leases` SET `holder_pid` = ?, `holder_start` = 0, `holder_host` = ? WHERE `name` = ?",
            {int64_t(kind), prozess::eigene().Rechner, name});
  };
  tot("abo_auto");
  auto vierte = Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60));
  ASSERT_TRUE(vierte);
  EXPECT_FALSE(dritte->Erneuern());
  auto andere = Lease::Nehmen(db, "backup_profile_1", std::chrono::seconds(60));
  ASSERT_TRUE(andere);
  tot("backup_profile_1");
  EXPECT_EQ(Lease::VerwaisteFreigeben(db), std::vector<std::string>{"backup_profile_1"});
  // the living holder keeps its own
  EXPECT_FALSE(Lease::Nehmen(db, "abo_auto", std::chrono::seconds(60)));
  EXPECT_TRUE(Lease::Nehmen(db, "backup_profile_1", std::chrono::seconds(60)));
}

TEST(Lease, SQLite) {
  testutil::SQLiteScratch s;
  leasen(s.db);
}

TEST(Lease, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  leasen(scratch.db);
}

// A run that needs no write (a backup) holds the lock of its name beside
// its lease: a second run is kept out by either, the lease of a plain
// holder too; both go with the holder (the lock alone on a full disk:
// web/belege/volle_platte_test.cpp). A child process, as a second server of the
// SQLite file on its machine would, meets the lock.
void ohnePlatz(const DB& db) {
  pruefung::Install(db);
  const auto dauer = std::chrono::seconds(60);
  {
    auto erste = Laufsperre::NehmenAuchOhnePlatz(db, "sicherung_1", dauer);
    ASSERT_TRUE(erste);
    EXPECT_FALSE(Laufsperre::NehmenAuchOhnePlatz(db, "sicherung_1", dauer));
    EXPECT_FALSE(NamensSperre::Nehmen(db, "sicherung_1"));
    EXPECT_TRUE(Laufsperre::NehmenAuchOhnePlatz(db, "sicherung_2", dauer));
    const pid_t kind = ::fork();
    if (kind == 0) {
      if (db.isMariaDB()) ::_exit(7);  // a child does not share the parent's connections
      DB eigene = openSQLite(db.query("PRAGMA database_list").at(0).get<std::string>(2));
      ::_exit(NamensSperre::Nehmen(eigene, "sicherung_1") ? 1 : 0);
    }
    int st = 0;
    ::waitpid(kind, &st, 0);
    if (db.isSQLite()) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  EXPECT_TRUE(NamensSperre::Nehmen(db, "sicherung_1"));
  auto fremd = Lease::Nehmen(db, "sicherung_1", dauer);
  ASSERT_TRUE(fremd);
  EXPECT_FALSE(Laufsperre::NehmenAuchOhnePlatz(db, "sicherung_1", dauer));
  fremd->Freigeben();
  EXPECT_TRUE(Laufsperre::NehmenAuchOhnePlatz(db, "sicherung_1", dauer));
}

TEST(Laufsperre, OhnePlatzSQLite) {
  testutil::SQLiteScratch s;
  ohnePlatz(s.db);
}

TEST(Laufsperre, OhnePlatzMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  ohnePlatz(scratch.db);
}

// Another process on the same SQLite file (a second server, the sqlite3
// shell of an administrator) opens and closes it after a lock was taken
// and given back: the server still holds its own locks on the database,
// so that process neither checkpoints and removes the WAL under it nor
// loses the server's writes.
std::string sqliteShell(const std::string& datei, const std::string& sql) {
  FILE* p = ::popen(("sqlite3 -bail '" + datei + "' \"" + sql + "\" 2>&1").c_str(), "r");
  if (!p) return "popen";
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(NamensSperre, LaesstDieSperrenDerDatenbankStehenSQLite) {
  testutil::SQLiteScratch s;
  const std::string datei = s.db.query("PRAGMA database_list").at(0).get<std::string>(2);
  s.db.exec("CREATE TABLE `t` (`x` INTEGER)");
  s.db.exec("INSERT INTO `t` VALUES (1)");
  ASSERT_TRUE(std::filesystem::exists(datei + "-wal"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(NamensSperre::Nehmen(s.db, "sicherung_" + std::to_string(i)));
  EXPECT_EQ(sqliteShell(datei, "SELECT COUNT(*) FROM t;"), "1");
  EXPECT_TRUE(std::filesystem::exists(datei + "-wal")) << "the other process took the database as its own";
  s.db.exec("INSERT INTO `t` VALUES (2)");
  EXPECT_EQ(sqliteShell(datei, "SELECT COUNT(*) FROM t;"), "2");
}

// Eight connections ask at once: exactly one holds the lease.
TEST(Lease, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  std::atomic<int> gehalten{0};
  std::vector<std::optional<Lease>> leases(8);
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      try {
        DB eigene = scratch.open();
        if (auto l = Lease::Nehmen(eigene, "abo_auto", std::chrono::seconds(60))) {
          ++gehalten;
          leases[i].emplace(std::move(*l));
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(gehalten.load(), 1);
}

}  // namespace
}  // namespace kh::db
