// Leases on named jobs on both engines: one holder at a time, given back,
// taken over once run out, and a lost lease known to its old holder.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/prozess.h"

#include "db/lauf.h"
#include "db/lease.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/kleinmaria.h"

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

// Two installations on one MariaDB server, each its own database, run the
// same work at the same moment: each takes its own lock and lease; within
// one database the second run finds the first.
TEST(Laufsperre, JedeDatenbankIhreEigeneMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch eins(srv, "kh_lease_eins", testutil::kUtf8mb4Unicode);
  testutil::MariaScratch zwei(srv, "kh_lease_zwei", testutil::kUtf8mb4Unicode);
  pruefung::Install(eins.db);
  pruefung::Install(zwei.db);
  // a name as long as the server takes, beside the database's name
  const std::string lang = "job_backup_profile_1_" + std::string(60, 'x');
  for (const std::string& name : {std::string("job_backup_profile_1"), lang}) {
    SCOPED_TRACE(name);
    const auto beginn = std::chrono::steady_clock::now();
    auto a = Laufsperre::NehmenAuchOhnePlatz(eins.db, name);
    ASSERT_TRUE(a);
    auto b = Laufsperre::NehmenAuchOhnePlatz(zwei.db, name);
    EXPECT_TRUE(b) << "the other database's run kept this one out";
    EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(3));
    EXPECT_FALSE(Laufsperre::Nehmen(eins.db, name));
    EXPECT_FALSE(NamensSperre::Nehmen(zwei.db, name));
  }
}

// A run holds the work in a process of its own and is killed, as on a
// second server: the next run takes the work at once, not when the lease
// runs out; while it lived, the holder was named with its machine.
// A process of its own that takes the run's lock on `name` and holds it
// until it is killed; -1 (with the failure recorded) when it took none.
// With `frage`, a byte written there makes the holder ask for its lock
// (Bestaetigen) and answer '1' or '0' on the pipe it answered on first
// (frage[1] is the parent's end, antwort the parent's end of the answers).
pid_t halterImKind(const std::function<DB()>& oeffnen, const std::string& name, std::chrono::seconds dauer,
                   int* frage = nullptr, int* antwort = nullptr) {
  int rohr[2], zurueck[2] = {-1, -1};
  if (::pipe(rohr) != 0 || (frage && ::pipe(zurueck) != 0)) {
    ADD_FAILURE() << "pipe";
    return -1;
  }
  const pid_t kind = ::fork();
  if (kind == 0) {
    ::close(rohr[0]);
    if (frage) ::close(zurueck[1]);
    char c = '0';
    try {
      DB eigene = oeffnen();
      auto l = Laufsperre::Nehmen(eigene, name, dauer);
      if (l) c = '1';
      if (::write(rohr[1], &c, 1) != 1) ::_exit(3);
      for (;;) {
        if (!frage) {
          ::pause();
          continue;
        }
        char x = 0;
        if (::read(zurueck[0], &x, 1) != 1) ::_exit(5);
        const char ja = l && l->Bestaetigen() ? '1' : '0';
        if (::write(rohr[1], &ja, 1) != 1) ::_exit(3);
      }
    } catch (...) {
      ::_exit(4);
    }
  }
  if (frage) {
    ::close(zurueck[0]);
    *frage = zurueck[1];
    *antwort = rohr[0];
  }
  ::close(rohr[1]);
  char c = 0;
  const bool gelesen = ::read(rohr[0], &c, 1) == 1;
  if (!frage) ::close(rohr[0]);
  if (gelesen && c == '1') return kind;
  ADD_FAILURE() << "the holder's process took no lock";
  ::kill(kind, SIGKILL);
  ::waitpid(kind, nullptr, 0);
  return -1;
}

void getoeteterHalter(const DB& db, const std::function<DB()>& oeffnen) {
  pruefung::Install(db);
  const pid_t kind = halterImKind(oeffnen, "job_subscription_auto", kLaufsperreDauer);
  ASSERT_GT(kind, 0);
  // the holder as if on another machine: its process cannot be asked
  db.exec("UPDATE `job_leases` SET `holder_host` = 'zweitserver#boot' WHERE `name` = 'job_subscription_auto'");
  EXPECT_FALSE(Laufsperre::Nehmen(db, "job_subscription_auto"));
  const Leasehalter h = Laufsperre::Halter(db, "job_subscription_auto");
  EXPECT_TRUE(h.Lebt);
  EXPECT_EQ(h.Text().rfind("läuft gerade auf Rechner „zweitserver“ (Prozess " + std::to_string(kind) + ", seit ", 0), 0u)
      << h.Text();
  ::kill(kind, SIGKILL);
  ::waitpid(kind, nullptr, 0);
  const auto beginn = std::chrono::steady_clock::now();
  std::optional<Laufsperre> danach;
  // the server sees the killed connection close within a moment
  while (!danach && std::chrono::steady_clock::now() - beginn < std::chrono::seconds(8))
    danach = Laufsperre::Nehmen(db, "job_subscription_auto");
  ASSERT_TRUE(danach);
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(8));
}

TEST(Laufsperre, GetoeteterHalterGibtSofortFreiSQLite) {
  testutil::SQLiteScratch s;
  const std::string datei = s.db.query("PRAGMA database_list").at(0).get<std::string>(2);
  getoeteterHalter(s.db, [datei] { return openSQLite(datei); });
  // the lock needed no file of its own beside the database
  EXPECT_FALSE(std::filesystem::exists(datei + "-sperre"));
}

TEST(Laufsperre, GetoeteterHalterGibtSofortFreiMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  getoeteterHalter(scratch.db, [&] { return scratch.open(); });
}

// A holder that still holds the lock of the name but gave no sign of life
// for half its lease (a hung process) is named with the time it was last
// heard of and the time its lease runs out: no run at work.
void stummerHalter(const DB& db) {
  pruefung::Install(db);
  auto haengt = NamensSperre::Nehmen(db, "job_backup");
  ASSERT_TRUE(haengt);
  const int64_t jetzt = laufJetzt();
  // (a process that runs: on SQLite every holder is asked on this machine)
  const int64_t pid = ::getppid();
  db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host`, "
          "`taken_at`, `renewed_at`) VALUES ('job_backup', 'n:0123', ?, ?, 1, 'zweitserver#boot', ?, ?)",
          {jetzt + 12, pid, jetzt - 600, jetzt - 18});
  EXPECT_FALSE(Laufsperre::Nehmen(db, "job_backup"));
  const Leasehalter h = Laufsperre::Halter(db, "job_backup");
  EXPECT_FALSE(h.Lebt);
  EXPECT_NE(h.Text().find("hält ein Lauf auf Rechner „zweitserver“ (Prozess " + std::to_string(pid) + ", seit "), std::string::npos) << h.Text();
  EXPECT_NE(h.Text().find(", der seit "), std::string::npos) << h.Text();
  EXPECT_NE(h.Text().find(" kein Lebenszeichen gibt; seine Sperre wird um "), std::string::npos) << h.Text();
  // one that renewed a moment ago is at work
  db.exec("UPDATE `job_leases` SET `renewed_at` = ?, `expires_at` = ? WHERE `name` = 'job_backup'",
          {jetzt, jetzt + 30});
  EXPECT_TRUE(Laufsperre::Halter(db, "job_backup").Lebt);
}

TEST(Laufsperre, StummerHalterSQLite) {
  testutil::SQLiteScratch s;
  stummerHalter(s.db);
}

TEST(Laufsperre, StummerHalterMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  stummerHalter(scratch.db);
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

// The server ends the connection that holds a run's lock while the server
// runs on (a cut connection, a KILL): a run that comes first takes the
// work at once, as after the holder's death, and the old run counts its
// lock as lost when it asks before its report; a run that finds the lock
// free again without a taker takes it again and goes on.
TEST(Laufsperre, VerbindungDerSperreBeendetMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  const DB& db = scratch.db;
  pruefung::Install(db);
  const auto beenden = [&] {
    const Row halter = db.queryRow(
        "SELECT IS_USED_LOCK(IF(CHAR_LENGTH(`n`) <= 64, `n`, CONCAT('kh:', SHA1(`n`)))) FROM (SELECT CONCAT('kh:', "
        "DATABASE(), ':job_backup') AS `n`) AS `x`");
    ASSERT_FALSE(halter.at(0).isNull());
    db.exec("KILL CONNECTION " + std::to_string(halter.get<int64_t>(0)));
    // the server ends the lock with the connection a moment later
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (db.queryRow("SELECT IS_FREE_LOCK(CONCAT('kh:', DATABASE(), ':job_backup'))").get<int64_t>(0) != 1 &&
           std::chrono::steady_clock::now() < frist)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  auto l = Laufsperre::Nehmen(db, "job_backup");
  ASSERT_TRUE(l);
  beenden();
  // (the beat of a lease of 30 s comes only after 10 s)
  auto zweite = Laufsperre::Nehmen(db, "job_backup");
  ASSERT_TRUE(zweite);
  EXPECT_FALSE(l->Bestaetigen());
  EXPECT_EQ(l->Verlust(), "die Sperre job_backup ging verloren: ein anderer Lauf hat die Arbeit übernommen");
  EXPECT_TRUE(zweite->Bestaetigen());
  // nobody comes in between: the run takes its lock again and holds the work
  l.reset();
  beenden();
  EXPECT_TRUE(zweite->Bestaetigen());
  EXPECT_FALSE(Laufsperre::Nehmen(db, "job_backup"));
  EXPECT_FALSE(NamensSperre::Nehmen(db, "job_backup"));
}

// A restart of the database server ends every lock of a name while their
// runs live on: a run started as soon as the server answers again finds
// the work held (by its lease) and does nothing, the old run takes its
// lock again, asks before its report and may report; one run at a time,
// every report true. Also for a run of another machine, which only its
// lease tells alive.
TEST(Laufsperre, NeustartDesServersMariaDB) {
  testutil::TempDir dir;
  testutil::EigeneMariaDB m(dir.path() / "mariadb");
  KH_EIGENE_MARIADB(m);
  testutil::MariaScratch scratch(m.server(), "kh_neustart", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  const std::string name = "backup_profile_1";
  auto lauf = Laufsperre::NehmenAuchOhnePlatz(scratch.db, name);
  ASSERT_TRUE(lauf);
  scratch.db.exec("UPDATE `job_leases` SET `holder_host` = 'zweitserver#boot' WHERE `name` = ?", {name});
  ASSERT_TRUE(m.neustarten()) << m.grund();
  DB zweiter = scratch.open();
  EXPECT_FALSE(Laufsperre::NehmenAuchOhnePlatz(zweiter, name));
  const Leasehalter h = Laufsperre::Halter(zweiter, name);
  EXPECT_TRUE(h.Lebt);
  EXPECT_TRUE(h.Text().starts_with("läuft gerade auf Rechner „zweitserver“")) << h.Text();
  // the first run's pool meets the restart once; its lock is taken again
  bool bestaetigt = false;
  for (int i = 0; i < 3 && !bestaetigt; ++i) bestaetigt = lauf->Bestaetigen();
  EXPECT_TRUE(bestaetigt) << lauf->Verlust();
  EXPECT_FALSE(NamensSperre::Nehmen(zweiter, name));
  EXPECT_FALSE(Laufsperre::NehmenAuchOhnePlatz(zweiter, name));
  lauf.reset();
  EXPECT_TRUE(Laufsperre::NehmenAuchOhnePlatz(zweiter, name));
}

// A holder that goes silent without closing its connection (its machine
// switched off, a process that hangs; here one stopped by SIGSTOP): the
// server ends its lock twice the lease after its last beat, not after its
// idle time of hours, and the next run takes the work then; meanwhile it
// is named as silent, with that time.
TEST(Laufsperre, StummerRechnerGibtNachZweiLeasesFreiMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  const DB& db = scratch.db;
  pruefung::Install(db);
  const auto dauer = std::chrono::seconds(2);
  int frage = -1, antwort = -1;
  const pid_t kind = halterImKind([&] { return scratch.open(); }, "job_backup", dauer, &frage, &antwort);
  ASSERT_GT(kind, 0);
  ::kill(kind, SIGSTOP);
  // as if on another machine: only its silence tells
  db.exec("UPDATE `job_leases` SET `holder_host` = 'zweitserver#boot' WHERE `name` = 'job_backup'");
  const auto beginn = std::chrono::steady_clock::now();
  std::optional<Laufsperre> danach;
  std::string gesagt;
  while (!danach && std::chrono::steady_clock::now() - beginn < std::chrono::seconds(20)) {
    danach = Laufsperre::Nehmen(db, "job_backup", dauer);
    if (!danach) {
      const Leasehalter h = Laufsperre::Halter(db, "job_backup");
      EXPECT_LE(h.NamensFrei, h.Lebenszeichen + 4);
      if (!h.Lebt && gesagt.empty()) gesagt = h.Text();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Woken again (SIGCONT), the old holder asks before it reports: its lock
  // went, and it reports no success.
  ::kill(kind, SIGCONT);
  char ja = 0;
  const bool gefragt = ::write(frage, "?", 1) == 1 && ::read(antwort, &ja, 1) == 1;
  ::kill(kind, SIGKILL);
  ::waitpid(kind, nullptr, 0);
  ::close(frage);
  ::close(antwort);
  ASSERT_TRUE(danach);
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(12));
  EXPECT_NE(gesagt.find("kein Lebenszeichen gibt; seine Sperre wird um "), std::string::npos) << gesagt;
  EXPECT_TRUE(gefragt);
  EXPECT_EQ(ja, '0') << "the run woken past its lease counted its lock as held";
  EXPECT_TRUE(danach->Bestaetigen());
}

// Something that is no run of this program holds the lock of the name (a
// client of no installation, or a run that could not write its row): a
// run that meets it does nothing and fails, naming what holds the lock,
// never a skip that counts as done.
void fremderHalter(const DB& db) {
  pruefung::Install(db);
  auto fremd = NamensSperre::Nehmen(db, "backup_profile_1");
  ASSERT_TRUE(fremd);
  EXPECT_FALSE(Laufsperre::NehmenAuchOhnePlatz(db, "backup_profile_1"));
  const Leasehalter h = Laufsperre::Halter(db, "backup_profile_1");
  EXPECT_FALSE(h.Vorhanden);
  EXPECT_FALSE(h.Lebt);
  EXPECT_NE(h.Text().find(" ohne Eintrag eines Laufs: kein Lauf dieses Programms, der sich zu erkennen gibt"),
            std::string::npos)
      << h.Text();
  if (db.isMariaDB()) {
    EXPECT_TRUE(h.Text().starts_with("hält die Verbindung ")) << h.Text();
    EXPECT_NE(h.Text().find(" des Datenbankservers (kh@127.0.0.1"), std::string::npos) << h.Text();
    EXPECT_NE(h.Text().find(" mit der Sperre „kh:" + db.queryRow("SELECT DATABASE()").get<std::string>(0) +
                            ":backup_profile_1“"),
              std::string::npos)
        << h.Text();
  } else {
    EXPECT_TRUE(h.Text().starts_with("hält ein anderer Prozess mit der Sperre auf der Datenbankdatei ")) << h.Text();
  }
  fremd.reset();
  EXPECT_TRUE(Laufsperre::NehmenAuchOhnePlatz(db, "backup_profile_1"));
}

TEST(Laufsperre, FremderHalterSQLite) {
  testutil::SQLiteScratch s;
  fremderHalter(s.db);
}

TEST(Laufsperre, FremderHalterMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_lease", testutil::kUtf8mb4Unicode);
  fremderHalter(scratch.db);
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
