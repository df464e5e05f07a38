// The SQLite pool under load: readers beside the writer, a second process
// writing the same file, a process killed in the middle of its writes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/engines.h"
#include "db/kept.h"
#include "db/pool.h"
#include "db/stand.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::db;

namespace {

using Clock = std::chrono::steady_clock;

std::string installedFile(const testutil::TempDir& dir) {
  std::string path = dir.file("k.db");
  testutil::writeFile(path, "");
  DB db = openSQLite(path);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, grp INTEGER NOT NULL)");
  db.close();
  return path;
}

// A child process that opens the file as every mode of the program does and
// writes transactions of `rows` rows until `secs` have passed or it is
// killed; after each commit it writes the group number to the pipe.
pid_t writerProcess(const std::string& path, int fd, double secs, int rows) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int rc = 0;
  try {
    DB db = openSQLite(path);
    auto end = Clock::now() + std::chrono::duration<double>(secs);
    for (int64_t grp = 1; Clock::now() < end; ++grp) {
      db.transaction([&](Tx& tx) {
        for (int i = 0; i < rows; ++i) tx.exec("INSERT INTO t (src, grp) VALUES ('prozess', ?)", {grp});
      });
      if (::write(fd, &grp, sizeof grp) != sizeof grp) break;
    }
    db.close();
  } catch (const std::exception& e) {
    std::string m = std::string("Kindprozess: ") + e.what() + "\n";
    ssize_t ignoriert = ::write(2, m.data(), m.size());
    (void)ignoriert;
    rc = 1;
  }
  _exit(rc);
}

int64_t lastGroup(int fd, int64_t atLeast) {
  int64_t grp = 0, last = 0;
  while (last < atLeast && ::read(fd, &grp, sizeof grp) == sizeof grp) last = grp;
  return last;
}

}  // namespace

TEST(SQLitePool, ReadersWritersAndASecondProcess) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = writerProcess(path, p[1], 2.0, 5);
  close(p[1]);

  DB db = openSQLite(path);
  std::mutex mu;
  std::vector<std::string> errors;
  auto fail = [&](std::string m) {
    std::lock_guard l(mu);
    errors.push_back(std::move(m));
  };
  std::atomic<int> commits{0};
  std::atomic<int64_t> reads{0};
  auto end = Clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> ts;
  for (int w = 0; w < 2; ++w)
    ts.emplace_back([&, w] {
      try {
        while (Clock::now() < end) {
          // As a web request: its reads share one read transaction.
          VersionScope anfrage;
          int64_t id = 0;
          db.transaction([&](Tx& tx) {
            // Read first, then write, as a number range does: the other
            // process's commits in between must not fail the transaction.
            tx.queryRow("SELECT COUNT(*) FROM t");
            id = tx.exec("INSERT INTO t (src, grp) VALUES (?, 0)", {"w" + std::to_string(w)}).lastInsertId;
            if (tx.queryRow("SELECT COUNT(*) FROM t WHERE id = ?", {id}).get<int64_t>(0) != 1)
              fail("eigene Zeile in der Transaktion nicht sichtbar");
            // The pool's readers must not see it yet, and must not wait for the transaction.
            if (db.queryOpt("SELECT id FROM t WHERE id = ?", {id})) fail("Zeile vor dem Commit sichtbar");
          });
          commits.fetch_add(1);
          if (!db.queryOpt("SELECT id FROM t WHERE id = ?", {id})) fail("Zeile nach dem Commit nicht sichtbar");
        }
      } catch (const std::exception& e) {
        fail(std::string("Schreiber: ") + e.what());
      }
    });
  for (int r = 0; r < 8; ++r)
    ts.emplace_back([&, r] {
      try {
        int64_t seen = 0;
        while (Clock::now() < end) {
          // Half of them as web requests of three reads each.
          std::optional<VersionScope> anfrage;
          if (r % 2) anfrage.emplace();
          for (int i = 0; i < (r % 2 ? 3 : 1); ++i) {
            int64_t n = db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0);
            if (n < seen) fail("weniger Zeilen als zuvor gesehen");
            seen = n;
            reads.fetch_add(1);
          }
        }
      } catch (const std::exception& e) {
        fail(std::string("Leser: ") + e.what());
      }
    });
  for (auto& t : ts) t.join();
  int64_t childGroups = lastGroup(p[0], INT64_MAX);
  close(p[0]);
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "der zweite Prozess meldete einen Fehler (siehe Standardfehler)";

  for (const auto& e : errors) ADD_FAILURE() << e;
  EXPECT_GT(commits.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(childGroups, 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t WHERE src LIKE 'w%'").get<int64_t>(0), commits.load());
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t WHERE src = 'prozess'").get<int64_t>(0), childGroups * 5);
}

TEST(SQLitePool, KilledWriterLeavesEveryCommitAndASoundFile) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = writerProcess(path, p[1], 30.0, 200);
  close(p[1]);
  int64_t seen = lastGroup(p[0], 25);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  // Groups reported after the one that ended the wait count as well.
  int64_t more = 0, grp = 0;
  while (::read(p[0], &grp, sizeof grp) == sizeof grp) more = grp;
  close(p[0]);
  int64_t committed = std::max(seen, more);
  ASSERT_GE(committed, 25);

  DB db = openSQLite(path);
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // Every reported transaction is there in full; at most one more (committed
  // before its number reached the pipe), and nothing of a half one.
  auto rows = db.query("SELECT grp, COUNT(*) FROM t GROUP BY grp ORDER BY grp");
  ASSERT_GE(int64_t(rows.size()), committed);
  ASSERT_LE(int64_t(rows.size()), committed + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].get<int64_t>(0), int64_t(i) + 1);
    EXPECT_EQ(rows[i].get<int64_t>(1), 200) << "Gruppe " << i + 1;
  }
}

TEST(SQLitePool, ReadsDoNotWaitForATransaction) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  Tx tx = db.begin();
  tx.exec("INSERT INTO t (src, grp) VALUES ('tx', 1)");
  // Another thread's read outside the transaction answers at once with the
  // committed state; a write waits for the writer.
  std::atomic<bool> written{false};
  std::thread other([&] {
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 0);
    db.exec("INSERT INTO t (src, grp) VALUES ('danach', 2)");
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(written.load());
  tx.commit();
  other.join();
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 2);
}

TEST(SQLitePool, StatementsThatWriteGoToTheWriter) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  // query() with a writing statement, hidden behind WITH or a comment.
  auto r = db.query("INSERT INTO t (src, grp) VALUES ('q', 1) RETURNING id");
  ASSERT_EQ(r.size(), 1u);
  db.query("/* x */ WITH z AS (SELECT 2 AS g) INSERT INTO t (src, grp) SELECT 'q', g FROM z");
  EXPECT_EQ(db.queryRow("-- count\nSELECT COUNT(*) FROM t WHERE src = 'q'").get<int64_t>(0), 2);
  EXPECT_EQ(db.queryRow("PRAGMA journal_mode").get<std::string>(0), "wal");
  EXPECT_EQ(db.queryRow("PRAGMA synchronous").get<int64_t>(0), 2);  // FULL
}

// Whether a text only reads, asked of a reader before and after the text
// was kept, and after the text was kept by running it: the answer never
// changes, and a text of the same length never borrows another's.
TEST(SQLitePool, OnlyReadsIsExactWhicheverWayATextWasKept) {
  testutil::TempDir dir;
  const std::string path = installedFile(dir);
  struct Case {
    std::string sql;
    bool liest;
  } cases[] = {
      {"SELECT COUNT(*) FROM t", true},
      {"DELETE FROM t WHERE id", false},  // as long as the one before
      {"-- Zahl\nSELECT src FROM t WHERE grp = ?", true},
      {"WITH z AS (SELECT 2 AS g) SELECT g FROM z", true},
      {"WITH z AS (SELECT 2 AS g) INSERT INTO t (src, grp) SELECT 'w', g FROM z", false},
      {"INSERT INTO t (src, grp) VALUES ('r', 1) RETURNING id", false},
      {"SELECT 1; DELETE FROM t", false},
      {"UPDATE t SET grp = grp + 1", false},
  };
  auto leser = sqliteConnect(path, SQLiteRole::Reader, 5000);
  for (int runde = 0; runde < 3; ++runde)
    for (const auto& c : cases) EXPECT_EQ(leser->onlyReads(c.sql), c.liest) << runde << ": " << c.sql;
  // Kept by the writer's own runs first: every write of them done once.
  auto schreiber = sqliteConnect(path, SQLiteRole::Writer, 5000);
  for (const auto& c : cases) {
    const size_t n = std::count(c.sql.begin(), c.sql.end(), '?');
    const Params p = n ? Params{Value(int64_t(1))} : Params{};
    if (c.liest) schreiber->query(c.sql, p);
    else schreiber->exec(c.sql, p);
    EXPECT_EQ(schreiber->onlyReads(c.sql), c.liest) << c.sql;
    EXPECT_EQ(schreiber->onlyReads(cases[0].sql), true);
    EXPECT_EQ(schreiber->onlyReads(c.sql), c.liest) << c.sql;
  }
  // the last writes ran whole: the text of two statements emptied the table
  EXPECT_EQ(schreiber->query("SELECT COUNT(*) FROM t", {}).front().get<int64_t>(0), 0);
}

TEST(SQLitePool, VersionMovesWithEveryCommitOfAnyConnection) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB db = openSQLite(path);
  auto v0 = db.version();
  ASSERT_TRUE(v0.has_value());
  db.query("SELECT COUNT(*) FROM t");
  EXPECT_EQ(db.version(), v0) << "Lesen verändert den Stand nicht";
  db.exec("INSERT INTO t (src, grp) VALUES ('a', 1)");
  auto v1 = db.version();
  EXPECT_NE(v1, v0);
  // Another handle stands for another process.
  DB other = openSQLite(path);
  other.exec("INSERT INTO t (src, grp) VALUES ('b', 1)");
  auto v2 = db.version();
  EXPECT_NE(v2, v1);
  EXPECT_NE(v2->other, v1->other);
  db.close();
  EXPECT_FALSE(db.version().has_value());
}

// Callers that arrive while the mark is being read take the answer of the
// next read instead of each reading in turn, and never one of a read that
// began before they arrived: that one may predate a commit that ended just
// before the call. (One slot: every thread asks the same connection.)
TEST(ChangeWatch, CallersDuringAReadShareTheNextOne) {
  using namespace std::chrono_literals;
  struct Stand {
    std::atomic<int64_t> wert{1};
    std::atomic<int> lesungen{0};
    std::shared_future<void> frei;
  } st;
  std::promise<void> freigabe;
  st.frei = freigabe.get_future().share();
  struct Verbindung : Conn {
    Stand& st;
    explicit Verbindung(Stand& s) : st(s) {}
    ExecResult exec(std::string_view, const Params&) override { throw Error("nur Lesen"); }
    Rows query(std::string_view, const Params&) override {
      const int64_t v = st.wert.load();
      if (st.lesungen.fetch_add(1) == 0) st.frei.wait();
      return {Row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"data_version"}), {v})};
    }
    void ping() override {}
  };
  ChangeWatch w(ChangeWatch::Factory([&] { return std::make_unique<Verbindung>(st); }), 1);
  auto erste = std::async(std::launch::async, [&] { return w.dataVersion(); });
  while (st.lesungen.load() == 0) std::this_thread::sleep_for(1ms);
  st.wert = 2;  // committed while the first read still runs
  constexpr int kN = 8;
  std::atomic<int> angekommen{0};
  std::vector<std::future<std::optional<int64_t>>> spaetere;
  for (int i = 0; i < kN; ++i)
    spaetere.push_back(std::async(std::launch::async, [&] {
      ++angekommen;
      return w.dataVersion();
    }));
  while (angekommen.load() < kN) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // until all of them wait
  freigabe.set_value();
  const auto vorher = erste.get();
  ASSERT_TRUE(vorher.has_value());
  std::optional<int64_t> nachher;
  for (auto& f : spaetere) {
    auto v = f.get();
    ASSERT_TRUE(v.has_value());
    EXPECT_NE(*v, *vorher) << "ein Aufruf nach dem Commit sah den alten Stand";
    if (nachher) EXPECT_EQ(*v, *nachher) << "eine geteilte Lesung, eine Antwort";
    nachher = v;
  }
  EXPECT_EQ(st.lesungen.load(), 2) << "die Wartenden teilen sich eine Lesung";
  EXPECT_EQ(w.dataVersion(), nachher) << "ohne Commit bleibt der Stand";
  st.wert = 3;
  EXPECT_NE(w.dataVersion(), nachher);
  EXPECT_EQ(st.lesungen.load(), 4);
  w.close();
  EXPECT_FALSE(w.dataVersion().has_value());
}

// Threads ask connections of their own; their answers still compare: equal
// while nothing was committed, different for every reading after a commit,
// also on a connection that had never read before it.
TEST(ChangeWatch, SlotsOfManyThreadsAgreeAndSeeEveryCommit) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB other = openSQLite(path);  // stands for another process
  constexpr unsigned kSlots = 4;
  ChangeWatch w(ChangeWatch::Factory([path] { return sqliteConnect(path, SQLiteRole::Watch, 5000); }), kSlots);
  constexpr int kN = 6, kRunden = 4;
  std::vector<std::array<std::optional<int64_t>, kRunden>> marken(kN);
  std::barrier schritt(kN + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRunden; ++r) {
        schritt.arrive_and_wait();
        marken[i][r] = w.dataVersion();
        schritt.arrive_and_wait();
      }
    });
  auto runde = [&] {
    schritt.arrive_and_wait();
    schritt.arrive_and_wait();
  };
  runde();  // every slot reads once
  runde();
  other.exec("INSERT INTO t (src, grp) VALUES ('fremd', 1)");
  runde();
  runde();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kN; ++i) {
    for (int r = 0; r < kRunden; ++r) ASSERT_TRUE(marken[i][r].has_value()) << i << "/" << r;
    EXPECT_EQ(marken[i][1], marken[0][1]) << "ohne Commit dieselbe Antwort auf allen Verbindungen";
    EXPECT_EQ(marken[i][3], marken[0][3]);
    for (int j = 0; j < kN; ++j) EXPECT_NE(marken[i][2], marken[j][1]) << "Thread " << i << " sah den Commit nicht";
  }
  w.close();
  EXPECT_FALSE(w.dataVersion().has_value());
  // A fresh watch: a mark taken before a commit, then threads whose slots
  // have never read (their connections' own values start where the first
  // one's did): each answers differently.
  ChangeWatch frisch(ChangeWatch::Factory([path] { return sqliteConnect(path, SQLiteRole::Watch, 5000); }), kSlots);
  const auto vorCommit = frisch.dataVersion();
  ASSERT_TRUE(vorCommit.has_value());
  other.exec("INSERT INTO t (src, grp) VALUES ('fremd', 2)");
  for (unsigned i = 0; i < kSlots; ++i) {
    std::optional<int64_t> v;
    std::thread([&] { v = frisch.dataVersion(); }).join();
    EXPECT_NE(v, vorCommit);
  }
}

// The watch has a connection per thread that asks: one that parsed the
// schema would hold a copy of it for each (about 2 MB on the installed
// schema). Readers and the writer parse it; the watch's connection, asked
// for its mark before and after a commit of another, does not.
TEST(ChangeWatch, ItsConnectionsHoldNoSchema) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB other = openSQLite(path);
  struct Fall {
    SQLiteRole rolle;
    const char* sql;
    bool schema;
  } faelle[] = {
      {SQLiteRole::Reader, "SELECT COUNT(*) FROM t", true},
      {SQLiteRole::Writer, "SELECT COUNT(*) FROM t", true},
      {SQLiteRole::Watch, "PRAGMA data_version", false},
  };
  for (const auto& f : faelle) {
    auto c = sqliteConnect(path, f.rolle, 5000);
    const int64_t vorher = c->query(f.sql, {}).front().get<int64_t>(0);
    other.exec("INSERT INTO t (src, grp) VALUES ('fremd', 1)");
    const int64_t nachher = c->query(f.sql, {}).front().get<int64_t>(0);
    EXPECT_NE(vorher, nachher) << f.sql;
    EXPECT_EQ(sqliteSchemaBytes(*c) > 0, f.schema) << f.sql << ": " << sqliteSchemaBytes(*c);
  }
}

// A watch over a counter row (as on MariaDB): no mark while the row is
// missing, on the same connection; then a mark that moves with every
// change of the row and stays while it does not.
TEST(ChangeWatch, CounterRowGivesTheMark) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB other = openSQLite(path);  // stands for another app server
  other.exec("CREATE TABLE zaehler (id INTEGER PRIMARY KEY, stand INTEGER NOT NULL)");
  std::atomic<int> verbindungen{0};
  ChangeWatch w(
      [&] {
        ++verbindungen;
        return sqliteConnect(path, SQLiteRole::Reader, 5000);
      },
      "SELECT stand FROM zaehler WHERE id = 1", 1);
  EXPECT_FALSE(w.dataVersion().has_value());
  EXPECT_FALSE(w.dataVersion().has_value());
  other.exec("INSERT INTO zaehler (id, stand) VALUES (1, 7)");
  const auto erst = w.dataVersion();
  ASSERT_TRUE(erst.has_value());
  EXPECT_EQ(w.dataVersion(), erst);
  other.exec("UPDATE zaehler SET stand = stand + 1 WHERE id = 1");
  const auto dann = w.dataVersion();
  ASSERT_TRUE(dann.has_value());
  EXPECT_NE(dann, erst);
  EXPECT_EQ(w.dataVersion(), dann);
  EXPECT_EQ(verbindungen.load(), 1) << "a missing row is no broken connection";
}

// Two databases open in one process with the same history: a value kept
// for one is never taken for the other (a cache shared by both, as the
// menu's counters are, keys by user and mark only).
TEST(SQLitePool, MarksOfTwoDatabasesNeverMatch) {
  testutil::TempDir dir;
  testutil::TempDir dir2;
  DB a = openSQLite(installedFile(dir));
  DB b = openSQLite(installedFile(dir2));
  // The same uses of each writer, different rows.
  a.exec("INSERT INTO t (src, grp) VALUES ('a', 1)");
  b.exec("INSERT INTO t (src, grp) VALUES ('b', 1), ('b', 2)");
  Kept<int, int64_t> kept;
  auto anzahl = [&](DB& db) {
    VersionScope anfrage;
    return kept.get(db.version(), 0, [&] { return db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0); });
  };
  EXPECT_EQ(anzahl(a), 1);
  EXPECT_EQ(anzahl(b), 2);
  EXPECT_EQ(anzahl(a), 1);
  EXPECT_NE(a.version(), b.version());
}

TEST(SQLitePool, BackupCopiesPagesStillInTheLog) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB db = openSQLite(path);
  db.exec("INSERT INTO t (src, grp) VALUES ('im Log', 1)");
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  DB::backupSQLite(path, dir.file("kopie.db"));
  DB copy = openSQLite(dir.file("kopie.db"));
  EXPECT_EQ(copy.queryRow("SELECT src FROM t").get<std::string>(0), "im Log");
  EXPECT_EQ(copy.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_THROW(DB::backupSQLite(dir.file("fehlt.db"), dir.file("k2.db")), DBError);
}

TEST(SQLitePool, OptimizeWritesStatistics) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  db.exec("CREATE INDEX t_grp ON t (grp)");
  db.transaction([](Tx& tx) {
    for (int i = 0; i < 2000; ++i) tx.exec("INSERT INTO t (src, grp) VALUES ('x', ?)", {i % 7});
  });
  db.optimize({"t"});
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM sqlite_stat1 WHERE tbl = 't'").get<int64_t>(0), 1);
}

// Readers opened before the statistics existed plan with them after
// optimize: the query's first row tells which index answered it.
TEST(SQLitePool, ReadersPlanWithTheNewStatisticsAfterOptimize) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  db.exec("CREATE INDEX t_src ON t (src)");
  db.exec("CREATE INDEX t_grp ON t (grp)");
  db.optimize();
  const std::string q = "SELECT id FROM t WHERE src = 'x' AND grp BETWEEN 5 AND 6 LIMIT 1";
  EXPECT_TRUE(db.query(q).empty());  // a reader opens and knows the empty table
  int64_t letzte = 0;
  db.transaction([&](Tx& tx) {
    // All rows share src; grp 6 comes first and grp 5 last, so the source
    // index answers with the first row and the group index with the last.
    tx.exec("INSERT INTO t (src, grp) VALUES ('x', 6)");
    for (int i = 0; i < 19998; ++i) tx.exec("INSERT INTO t (src, grp) VALUES ('x', ?)", {100 + i % 1000});
    letzte = tx.exec("INSERT INTO t (src, grp) VALUES ('x', 5)").lastInsertId;
  });
  db.optimize({"t"});
  EXPECT_EQ(db.queryRow(q).get<int64_t>(0), letzte);
}

TEST(SQLitePool, VersionScopeAsksOtherProcessesOnceButSeesOwnWrites) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB db = openSQLite(path);
  DB other = openSQLite(path);  // stands for another process
  {
    VersionScope anfrage;
    auto v0 = db.version();
    ASSERT_TRUE(v0.has_value());
    // Another process's commit within the scope shows in the next one.
    other.exec("INSERT INTO t (src, grp) VALUES ('fremd', 1)");
    EXPECT_EQ(db.version(), v0);
    // Our own write moves the mark at once.
    db.exec("INSERT INTO t (src, grp) VALUES ('eigen', 1)");
    auto v1 = db.version();
    EXPECT_NE(v1, v0);
    {
      VersionScope innen;  // nested: still the one answer of the outer scope
      EXPECT_EQ(db.version(), v1);
    }
    EXPECT_EQ(db.version(), v1);
  }
  VersionScope naechste;
  auto v2 = db.version();
  ASSERT_TRUE(v2.has_value());
  other.exec("INSERT INTO t (src, grp) VALUES ('fremd', 2)");
  EXPECT_EQ(db.version(), v2);
}

TEST(SQLitePool, KeptStatementFollowsASchemaChange) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  db.exec("INSERT INTO t (src, grp) VALUES ('a', 1)");
  auto vorher = db.queryRow("SELECT * FROM t");
  EXPECT_EQ(vorher.size(), 3u);
  db.exec("ALTER TABLE t ADD COLUMN neu TEXT DEFAULT 'da'");
  // The same text, prepared anew by the engine: the new column with its name.
  auto nachher = db.queryRow("SELECT * FROM t");
  ASSERT_EQ(nachher.size(), 4u);
  EXPECT_EQ(nachher.get<std::string>("neu"), "da");
  db.exec("ALTER TABLE t RENAME COLUMN src TO quelle");
  EXPECT_EQ(db.queryRow("SELECT * FROM t").get<std::string>("quelle"), "a");
}

// More texts than a connection keeps: the ones still in use stay
// prepared, the one used longest ago makes room.
TEST(SQLitePool, KeptStatementsMakeRoomForTheNewest) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  const std::string oft = "SELECT COUNT(*) FROM t WHERE grp = ?";
  db.queryRow(oft, {1});
  for (int i = 0; i < 600; ++i) {
    db.queryRow("SELECT " + std::to_string(i) + " + COUNT(*) FROM t");
    if (i % 50 == 0) db.queryRow(oft, {1});
  }
  // Once the connection is full, a new text is kept as well and used again
  // without preparing; the one asked for now and then stayed kept.
  const uint64_t vorher = sqliteVorbereitungen();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) + 7 FROM t").get<int64_t>(0), 7);
    EXPECT_EQ(db.queryRow(oft, {1}).get<int64_t>(0), 0);
  }
  EXPECT_EQ(sqliteVorbereitungen() - vorher, 1u);
  // The first of the one-off texts was given up, and is prepared anew.
  db.queryRow("SELECT 0 + COUNT(*) FROM t");
  EXPECT_EQ(sqliteVorbereitungen() - vorher, 2u);
}

// Within a request the reads share one snapshot, but never one older than
// what the request must see: its own and this process's commits, another
// process's commit once version() has asked for it, and any commit after
// a while.
TEST(SQLitePool, RequestSnapshotNeverHidesWhatItMustSee) {
  testutil::TempDir dir;
  std::string path = installedFile(dir);
  DB db = openSQLite(path);
  DB other = openSQLite(path);  // stands for another process
  auto zahl = [&] { return db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0); };
  VersionScope anfrage;
  EXPECT_EQ(zahl(), 0);
  db.exec("INSERT INTO t (src, grp) VALUES ('eigen', 1)");
  EXPECT_EQ(zahl(), 1);
  db.transaction([](Tx& tx) { tx.exec("INSERT INTO t (src, grp) VALUES ('eigen', 2)"); });
  EXPECT_EQ(zahl(), 2);
  // Another thread of this process.
  std::thread([&] { db.exec("INSERT INTO t (src, grp) VALUES ('faden', 3)"); }).join();
  EXPECT_EQ(zahl(), 3);
  // Another process: a value kept for the mark version() gives must be read
  // from a snapshot that holds that mark.
  auto fremd = [&](int grp) {
    // On a thread of its own, as this thread's use of any writer would end its snapshot.
    std::thread([&] { other.exec("INSERT INTO t (src, grp) VALUES ('fremd', ?)", {grp}); }).join();
  };
  fremd(4);
  auto v = db.version();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(zahl(), 4);
  // Later commits of the other process show after a while at the latest.
  fremd(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(zahl(), 5);
}

// A request keeps its reader to its end. When every reader is held by a
// request that waits for something else, another request still reads.
TEST(SQLitePool, HeldReadersDoNotStarveARequest) {
  testutil::TempDir dir;
  DB db = openSQLite(installedFile(dir));
  int n = std::clamp(int(std::thread::hardware_concurrency()), 2, 16);  // the pool's readers
  std::mutex mu;
  std::condition_variable cv;
  bool frei = false;
  std::atomic<int> halten{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i)
    ts.emplace_back([&] {
      VersionScope anfrage;
      db.query("SELECT COUNT(*) FROM t");
      ++halten;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return frei; });
    });
  while (halten < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto noch = std::async(std::launch::async, [&] {
    VersionScope anfrage;
    return db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0);
  });
  bool gelesen = noch.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard lk(mu);
    frei = true;
  }
  cv.notify_all();
  for (auto& t : ts) t.join();
  EXPECT_TRUE(gelesen);
  EXPECT_EQ(noch.get(), 0);
}

// Transactions bounded to two of three connections: a third waits for one of
// them while a single statement gets the third connection, so that a page's
// reads never queue behind writers that wait on their locks; when a
// transaction ends, the waiting one takes its place.
TEST(Pool, TransaktionenLassenEinzelnenAnweisungenVerbindungen) {
  testutil::TempDir dir;
  const std::string path = installedFile(dir);
  Pool p([path] { return sqliteConnect(path, SQLiteRole::Reader, 1000); }, 3);
  p.transaktionenBegrenzen(2);
  auto a = p.acquire(true), b = p.acquire(true);
  auto dritte = std::async(std::launch::async, [&] { return p.acquire(true); });
  auto anweisung = std::async(std::launch::async, [&] { return p.acquire(); });
  ASSERT_EQ(anweisung.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "die Anweisung wartete";
  auto c = anweisung.get();
  EXPECT_NE(dritte.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "über die Grenze hinaus";
  // A statement's connection coming back lets no transaction past the bound.
  p.release(std::move(c));
  EXPECT_NE(dritte.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  p.release(std::move(a), false, true);
  auto d = dritte.get();
  EXPECT_NE(d, nullptr);
  p.release(std::move(d), false, true);
  p.release(std::move(b), false, true);
}
