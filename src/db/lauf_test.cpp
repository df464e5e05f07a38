// The one rule by which a recorded run counts as alive, and the clean-ups
// tried again: a run whose work ended without removing its record is dead
// at once for the process that made it, a lease given back in vain is taken
// again at once, and the release goes through once the database takes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/prozess.h"
#include "db/lauf.h"
#include "db/lease.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::db {
namespace {

TEST(Lauf, RegelDerHalter) {
  testutil::SQLiteScratch s;
  const int64_t jetzt = laufJetzt();
  const pid_t kind = ::fork();
  if (kind == 0) ::_exit(0);
  ::waitpid(kind, nullptr, 0);
  // killed, not yet reaped: a zombie of the same start time
  const pid_t untot = ::fork();
  if (untot == 0) {
    ::pause();
    ::_exit(0);
  }
  const int64_t untotStart = prozess::startzeit(untot);
  ::kill(untot, SIGKILL);
  siginfo_t info{};
  ::waitid(P_PID, id_t(untot), &info, WEXITED | WNOWAIT);
  const prozess::Kennung& ich = prozess::eigene();
  LaufHier amWerk;
  std::string beendet;
  {
    LaufHier kurz;
    beendet = kurz.marke();
  }
  struct Fall {
    const char* was;
    Laufhalter h;
    int64_t bis;
    bool lebt;
  } faelle[] = {
      {"this process, at work", Laufhalter::dieser(amWerk.marke()), jetzt + 60, true},
      {"this process, at work but silent too long", Laufhalter::dieser(amWerk.marke()), jetzt - 1, false},
      {"this process, ended without its clean-up", Laufhalter::dieser(beendet), jetzt + 60, false},
      {"this process, a mark it never gave", Laufhalter::dieser("fremd"), jetzt + 60, false},
      {"an earlier process with our id", {ich.Pid, ich.Start + 1, ich.Rechner, amWerk.marke()}, jetzt + 60, false},
      {"another living process of this machine", {int64_t(::getppid()), 0, ich.Rechner, "x"}, jetzt + 60, true},
      {"a process of this machine that is gone", {int64_t(kind), 0, ich.Rechner, "x"}, jetzt + 60, false},
      {"a killed process of this machine, not yet reaped", {int64_t(untot), untotStart, ich.Rechner, "x"}, jetzt + 60,
       false},
      {"an unknown machine, its id a zombie here", {int64_t(untot), 7, "anderswo#boot", "x"}, jetzt + 60, false},
      {"another machine, silent", {int64_t(::getppid()), 7, "anderswo#boot", "x"}, jetzt - 1, false},
      // SQLite's file lies on this machine: an unknown machine's holder is asked by its id
      {"an unknown machine, its id living here", {int64_t(::getppid()), 7, "anderswo#boot", "x"}, jetzt + 60, true},
      {"an unknown machine, its id gone here", {int64_t(kind), 7, "anderswo#boot", "x"}, jetzt + 60, false},
      {"recorded before holders were named", {0, 0, "", "x"}, jetzt + 60, true},
  };
  for (const auto& f : faelle) EXPECT_EQ(laufLebt(s.db, f.h, f.bis), f.lebt) << f.was;
  ::waitpid(untot, nullptr, 0);
  // Records that name no holder, only their mark.
  EXPECT_TRUE(laufLebt(amWerk.marke(), false));
  EXPECT_FALSE(laufLebt(beendet, true));
  EXPECT_TRUE(laufLebt("unbekannt", true));
  EXPECT_FALSE(laufLebt("unbekannt", false));
  // The same mark at work twice (a renewal before the old one ends) stays
  // at work until both end.
  {
    LaufHier zweite(amWerk.marke());
  }
  EXPECT_TRUE(laeuftHier(amWerk.marke()));
}

TEST(Lauf, NachholenBisEsGeht) {
  int versuche = 0;
  nachholenVormerken("probe", [&] {
    if (++versuche < 3) throw std::runtime_error("database or disk is full");
  });
  EXPECT_EQ(nachholen(), 1u);
  EXPECT_EQ(nachholen(), 1u);
  EXPECT_EQ(nachholen(), 0u);
  EXPECT_EQ(versuche, 3);
  EXPECT_EQ(nachholen(), 0u);
  EXPECT_EQ(versuche, 3);
  // A second one of the same key replaces the first.
  int erste = 0, zweite = 0;
  nachholenVormerken("probe", [&] { ++erste; });
  nachholenVormerken("probe", [&] { ++zweite; });
  EXPECT_EQ(nachholen(), 0u);
  EXPECT_EQ(erste, 0);
  EXPECT_EQ(zweite, 1);
}

// A lease whose release fails (here a trigger refuses the delete, as a full
// disk would): this process takes it again at once, another one only once
// the release has gone through, which the next take tries again.
void freigabeScheitert(const DB& db, const std::string& refuse, const std::string& allow,
                       const std::function<bool()>& andererNimmt) {
  pruefung::Install(db);
  auto l = Lease::Nehmen(db, "backup_local", std::chrono::seconds(600));
  ASSERT_TRUE(l);
  db.exec(refuse);
  l->Freigeben();
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `job_leases`").get<int64_t>(0), 1);
  EXPECT_FALSE(andererNimmt());
  db.exec(allow);
  auto wieder = Lease::Nehmen(db, "backup_local", std::chrono::seconds(600));
  ASSERT_TRUE(wieder);
  wieder->Freigeben();
  EXPECT_EQ(nachzuholen(), 0u);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `job_leases`").get<int64_t>(0), 0);
  EXPECT_TRUE(andererNimmt());
}

bool imKindGenommen(const std::function<DB()>& oeffnen) {
  const pid_t p = ::fork();
  if (p == 0) {
    try {
      DB eigen = oeffnen();
      ::_exit(Lease::Nehmen(eigen, "backup_local", std::chrono::seconds(600)) ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int st = 0;
  ::waitpid(p, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(Lauf, GescheiterteFreigabeSQLite) {
  testutil::SQLiteScratch s;
  const std::string pfad = s.dir.file("test.db");
  freigabeScheitert(s.db,
                    "CREATE TRIGGER `t_voll` BEFORE DELETE ON `job_leases` BEGIN SELECT RAISE(ABORT, 'database or "
                    "disk is full'); END",
                    "DROP TRIGGER `t_voll`", [&] { return imKindGenommen([&] { return openSQLite(pfad); }); });
}

TEST(Lauf, GescheiterteFreigabeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_lauf", testutil::kUtf8mb4Unicode);
  freigabeScheitert(m.db,
                    "CREATE TRIGGER `t_voll` BEFORE DELETE ON `job_leases` FOR EACH ROW SIGNAL SQLSTATE 'HY000' SET "
                    "MYSQL_ERRNO = 1021, MESSAGE_TEXT = 'Disk full'",
                    "DROP TRIGGER `t_voll`", [&] { return imKindGenommen([&] { return m.open(); }); });
}

}  // namespace
}  // namespace kh::db
