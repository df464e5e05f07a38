#include "db/db.h"
#include "db/als_text.h"
#include "db/mariadb_fehler.h"

#include <map>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <functional>
#include <thread>

#include "common/strings.h"
#include "config/config.h"
#include "db/engines.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "db/stand.h"
#include "db/wal.h"
#include "testutil/datenbank.h"
#include "testutil/durchleitung.h"
#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"
#include "testutil/vollplatte.h"
#include "common/uhr.h"

using namespace kh;
using namespace kh::db;

namespace {

std::string openError(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The row count of t, kept for the database's mark as a request would keep
// it; lesungen counts the reads that really ran.
struct GemerkteAnzahl {
  DB& db;
  std::string tabelle = "t";
  daten::Arten arten = daten::kAlle;
  Kept<int, int64_t> kept;
  int lesungen = 0;
  int64_t operator()() {
    VersionScope anfrage;
    return kept.get(db.version(arten), 0, [&] {
      ++lesungen;
      return db.queryRow("SELECT COUNT(*) FROM " + tabelle).get<int64_t>(0);
    });
  }
};

// The counter rows of a MariaDB database: row 1 and one for each kind of
// kept data.
void datenstandAnlegen(DB& db) {
  db.exec("CREATE TABLE `datenstand` (`id` TINYINT UNSIGNED NOT NULL PRIMARY KEY, `stand` BIGINT UNSIGNED NOT NULL "
          "DEFAULT 0) ENGINE=InnoDB");
  db.exec("INSERT INTO `datenstand` (`id`, `stand`) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0)");
  for (int id = 64; id < 96; ++id) db.exec("INSERT INTO `datenstand` (`id`) VALUES (?)", {id});
}

DB freshSQLite(const testutil::TempDir& dir) {
  std::string path = dir.file("t.db");
  testutil::writeFile(path, "");
  return openSQLite(path);
}

// The file of a test over both kinds of SQLite handle: a scratch handle
// makes its file, an installation's must find one.
std::string handleDatei(const testutil::TempDir& dir, bool scratch) {
  std::string path = dir.file(scratch ? "s.db" : "t.db");
  if (!scratch) testutil::writeFile(path, "");
  return path;
}

DB handleOeffnen(const std::string& path, bool scratch) { return scratch ? OpenSQLiteScratch(path) : openSQLite(path); }

}  // namespace

TEST(Open, DriverMustMatchExactly) {
  for (std::string driver : {"SQLite", " sqlite", "postgres"}) {
    config::Config c;
    c.DB.Driver = driver;
    EXPECT_EQ(openError([&] { Open(c); }), "unbekannter db.driver " + quote(driver) + " (erlaubt: sqlite, mariadb)");
  }
}

TEST(Open, MissingSQLiteFileIsNotCreated) {
  testutil::TempDir dir;
  std::string path = dir.file("fehlt.db");
  std::string err = openError([&] { openSQLite(path); });
  EXPECT_EQ(err.rfind("SQLite-Datenbank \"" + path +
                          "\" fehlt; für eine Neuinstallation kopieren Sie deploy/sqlite/kontorbuchhaus-empty.db (die "
                          "leere Datenbank, die „make empty-db“ im Quellordner erstellt) an diesen Pfad (",
                      0),
            0u)
      << err;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Open, DirectoryAndGarbage) {
  testutil::TempDir dir;
  EXPECT_EQ(openError([&] { openSQLite(dir.path().string()); }),
            "SQLite-Pfad \"" + dir.path().string() + "\" ist ein Verzeichnis, keine Datenbankdatei");
  std::string junk = dir.file("junk.db");
  testutil::writeFile(junk, std::string(4096, 'x'));
  EXPECT_EQ(openError([&] { openSQLite(junk); }).rfind("SQLite-Datenbank \"" + junk + "\" nicht erreichbar: ", 0), 0u);
}

TEST(SQLite, ValuesRoundTripAndNulls) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, s TEXT, d REAL, b BLOB, n INTEGER)");
  auto r = db.exec("INSERT INTO t (s, d, b, n) VALUES (?, ?, ?, ?)",
                   {"it's ? ok", 19.99, Blob{0, 1, 255}, std::optional<int>{}});
  EXPECT_EQ(r.lastInsertId, 1);
  Row row = db.queryRow("SELECT id, s, d, b, n FROM t WHERE id = ?", {1});
  EXPECT_EQ(row.get<std::string>("s"), "it's ? ok");
  EXPECT_DOUBLE_EQ(row.get<double>(2), 19.99);
  EXPECT_EQ(row.get<Blob>("B"), (Blob{0, 1, 255}));
  EXPECT_FALSE(row.opt<int64_t>("n").has_value());
  EXPECT_THROW(db.queryRow("SELECT id FROM t WHERE id = 99"), NoRows);
  EXPECT_THROW(db.exec("INSERT INTO nope VALUES (1)"), DBError);
}

// The IN list follows the values already bound: a statement with a
// parameter before the list reads exactly the rows listed.
TEST(SQLite, InListeAfterOtherParameters) {
  EXPECT_EQ(platzhalter(0), "");
  EXPECT_EQ(platzhalter(1), "?");
  EXPECT_EQ(platzhalter(3), "?, ?, ?");
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g TEXT)");
  for (int i = 1; i <= 6; ++i) db.exec("INSERT INTO t (id, g) VALUES (?, ?)", {i, i % 2 ? "a" : "b"});
  Params p{"a"};
  const std::vector<int64_t> ids{1, 2, 5, 6};
  const std::string in = inListe(ids, p);
  ASSERT_EQ(p.size(), 5u);
  std::vector<int64_t> gefunden;
  for (const auto& r : db.query("SELECT id FROM t WHERE g = ? AND id IN (" + in + ") ORDER BY id", p))
    gefunden.push_back(r.get<int64_t>(0));
  EXPECT_EQ(gefunden, (std::vector<int64_t>{1, 5}));
}

TEST(SQLite, ForeignKeysAreEnforced) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES p(id))");
  EXPECT_THROW(db.exec("INSERT INTO c (id, p) VALUES (1, 42)"), DBError);
}

TEST(SQLite, TransactionRollsBackOnThrow) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE t (v INTEGER)");
  EXPECT_THROW(db.transaction([&](Tx& tx) {
    tx.exec("INSERT INTO t VALUES (1)");
    throw Error("abbrechen");
  }),
               Error);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 0);
  db.transaction([&](Tx& tx) { tx.exec("INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 1);
}

// A transaction of many multi-row statements into indexed columns (a bank
// import's shape) and then one statement over megabytes of rows the
// transaction wrote before: each statement's journal outgrows memory and
// goes to a file, every statement succeeds, and a failing row still undoes
// its own statement alone.
void grosseSchreibvorgaenge(DB& db) {
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT NOT NULL UNIQUE, v TEXT)");
  db.exec("CREATE INDEX t_v ON t (v)");
  db.exec("CREATE TABLE gross (id INTEGER PRIMARY KEY, text TEXT NOT NULL, UNIQUE (text))");
  // Thrown at the end to roll the whole transaction back: any other
  // exception (a full disk) fails the test.
  struct Zurueckrollen {};
  int statements = 0;
  EXPECT_THROW(db.transaction([&](Tx& tx) {
    for (int s = 0; s < 40; ++s) {
      std::string sql = "INSERT INTO t (k, v) VALUES ";
      Params p;
      for (int r = 0; r < 100; ++r) {
        sql += r ? ", (?, ?)" : "(?, ?)";
        // Scattered keys: every statement changes pages the ones before it
        // changed, which is what its journal must keep.
        const int64_t n = (int64_t(s) * 100 + r) * 7919 % 4000;
        p.emplace_back("k" + std::to_string(n) + std::string(60, 'x'));
        p.emplace_back(std::to_string(n * 31 % 997) + std::string(60, 'y'));
      }
      tx.exec(sql, p);
      ++statements;
    }
    // About 25 MB of rows and key, then one statement that changes every page of
    // them and may fail on its unique key: its journal holds them all.
    tx.exec("INSERT INTO gross (text) SELECT 'x' || i || hex(randomblob(50)) FROM (WITH RECURSIVE z(i) AS (SELECT 1 UNION "
            "ALL SELECT i + 1 FROM z WHERE i < 100000) SELECT i FROM z)");
    EXPECT_EQ(tx.exec("UPDATE gross SET text = text || 'b'").rowsAffected, 100000);
    EXPECT_EQ(tx.queryRow("SELECT COUNT(*) FROM gross WHERE text LIKE '%b'").get<int>(0), 100000);
    // The last row repeats a key: the statement fails as a whole.
    EXPECT_THROW(tx.exec("INSERT INTO t (k, v) VALUES ('neu1', 'a'), ('neu2', 'b'), ('neu1', 'c')"), Doppelt);
    EXPECT_EQ(tx.queryRow("SELECT COUNT(*) FROM t WHERE k LIKE 'neu%'").get<int>(0), 0);
    EXPECT_EQ(tx.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 4000);
    EXPECT_EQ(tx.queryRow("SELECT COUNT(*) FROM t INDEXED BY t_v WHERE v > ''").get<int>(0), 4000);
    throw Zurueckrollen{};
  }),
               Zurueckrollen);
  EXPECT_EQ(statements, 40);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM gross").get<int>(0), 0);
  // A sort larger than SQLite's memory for it spills to temporary files too.
  db.exec("INSERT INTO gross (text) SELECT 'x' || i || hex(randomblob(50)) FROM (WITH RECURSIVE z(i) AS (SELECT 1 UNION "
          "ALL SELECT i + 1 FROM z WHERE i < 100000) SELECT i FROM z)");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM (SELECT text FROM gross ORDER BY substr(text, 20) LIMIT 100000)").get<int>(0),
            100000);
}

TEST(SQLite, StatementsOfABulkWriteUndoAloneWhateverTheSizeOfTheirJournal) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  grosseSchreibvorgaenge(db);
}

// The same with the system's temporary folder full, the database's disk
// with room: SQLite's temporary files lie beside the database, so no write
// depends on temporary room.
TEST(SQLite, VollerTemporaererOrdnerHaeltKeinenSchreibvorgangAuf) {
  testutil::TempDir dir;
  testutil::KleinePlatte tmp(dir.path() / "tmp", 1 << 20);
  KH_KLEINE_PLATTE(tmp);
  tmp.fuellenBis(0);
  testutil::vollplatte::SQLiteTempOrdner sqliteTmp(tmp.pfad());
  DB db = freshSQLite(dir);
  grosseSchreibvorgaenge(db);
}

TEST(SQLite, ConcurrentUseIsSerialised) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE c (n INTEGER)");
  db.exec("INSERT INTO c VALUES (0)");
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        db.transaction([](Tx& tx) {
          int n = tx.queryRow("SELECT n FROM c").get<int>(0);
          tx.exec("UPDATE c SET n = ?", {n + 1});
        });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(db.queryRow("SELECT n FROM c").get<int>(0), 400);
}

// Two handles on one file, as a server and a second process (or a test's
// child) hold them: a write that meets the other's lock waits for it
// instead of failing with "database is locked".
TEST(SQLite, WriteWaitsForAnotherHandlesLock) {
  testutil::TempDir dir;
  for (bool scratch : {false, true}) {
    SCOPED_TRACE(scratch ? "scratch" : "installed");
    const std::string path = handleDatei(dir, scratch);
    DB a = handleOeffnen(path, scratch);
    a.exec("CREATE TABLE t (n INTEGER)");
    DB b = handleOeffnen(path, scratch);
    std::promise<void> gesperrt, frei;
    std::thread halter([&] {
      a.transaction([&](Tx& tx) {
        tx.exec("INSERT INTO t VALUES (1)");
        gesperrt.set_value();
        frei.get_future().wait();
      });
    });
    gesperrt.get_future().wait();
    std::thread loslassen([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      frei.set_value();
    });
    EXPECT_NO_THROW(b.exec("INSERT INTO t VALUES (2)"));
    EXPECT_NO_THROW(b.transaction([](Tx& tx) { tx.exec("INSERT INTO t VALUES (3)"); }));
    halter.join();
    loslassen.join();
    EXPECT_EQ(b.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 3);
    a.close();
    b.close();
  }
}

// A write that waited out another handle's lock fails as a busy database,
// which the pages answer as such (and the next try goes through).
TEST(SQLite, AusgewarteteSperreIstBelegt) {
  testutil::TempDir dir;
  const std::string path = dir.file("k.db");
  DB a = OpenSQLiteScratch(path);
  a.exec("CREATE TABLE t (n INTEGER)");
  DB b = OpenSQLiteScratch(path);
  Session halter = a.conn();
  halter.exec("BEGIN IMMEDIATE");
  Session wartend = b.conn();
  wartend.exec("PRAGMA busy_timeout = 50");
  try {
    wartend.exec("INSERT INTO t VALUES (1)");
    ADD_FAILURE() << "geschrieben trotz fremder Sperre";
  } catch (const Belegt& e) {
    EXPECT_TRUE(datenbankBelegt(std::current_exception())) << e.what();
  }
  halter.exec("ROLLBACK");
  EXPECT_NO_THROW(wartend.exec("INSERT INTO t VALUES (1)"));
}

// Another process holds the file longer than the busy time: of three
// writes of one server that queue for its one writer, each fails as the
// busy database after about the busy time of its own, none after the waits
// of those before it; a lone statement and a transaction (whose BEGIN is
// what waits, and whose connection is closed when it fails) alike.
TEST(SQLite, WartendeSchreiberReihenSichNichtAuf) {
  testutil::TempDir dir;
  const std::string path = dir.file("k.db");
  {
    DB anlegen = OpenSQLiteScratch(path);
    anlegen.exec("CREATE TABLE t (n INTEGER)");
    anlegen.close();
  }
  DB server = openSQLite(path);
  DB anderer = OpenSQLiteScratch(path);
  const std::vector<std::pair<const char*, std::function<void(int64_t)>>> wege{
      {"Anweisung", [&](int64_t i) { server.exec("INSERT INTO t VALUES (?)", {i}); }},
      {"Transaktion",
       [&](int64_t i) { server.transaction([&](Tx& tx) { tx.exec("INSERT INTO t VALUES (?)", {i}); }); }},
  };
  for (const auto& [weg, schreiben] : wege) {
    SCOPED_TRACE(weg);
    Session halter = anderer.conn();
    halter.exec("BEGIN IMMEDIATE");
    std::vector<std::thread> schreiber;
    std::vector<double> sekunden(3, -1);
    std::vector<int> belegt(3, 0);
    for (int i = 0; i < 3; ++i)
      schreiber.emplace_back([&, i] {
        // one after another, as requests come: each finds the one before
        // at its wait for the file
        std::this_thread::sleep_for(std::chrono::milliseconds(800) * i);
        const auto beginn = std::chrono::steady_clock::now();
        try {
          schreiben(i);
        } catch (const std::exception&) {
          belegt[size_t(i)] = datenbankBelegt(std::current_exception()) ? 1 : 0;
        }
        sekunden[size_t(i)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
      });
    for (auto& t : schreiber) t.join();
    halter.exec("ROLLBACK");
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(belegt[size_t(i)], 1);
      EXPECT_LT(sekunden[size_t(i)], 7.5);
    }
    // once the file is free, the writer writes
    EXPECT_NO_THROW(schreiben(9));
  }
}

TEST(MariaDB, AusgewarteteZeilensperreIstBelegt) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_belegt");
  m.db.exec("CREATE TABLE t (id INT PRIMARY KEY, n INT) ENGINE=InnoDB");
  m.db.exec("INSERT INTO t VALUES (1, 0)");
  Session halter = m.db.conn();
  halter.exec("START TRANSACTION");
  halter.query("SELECT n FROM t WHERE id = 1 FOR UPDATE");
  Session wartend = m.db.conn();
  wartend.exec("SET SESSION innodb_lock_wait_timeout = 1");
  try {
    wartend.exec("UPDATE t SET n = 1 WHERE id = 1");
    ADD_FAILURE() << "geschrieben trotz fremder Sperre";
  } catch (const Belegt& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Fehler 1205 (", 0), 0u) << e.what();
    EXPECT_TRUE(datenbankBelegt(std::current_exception()));
  }
  halter.exec("ROLLBACK");
  EXPECT_NO_THROW(wartend.exec("UPDATE t SET n = 1 WHERE id = 1"));
  wartend.exec("SET SESSION innodb_lock_wait_timeout = DEFAULT");
}

// A reader that holds its snapshot keeps the log from starting afresh;
// once it is gone, a quiet moment resets the log to nothing. A reader that
// still holds it makes the round give up after a short wait, never holding
// the writer for seconds.
TEST(SQLite, LogIsResetWhenQuiet) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  const std::string pfad = dir.file("t.db");
  EXPECT_EQ(db.queryRow("PRAGMA journal_size_limit").get<int64_t>(0), kWalGrenze);
  db.exec("CREATE TABLE w (x TEXT)");
  WalPflege pflege(db, pfad, std::chrono::milliseconds(0));
  std::optional<Session> leser(db.beginRead());
  leser->queryRow("SELECT COUNT(*) FROM w");
  for (int i = 0; i < 200; ++i) db.exec("INSERT INTO w VALUES (?)", {std::string(20000, 'x')});
  const int64_t gross = walGroesse(pfad);
  EXPECT_GT(gross, int64_t(4) << 20);
  const auto start = std::chrono::steady_clock::now();
  WalRunde r = pflege.Runde(std::chrono::milliseconds(0));
  EXPECT_FALSE(r.Zurueckgesetzt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // not quiet yet: nothing is tried
  leser.reset();
  EXPECT_FALSE(pflege.Runde(std::chrono::hours(1)).Zurueckgesetzt);
  r = pflege.Runde(std::chrono::milliseconds(0));
  EXPECT_TRUE(r.Zurueckgesetzt);
  EXPECT_EQ(r.Vorher, gross);
  EXPECT_EQ(walGroesse(pfad), 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM w").get<int64_t>(0), 200);
}

TEST(SQLite, CatalogueQuestions) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  db.exec("CREATE TABLE USERS (STATUS TEXT)");
  db.exec("CREATE TABLE items (status TEXT)");
  // A generated column is a column too (PRAGMA table_info leaves it out).
  db.exec("ALTER TABLE items ADD COLUMN offen INTEGER GENERATED ALWAYS AS (status = 'open') VIRTUAL");
  EXPECT_TRUE(db.columnExists("items", "offen"));
  EXPECT_TRUE(db.tableExists("items"));
  EXPECT_FALSE(db.tableExists("users"));  // stored as USERS: names compare exactly
  EXPECT_TRUE(db.columnExists("USERS", "status"));
  EXPECT_FALSE(db.columnExists("items", "other"));
  EXPECT_FALSE(db.columnExists("missing", "x"));
}

// The process runs in a zone of its own (here fourteen hours ahead of UTC);
// SQLite's local times must still be the business zone's wall clock, in
// winter and in summer, as the triggers that rewrite CURRENT_TIMESTAMP use.
TEST(SQLite, LocalTimeIsTheBusinessZoneWhateverTheProcessZone) {
  struct ProzessZone {
    std::optional<std::string> alt;
    ProzessZone() {
      if (const char* z = std::getenv("TZ")) alt = z;
      ::setenv("TZ", "Pacific/Kiritimati", 1);
      ::tzset();
    }
    ~ProzessZone() {
      if (alt) ::setenv("TZ", alt->c_str(), 1);
      else ::unsetenv("TZ");
      ::tzset();
    }
  } prozess;
  uhr::FesteZeit berlin("2026-01-15 12:00:00", "Europe/Berlin");
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  struct Fall {
    const char* sql;
    const char* erwartet;
  };
  for (const Fall& f : {Fall{"SELECT datetime('2026-01-15 23:30:00', 'localtime')", "2026-01-16 00:30:00"},
                        Fall{"SELECT datetime('2026-07-01 22:30:00', 'localtime')", "2026-07-02 00:30:00"},
                        Fall{"SELECT date('2026-03-31 22:30:00', 'localtime')", "2026-04-01"},
                        Fall{"SELECT datetime('2026-01-16 00:30:00', 'utc')", "2026-01-15 23:30:00"}})
    EXPECT_EQ(db.queryRow(f.sql).get<std::string>(0), f.erwartet) << f.sql;
  // A trigger of the kind the schema carries turns the UTC default into the
  // business zone's time.
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, created_at TEXT DEFAULT CURRENT_TIMESTAMP)");
  db.exec(
      "CREATE TRIGGER t_ortszeit AFTER INSERT ON t FOR EACH ROW BEGIN UPDATE t SET created_at = "
      "datetime(NEW.created_at, 'localtime') WHERE id = NEW.id; END");
  db.exec("INSERT INTO t (id) VALUES (1)");
  const auto row = db.queryRow("SELECT created_at, datetime('now') FROM t");
  auto sekunden = [](const std::string& s) {
    std::tm tm{};
    strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return int64_t(timegm(&tm));
  };
  const int64_t versatz = sekunden(row.get<std::string>(0)) - sekunden(row.get<std::string>(1));
  const int64_t erwartet = uhr::versatzSekunden(std::chrono::system_clock::now());
  EXPECT_NEAR(double(versatz), double(erwartet), 5) << row.get<std::string>(0);
}

TEST(MariaDB, SettingsFromConfiguration) {
  auto s = MariaDBDSN("", 0, "kh", "u", "p", "");
  EXPECT_EQ(s.address, "127.0.0.1:3306");
  EXPECT_EQ(s.charset, "utf8mb4");
  EXPECT_EQ(MariaDBDSN("::1", 3307, "", "", "", "latin1").address, "[::1]:3307");
  EXPECT_EQ(MariaDBDSN("db.example", 3307, "", "", "", "latin1").address, "db.example:3307");
  EXPECT_EQ(MariaDBDSN("db.example", 3307, "", "", "", "latin1").charset, "latin1");
}

TEST(MariaDB, UnreachableServerNamesConfiguredAddress) {
  // Port 1 on loopback: nothing listens there.
  std::string err = openError([] { openMariaDB("127.0.0.1", 1, "x", "u", "p", ""); });
  EXPECT_EQ(err.rfind("MariaDB unter 127.0.0.1:1 nicht erreichbar: ", 0), 0u) << err;
  // ... and says how to see whether the server runs and how to start it.
  EXPECT_NE(err.find("Prüfen mit \"sudo mariadb-admin ping\", starten mit \"sudo systemctl start mariadb\""),
            std::string::npos)
      << err;
}

// A refused sign-in or a database that is not there names what to check in
// the configuration, not an unreachable server.
TEST(MariaDB, RefusedSignInAndMissingDatabaseNameTheConfiguration) {
  KH_REQUIRE_MARIADB(srv);
  struct Fall {
    std::string name, user, password, erwartet, hinweis;
  } faelle[] = {
      {"mysql", srv.user, srv.password + "-falsch", "MariaDB unter " + srv.host + ":" + std::to_string(srv.port) +
                                                        ": Anmeldung als \"" + srv.user + "\" abgelehnt: Fehler 1045 ",
       "Benutzer und Passwort stehen unter [db.mariadb] (user, password) der Konfiguration"},
      {"kh_gibt_es_nicht", srv.user, srv.password, "MariaDB unter " + srv.host + ":" + std::to_string(srv.port) +
                                                       ": Datenbank \"kh_gibt_es_nicht\" nicht zugänglich: Fehler 1049 ",
       "Ihr Name steht unter [db.mariadb] (name) der Konfiguration"},
  };
  for (const auto& f : faelle) {
    std::string err = openError([&] { openMariaDB(srv.host, srv.port, f.name, f.user, f.password, ""); });
    EXPECT_EQ(err.rfind(f.erwartet, 0), 0u) << err;
    EXPECT_NE(err.find(f.hinweis), std::string::npos) << err;
    EXPECT_EQ(err.find("nicht erreichbar"), std::string::npos) << err;
  }
}

TEST(ZoneOffset, Forms) {
  EXPECT_EQ(zoneOffsetText(3600), "+01:00");
  EXPECT_EQ(zoneOffsetText(7200), "+02:00");
  EXPECT_EQ(zoneOffsetText(0), "+00:00");
  EXPECT_EQ(zoneOffsetText(-5 * 3600), "-05:00");
  EXPECT_EQ(zoneOffsetText(-3 * 3600 - 1800), "-03:30");
  EXPECT_EQ(zoneOffsetText(5 * 3600 + 1800), "+05:30");
}

TEST(MariaDB, ValuesEscapingAndTransactions) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  DB& db = m.db;
  db.exec("CREATE TABLE t (id INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, s TEXT, d DECIMAL(14,2), f DOUBLE, "
          "b BLOB, n INT, `q?` INT) ENGINE=InnoDB");
  std::string evil = "a'b\\c\"d ? -- e; DROP TABLE t;\n\x01";
  auto r = db.exec("INSERT INTO t (s, d, f, b, n) VALUES (?, ?, ?, ?, ?) -- ? in a comment",
                   {evil, 12.5, 0.1, Blob{0, 39, 92, 255}, nullptr});
  EXPECT_EQ(r.lastInsertId, 1);
  Row row = db.queryRow("SELECT s, d, f, b, n, '?' AS lit FROM t WHERE id = ?", {1});
  EXPECT_EQ(row.get<std::string>("s"), evil);
  EXPECT_DOUBLE_EQ(row.get<double>("d"), 12.5);
  EXPECT_DOUBLE_EQ(row.get<double>("f"), 0.1);
  EXPECT_EQ(row.get<Blob>("b"), (Blob{0, 39, 92, 255}));
  EXPECT_FALSE(row.opt<int>("n").has_value());
  EXPECT_EQ(row.get<std::string>("lit"), "?");
  EXPECT_THROW(db.transaction([&](Tx& tx) {
    tx.exec("INSERT INTO t (s) VALUES ('x')");
    throw Error("abbrechen");
  }),
               Error);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int>(0), 1);
  EXPECT_TRUE(db.tableExists("t"));
  EXPECT_TRUE(db.columnExists("t", "s"));
  EXPECT_FALSE(db.columnExists("t", "zz"));
  // The session time zone follows the process's local zone.
  EXPECT_EQ(db.queryRow("SELECT @@session.time_zone").get<std::string>(0),
            SitzungsZeitzone(uhr::jetzt()));
}

// A statement marked to go as text (db/als_text.h) is never prepared, on
// its first use nor on later ones, and binds its values into the text as
// any other; an unmarked one is prepared once and run again with its
// values.
TEST(MariaDB, AlsTextNieVorbereitet) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_als_text");
  DB& db = m.db;
  db.exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20), g TINYINT AS (CASE WHEN id > 1 THEN 1 END) VIRTUAL, "
          "KEY i (g, s)) ENGINE=InnoDB");
  db.exec("INSERT INTO t (id, s) VALUES (1, 'a'), (2, 'b''c'), (3, 'd')");
  db.transaction([&](Tx& tx) {
    const auto zaehler = [&] {
      std::map<std::string, int64_t> z;
      for (const auto& r : tx.query("SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_execute')"))
        z[r.get<std::string>(0)] = std::stoll(r.at(1).asString());
      return z;
    };
    const std::string sql = "SELECT id FROM t FORCE INDEX (i) WHERE g = 1 AND s <> ? ORDER BY s LIMIT 1 OFFSET ?";
    const auto vorher = zaehler();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.queryRow(std::string(kAlsText) + sql, {"x'y", int64_t(1)}).get<int>(0), 3);
    auto nachher = zaehler();
    EXPECT_EQ(nachher["Com_stmt_prepare"], vorher.at("Com_stmt_prepare"));
    EXPECT_EQ(nachher["Com_stmt_execute"], vorher.at("Com_stmt_execute"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.queryRow(sql, {"x'y", int64_t(1)}).get<int>(0), 3);
    nachher = zaehler();
    EXPECT_EQ(nachher["Com_stmt_prepare"], vorher.at("Com_stmt_prepare") + 1);
    EXPECT_EQ(nachher["Com_stmt_execute"], vorher.at("Com_stmt_execute") + 3);
  });
}

// Connections of the pool live across a change to summer time: the session
// zone must follow the business zone's offset, not keep the one it was
// opened with.
TEST(MariaDB, SessionZoneFollowsTheChangeToSummerTime) {
  KH_REQUIRE_MARIADB(srv);
  uhr::FesteZeit zeit("2026-03-29 00:30:00", "Europe/Berlin");
  testutil::MariaScratch m(srv, "kh_db");
  EXPECT_EQ(m.db.queryRow("SELECT @@session.time_zone").get<std::string>(0), "+01:00");
  zeit.setzen(std::chrono::sys_days{std::chrono::year{2026} / 3 / 29} + std::chrono::hours{1} +
              std::chrono::minutes{30});
  EXPECT_EQ(m.db.queryRow("SELECT @@session.time_zone").get<std::string>(0), "+02:00");
}

TEST(MariaDB, PoolServesParallelTransactions) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  m.db.exec("CREATE TABLE c (id INT PRIMARY KEY, n INT) ENGINE=InnoDB");
  m.db.exec("INSERT INTO c VALUES (1, 0)");
  std::vector<std::thread> ts;
  for (int i = 0; i < 12; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 20; ++j)
        m.db.transaction([](Tx& tx) {
          int n = tx.queryRow("SELECT n FROM c WHERE id = 1 FOR UPDATE").get<int>(0);
          tx.exec("UPDATE c SET n = ? WHERE id = 1", {n + 1});
        });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.db.queryRow("SELECT n FROM c").get<int>(0), 240);
}

TEST(MariaDB, PreparedStatementsGiveTypedValues) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  DB& db = m.db;
  db.exec("CREATE TABLE w (id BIGINT AUTO_INCREMENT PRIMARY KEY, k VARCHAR(20) UNIQUE, betrag DECIMAL(14,2), "
          "menge DECIMAL(12,4), u INT UNSIGNED, an TINYINT(1), tag DATE, zeit DATETIME, lang LONGTEXT, roh VARBINARY(8)) "
          "ENGINE=InnoDB");
  const std::string lang(70000, 'x');
  db.exec("INSERT INTO w (k, betrag, menge, u, an, tag, zeit, lang, roh) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {"a", 119.5, 2.25, int64_t(4000000000), true, "2026-03-01", "2026-03-01 09:05:07", lang, Blob{0, 1, 255}});
  // The same statement again, with other values and a NULL.
  db.exec("INSERT INTO w (k, betrag, menge, u, an, tag, zeit, lang, roh) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {"b", 0.0, nullptr, 0, false, nullptr, nullptr, "", nullptr});
  Rows rows = db.query("SELECT k, betrag, menge, u, an, tag, zeit, lang, roh, SUM(betrag) OVER () AS summe FROM w ORDER BY k");
  ASSERT_EQ(rows.size(), 2u);
  const Row& a = rows[0];
  // Numbers come back as numbers (decimals too), dates as their text.
  EXPECT_TRUE(std::holds_alternative<double>(a.at("betrag").storage()));
  EXPECT_DOUBLE_EQ(a.get<double>("betrag"), 119.5);
  EXPECT_DOUBLE_EQ(a.get<double>("menge"), 2.25);
  EXPECT_TRUE(std::holds_alternative<int64_t>(a.at("u").storage()));
  EXPECT_EQ(a.get<int64_t>("u"), 4000000000);
  EXPECT_TRUE(a.get<bool>("an"));
  EXPECT_EQ(a.get<std::string>("tag"), "2026-03-01");
  EXPECT_EQ(a.get<std::string>("zeit"), "2026-03-01 09:05:07");
  EXPECT_EQ(a.get<std::string>("lang"), lang);
  EXPECT_EQ(a.get<Blob>("roh"), (Blob{0, 1, 255}));
  EXPECT_DOUBLE_EQ(a.get<double>("summe"), 119.5);
  EXPECT_FALSE(rows[1].opt<double>("menge"));
  EXPECT_FALSE(rows[1].opt<std::string>("tag"));
  EXPECT_EQ(rows[1].get<std::string>("lang"), "");
  // A failing use (duplicate key) leaves the statement usable.
  const std::string einfuegen = "INSERT INTO w (k) VALUES (?)";
  // a repeated key is the user's input, told in our words
  EXPECT_THROW(db.exec(einfuegen, {"a"}), Doppelt);
  EXPECT_EQ(testutil::fehlerText([&] { db.exec(einfuegen, {"a"}); }).find("Duplicate"), std::string::npos);
  EXPECT_GT(db.exec(einfuegen, {"c"}).lastInsertId, 2);
  EXPECT_EQ(db.exec("UPDATE w SET u = COALESCE(u, 0) + 1 WHERE k <> ?", {"zz"}).rowsAffected, 3);
  // Wrong numbers of values fail before anything is sent.
  EXPECT_THROW(db.query("SELECT k FROM w WHERE k = ? AND u = ?", {"a"}), DBError);
  EXPECT_THROW(db.query("SELECT k FROM w WHERE k = ?", {"a", 1}), DBError);
  // A kept statement follows a change of its table.
  const std::string alle = "SELECT * FROM w WHERE k = ?";
  EXPECT_EQ(db.queryRow(alle, {"a"}).size(), 10u);
  db.exec("ALTER TABLE w ADD COLUMN neu INT NOT NULL DEFAULT 7");
  Row nach = db.queryRow(alle, {"a"});
  ASSERT_EQ(nach.size(), 11u);
  EXPECT_EQ(nach.get<int>("neu"), 7);
}

// Each kind of kept data has its mark: a write that changes rows of one of
// its tables moves it, by this process or another; a write of any other
// table (documents, postings) moves only the spread mark of the rest, on
// the row its connection's number picks, so that writers on different
// connections lock different rows; one that changed no row moves none.
TEST(MariaDB, MarksOfEachKindFollowOnlyItsWrites) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  DB& db = m.db;
  db.exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB");
  db.exec("CREATE TABLE units (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB");
  db.exec("CREATE TABLE settings (`key` VARCHAR(20) PRIMARY KEY, `value` VARCHAR(20)) ENGINE=InnoDB");
  // A database without the counter rows keeps nothing.
  EXPECT_FALSE(db.version(daten::kStammdaten).has_value());
  datenstandAnlegen(db);
  const auto v0 = db.version(daten::kStammdaten);
  ASSERT_TRUE(v0.has_value());
  const auto s0 = db.version(daten::kSonstige);
  ASSERT_TRUE(s0.has_value());
  ASSERT_TRUE(db.version().has_value());
  // The counters as they stand, by row.
  auto zaehler = [&] {
    std::map<int64_t, int64_t> z;
    for (const auto& r : db.query("SELECT `id`, `stand` FROM `datenstand`")) z[r.get<int64_t>(0)] = r.get<int64_t>(1);
    return z;
  };
  auto z0 = zaehler();
  db.query("SELECT COUNT(*) FROM units");
  EXPECT_EQ(db.version(daten::kStammdaten), v0) << "reading leaves the mark";
  EXPECT_EQ(db.version(daten::kSonstige), s0) << "reading leaves the mark";
  // A transaction raises the one spread row of its connection, once.
  int64_t nummer = 0;
  db.transaction([&](Tx& tx) {
    nummer = tx.queryRow("SELECT CONNECTION_ID()").get<int64_t>(0);
    tx.exec("INSERT INTO t (s) VALUES ('a')");
    tx.exec("UPDATE t SET s = 'b'");
  });
  auto z1 = zaehler();
  for (const auto& [id, n] : z1)
    EXPECT_EQ(n, z0[id] + (id == 64 + nummer % 32 ? 1 : 0)) << "row " << id << ", connection " << nummer;
  EXPECT_EQ(db.version(daten::kStammdaten), v0) << "a write of another kind moved the mark";
  EXPECT_NE(db.version(daten::kSonstige), s0);
  db.exec("UPDATE units SET s = 'x' WHERE id = 99");
  EXPECT_EQ(db.version(daten::kStammdaten), v0) << "a statement that changed no row moved the mark";
  const auto e0 = db.version(daten::kEinstellungen);
  db.exec("INSERT INTO units (s) VALUES ('a')");
  auto v1 = db.version(daten::kStammdaten);
  EXPECT_NE(v1, v0);
  EXPECT_EQ(db.version(daten::kEinstellungen), e0) << "a unit moved the mark of the settings";
  EXPECT_NE(db.version(daten::kEinstellungen | daten::kStammdaten), std::nullopt);
  // Another handle stands for another process: its write, its transaction
  // and its dedicated connection each move the mark this one reads.
  DB other = openMariaDB(srv.host, srv.port, m.name(), srv.user, srv.password, "");
  auto v = db.version(daten::kStammdaten);
  other.exec("UPDATE units SET s = 'b'");
  EXPECT_NE(db.version(daten::kStammdaten)->other, v->other);
  v = db.version(daten::kStammdaten);
  other.transaction([](Tx& tx) { tx.exec("INSERT INTO units (s) VALUES ('c')"); });
  EXPECT_NE(db.version(daten::kStammdaten)->other, v->other);
  v = db.version(daten::kStammdaten);
  other.transaction([](Tx& tx) { tx.query("SELECT COUNT(*) FROM units"); });
  const auto rest = db.version(daten::kSonstige);
  other.transaction([](Tx& tx) { tx.exec("INSERT INTO t (s) VALUES ('c')"); });
  EXPECT_EQ(db.version(daten::kStammdaten), v) << "a transaction that only read or wrote another kind moved it";
  EXPECT_NE(db.version(daten::kSonstige)->other, rest->other) << "another process's document is seen";
  {
    Session s = other.conn();
    s.exec("DELETE FROM units WHERE s = 'c'");
  }
  EXPECT_NE(db.version(daten::kStammdaten)->other, v->other);
  // A transaction rolled back leaves it too.
  v = db.version(daten::kStammdaten);
  EXPECT_THROW(other.transaction([](Tx& tx) {
    tx.exec("INSERT INTO units (s) VALUES ('d')");
    throw Error("abbrechen");
  }),
               Error);
  EXPECT_EQ(db.version(daten::kStammdaten), v);
  // A write without a mark (a counter row) leaves the kept settings.
  const auto e1 = db.version(daten::kEinstellungen);
  other.transaction([](Tx& tx) { tx.execOhneMarke("INSERT INTO settings (`key`, `value`) VALUES ('n_next', '2')"); });
  EXPECT_EQ(db.version(daten::kEinstellungen), e1);
  other.exec("INSERT INTO settings (`key`, `value`) VALUES ('farbe', 'rot')");
  EXPECT_NE(db.version(daten::kEinstellungen), e1);
  other.close();

  // Values kept for a mark are read again once another process wrote.
  GemerkteAnzahl anzahl{db, "units", daten::kStammdaten};
  Kept<int, int64_t>& kept = anzahl.kept;
  const int& lesungen = anzahl.lesungen;
  EXPECT_EQ(anzahl(), 1);
  EXPECT_EQ(anzahl(), 1);
  EXPECT_EQ(lesungen, 1);
  DB dritte = openMariaDB(srv.host, srv.port, m.name(), srv.user, srv.password, "");
  dritte.exec("INSERT INTO units (s) VALUES ('e')");
  dritte.exec("INSERT INTO t (s) VALUES ('e')");
  EXPECT_EQ(anzahl(), 2);
  EXPECT_EQ(lesungen, 2);
  // Within one request this process's own write shows at once.
  {
    VersionScope anfrage;
    auto lesen = [&] { return db.queryRow("SELECT COUNT(*) FROM units").get<int64_t>(0); };
    EXPECT_EQ(kept.get(db.version(daten::kStammdaten), 0, lesen), 2);
    db.exec("INSERT INTO units (s) VALUES ('f')");
    EXPECT_EQ(kept.get(db.version(daten::kStammdaten), 0, lesen), 3);
  }
}

namespace {

// A read session on db, whose table t holds one row: it sees what was
// committed before it, keeps its snapshot while another commit lands, and
// refuses every write. markBleibt: the handle has connections beside the
// writer (SQLite's readers, MariaDB's pool), so the session must leave the
// version mark and a kept value as they were.
void leseSitzungPruefen(DB& db, bool markBleibt, daten::Arten arten = daten::kAlle) {
  GemerkteAnzahl anzahl{db, "t", arten};
  const int& lesungen = anzahl.lesungen;
  EXPECT_EQ(anzahl(), 1);
  const auto v0 = db.version(arten);
  ASSERT_TRUE(v0.has_value());
  {
    VersionScope anfrage;
    // The thread's kept reader is given back before the session takes one.
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 1);
    Session r = db.beginRead();
    EXPECT_EQ(r.queryRow("SELECT s FROM t").get<std::string>(0), "a");
    r.commit();
  }
  if (markBleibt) {
    EXPECT_EQ(db.version(arten), v0) << "a read session moved the mark";
    EXPECT_EQ(anzahl(), 1);
    EXPECT_EQ(lesungen, 1) << "the kept value was read again after a read session";
  }

  // Writes are refused, by statement and by a query that writes.
  {
    Session r = db.beginRead();
    EXPECT_THROW(r.exec("INSERT INTO t (s) VALUES ('x')"), DBError);
    EXPECT_THROW(r.query("UPDATE t SET s = 'y'"), DBError);
    if (db.isSQLite()) {
      // Looks like a read to the handle: the engine itself must refuse it.
      EXPECT_THROW(r.query("WITH q AS (SELECT 'z' AS s) INSERT INTO t (s) SELECT s FROM q"), DBError);
    }
  }
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 1) << "a write in a read session landed";
  if (markBleibt) EXPECT_EQ(db.version(arten), v0);

  // Committed data shows; a commit during the session does not (with a
  // single connection, lent to the session, nothing commits meanwhile).
  db.exec("INSERT INTO t (s) VALUES ('b')");
  {
    Session r = db.beginRead();
    EXPECT_EQ(r.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 2);
    if (markBleibt) {
      db.exec("INSERT INTO t (s) VALUES ('c')");
      EXPECT_EQ(r.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), 2) << "the snapshot moved";
      EXPECT_EQ(r.queryRow("SELECT MAX(s) FROM t").get<std::string>(0), "b");
    }
  }
  // The connection that served it writes again when it is the writer.
  db.transaction([](Tx& tx) { tx.exec("INSERT INTO t (s) VALUES ('d')"); });
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0), markBleibt ? 4 : 3);
}

}  // namespace

namespace {

// Values of a row as kind and text, so that rows read one way compare with
// rows read the other.
std::vector<std::pair<size_t, std::string>> werteVon(const Row& r) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < r.size(); ++i)
    out.emplace_back(r.at(i).storage().index(), r.at(i).isNull() ? "NULL" : r.at(i).asString());
  return out;
}

// Rows read one at a time equal the rows of query, also where a column
// changes between long text, short text, blob and NULL from row to row (the
// refilled row reuses what the row before left); the names stay reachable;
// a transaction sees its own rows; a callback that throws leaves the
// statement ready for the next use.
void zeilenweisePruefen(DB& db, const std::string& blobTyp) {
  db.exec("CREATE TABLE z (id INTEGER PRIMARY KEY, s TEXT, b " + blobTyp + ", d DOUBLE, n INTEGER)");
  const std::string lang(40, 'x');
  db.exec("INSERT INTO z (id, s, b, d, n) VALUES (1, ?, ?, 1.5, 7), (2, 'ab', NULL, NULL, 8), "
          "(3, NULL, ?, 2.5, NULL), (4, ?, ?, -0.25, 9)",
          {lang, Blob{1, 2, 3}, Blob{9}, "ü" + lang, Blob{0, 255, 0, 4, 5}});
  const std::string sql = "SELECT id, s, b, d, n FROM z WHERE id >= ? ORDER BY id";
  std::vector<std::vector<std::pair<size_t, std::string>>> erwartet, gelesen;
  for (const Row& r : db.query(sql, {1})) erwartet.push_back(werteVon(r));
  ASSERT_EQ(erwartet.size(), 4u);
  db.each(sql, {1}, [&](const Row& r) {
    gelesen.push_back(werteVon(r));
    EXPECT_EQ(r.get<int64_t>("ID"), int64_t(gelesen.size()));
  });
  EXPECT_EQ(gelesen, erwartet);
  EXPECT_EQ(gelesen[0][1].second, lang);
  EXPECT_EQ(gelesen[1][1].second, "ab");
  EXPECT_EQ(gelesen[2][1].second, "NULL");
  EXPECT_EQ(gelesen[3][2].second, std::string("\0\xff\0\x04\x05", 5));

  {
    Tx tx = db.begin();
    tx.exec("INSERT INTO z (id, s) VALUES (5, 'neu')");
    std::vector<std::string> texte;
    tx.each("SELECT s FROM z WHERE id >= ? ORDER BY id", {4}, [&](const Row& r) { texte.push_back(r.get<std::string>(0)); });
    EXPECT_EQ(texte, (std::vector<std::string>{"ü" + lang, "neu"}));
  }  // rolled back

  int gesehen = 0;
  EXPECT_THROW(db.each(sql, {1},
                       [&](const Row&) {
                         if (++gesehen == 2) throw Invalid("abgebrochen");
                       }),
               Invalid);
  EXPECT_EQ(gesehen, 2);
  gelesen.clear();
  db.each(sql, {1}, [&](const Row& r) { gelesen.push_back(werteVon(r)); });
  EXPECT_EQ(gelesen, erwartet);
  int keine = 0;
  db.each(sql, {99}, [&](const Row&) { ++keine; });
  EXPECT_EQ(keine, 0);
}

// One statement over many rows of values: every kind of value and NULL
// arrives as given, rows beyond one batch of the server's packet limit too;
// a column whose rows bring different kinds, a row of the wrong length and
// a row the table refuses are answered as single statements would be, and
// the statement still serves single uses afterwards.
void zeilenArrayPruefen(DB& db, const std::string& blobTyp) {
  db.exec("CREATE TABLE r (id INTEGER PRIMARY KEY, s TEXT, d DECIMAL(14,2), f DOUBLE, b " + blobTyp + ", n INTEGER)");
  const std::string sql = "INSERT INTO r (id, s, d, f, b, n) VALUES (?, ?, ?, ?, ?, ?)";
  const std::string boese = "a'b\\c\"d ? -- e;\n\x01 ü";
  std::vector<Params> zeilen = {
      {int64_t(1), boese, 12.5, 0.1, Blob{0, 39, 92, 255}, int64_t(7)},
      {int64_t(2), nullptr, nullptr, nullptr, nullptr, nullptr},
      {int64_t(3), std::string(), 0.0, -1.5, Blob{5}, int64_t(0)},
  };
  // 4.8 MB of texts: more than one batch below the test server's limit.
  for (int k = 0; k < 600; ++k)
    zeilen.push_back({int64_t(100 + k), std::string(8000, char('a' + k % 26)), double(k) / 100, double(k),
                      Blob{uint8_t(k % 256)}, int64_t(-k)});
  db.transaction([&](Tx& tx) { EXPECT_EQ(tx.execRows(sql, zeilen).rowsAffected, int64_t(zeilen.size())); });
  const Rows gelesen = db.query("SELECT id, s, d, f, b, n FROM r ORDER BY id");
  ASSERT_EQ(gelesen.size(), zeilen.size());
  for (size_t i = 0; i < zeilen.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& row = gelesen[i];
    EXPECT_EQ(row.get<int64_t>(0), zeilen[i][0].asInt());
    for (int c : {1, 2, 3, 4, 5}) EXPECT_EQ(row.at(c).isNull(), zeilen[i][c].isNull()) << c;
    if (zeilen[i][1].isNull()) continue;
    EXPECT_EQ(row.get<std::string>(1), zeilen[i][1].asString());
    EXPECT_DOUBLE_EQ(row.get<double>(2), zeilen[i][2].asDouble());
    EXPECT_DOUBLE_EQ(row.get<double>(3), zeilen[i][3].asDouble());
    EXPECT_EQ(row.get<Blob>(4), zeilen[i][4].asBlob());
    EXPECT_EQ(row.get<int64_t>(5), zeilen[i][5].asInt());
  }
  // A number in one row and a text in another of the same column.
  db.transaction([&](Tx& tx) {
    EXPECT_EQ(tx.execRows(sql, {{int64_t(10), "x", 1.0, 1.0, nullptr, int64_t(4)},
                                {int64_t(11), "y", "2.5", 2.0, nullptr, "5"}})
                  .rowsAffected,
              2);
    // The same text once more with one row of values.
    tx.exec(sql, {int64_t(12), "einzeln", 3.0, 3.0, nullptr, int64_t(6)});
  });
  EXPECT_EQ(db.queryRow("SELECT n FROM r WHERE id = 11").get<int64_t>(0), 5);
  EXPECT_DOUBLE_EQ(db.queryRow("SELECT d FROM r WHERE id = 11").get<double>(0), 2.5);
  EXPECT_EQ(db.queryRow("SELECT s FROM r WHERE id = 12").get<std::string>(0), "einzeln");
  const int64_t vorher = db.queryRow("SELECT COUNT(*) FROM r").get<int64_t>(0);
  EXPECT_NE(testutil::fehlerText([&] {
              db.transaction([&](Tx& tx) { tx.execRows(sql, {{int64_t(20), "a", 1.0, 1.0, nullptr, int64_t(1)}, {int64_t(1)}}); });
            }).find("Parameter"),
            std::string::npos);
  // The second row repeats a key: nothing of the transaction stays.
  EXPECT_THROW(db.transaction([&](Tx& tx) {
    tx.execRows(sql, {{int64_t(21), "a", 1.0, 1.0, nullptr, int64_t(1)}, {int64_t(1), "b", 1.0, 1.0, nullptr, int64_t(1)}});
  }),
               Doppelt);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM r").get<int64_t>(0), vorher);
  db.transaction([&](Tx& tx) { tx.execRows(sql, {{int64_t(22), "danach", 1.0, 1.0, nullptr, int64_t(1)}}); });
  EXPECT_EQ(db.queryRow("SELECT s FROM r WHERE id = 22").get<std::string>(0), "danach");
}

}  // namespace

TEST(SQLite, OneStatementOverManyRowsOfValues) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  zeilenArrayPruefen(db, "BLOB");
}

TEST(MariaDB, OneStatementOverManyRowsOfValues) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  zeilenArrayPruefen(m.db, "LONGBLOB");
}

TEST(SQLite, RowsOneAtATimeEqualTheQuery) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  zeilenweisePruefen(db, "BLOB");
}

TEST(MariaDB, RowsOneAtATimeEqualTheQuery) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  zeilenweisePruefen(m.db, "BLOB");
}

TEST(SQLite, ReadSessionLeavesTheWriterAndRefusesWrites) {
  testutil::TempDir dir;
  for (bool scratch : {false, true}) {
    SCOPED_TRACE(scratch ? "scratch" : "installed");
    DB db = handleOeffnen(handleDatei(dir, scratch), scratch);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT)");
    db.exec("INSERT INTO t (s) VALUES ('a')");
    leseSitzungPruefen(db, !scratch);
    db.close();
  }
}

// The queries a request asked, written down, are asked ahead in one
// statement at the next request: each then gives the rows, columns, kinds
// of values and order it gave alone, without a statement of its own; a
// query with more rows than the request keeps, or one not asked ahead, is
// sent as before.
TEST(MariaDB, QueriesAskedAheadComeInOneStatement) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  DB& db = m.db;
  db.exec("CREATE TABLE w (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), betrag DECIMAL(14,2), tag DATE, "
          "an TINYINT(1)) ENGINE=InnoDB");
  for (int i = 1; i <= 70; ++i)
    db.exec("INSERT INTO w (name, betrag, tag, an) VALUES (?, ?, ?, ?)",
            {"n" + std::to_string(i), i * 1.25, "2026-03-" + std::to_string(10 + i % 20), i % 2});
  const std::vector<std::pair<std::string, Params>> fragen = {
      {"SELECT COUNT(*), COALESCE(SUM(betrag), 0) AS summe FROM w WHERE an = ?", {1}},
      {"SELECT id, name, tag, an FROM w WHERE id <= ? ORDER BY id DESC", {12}},
      {"SELECT name, betrag FROM w ORDER BY tag DESC, id LIMIT ?", {5}},
      {"SELECT name FROM w WHERE name = 'keiner'", {}},
      {"SELECT id FROM w ORDER BY id", {}},  // 70 rows: more than a request keeps
  };
  std::vector<Rows> allein;
  std::vector<Vorabfrage> plan;
  {
    VersionScope anfrage;
    VorabMitschrift mit;
    for (const auto& [sql, p] : fragen) allein.push_back(db.query(sql, p));
    db.query(fragen[0].first, fragen[0].second);  // asked twice, written down once
    plan = mit.nehmen();
  }
  ASSERT_EQ(plan.size(), fragen.size());
  ASSERT_TRUE(plan[3].spalten);
  EXPECT_EQ(*plan[3].spalten, std::vector<std::string>{"name"}) << "the columns of a query without rows";
  VersionScope anfrage;
  const uint64_t vor = anweisungenDesThreads();
  db.vorabLesen(plan);
  EXPECT_EQ(anweisungenDesThreads() - vor, 1u);
  for (size_t i = 0; i < fragen.size(); ++i) {
    const uint64_t v = anweisungenDesThreads();
    const Rows r = db.query(fragen[i].first, fragen[i].second);
    EXPECT_EQ(anweisungenDesThreads() - v, i == 4 ? 1u : 0u) << fragen[i].first;
    ASSERT_EQ(r.size(), allein[i].size()) << fragen[i].first;
    for (size_t z = 0; z < r.size(); ++z) {
      EXPECT_EQ(r[z].columns(), allein[i][z].columns());
      ASSERT_EQ(r[z].size(), allein[i][z].size());
      for (size_t c = 0; c < r[z].size(); ++c) {
        EXPECT_EQ(r[z].at(c).storage().index(), allein[i][z].at(c).storage().index()) << fragen[i].first << " " << c;
        EXPECT_EQ(r[z].at(c).asString(), allein[i][z].at(c).asString()) << fragen[i].first << " row " << z;
      }
    }
  }
  // A query asked otherwise than written down goes to the engine.
  const uint64_t v = anweisungenDesThreads();
  EXPECT_EQ(db.query(fragen[2].first, {3}).size(), 3u);
  EXPECT_EQ(anweisungenDesThreads() - v, 1u);
  // What was asked ahead stands for the view while other requests of the
  // process write (under load: all the time); a write of this request's
  // own ends it, so that the request reads what it wrote.
  std::thread([&] { db.exec("INSERT INTO w (name, betrag, tag, an) VALUES ('anderer', 1, '2026-04-01', 1)"); }).join();
  const uint64_t nachAnderem = anweisungenDesThreads();
  EXPECT_EQ(db.query(fragen[0].first, fragen[0].second).front().get<int64_t>(0), 35);
  EXPECT_EQ(anweisungenDesThreads() - nachAnderem, 0u) << "nach dem Schreiben einer anderen Anfrage";
  db.exec("INSERT INTO w (name, betrag, tag, an) VALUES ('eigener', 1, '2026-04-01', 1)");
  EXPECT_EQ(db.query(fragen[0].first, fragen[0].second).front().get<int64_t>(0), 37) << "nach dem eigenen Schreiben";
}

TEST(MariaDB, ReadSessionLeavesTheMarkAndRefusesWrites) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  DB& db = m.db;
  db.exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB");
  datenstandAnlegen(db);
  db.exec("INSERT INTO t (s) VALUES ('a')");
  // The mark of a kind with its counter row (t has none on MariaDB).
  leseSitzungPruefen(db, true, daten::kEinstellungen);
}

namespace {

// An UPDATE counts the rows it matched, also one set to what it holds: "no
// row" means that none was there, on both engines, in a transaction too.
// And every statement sent moves the thread's count by one.
void getroffeneZeilenPruefen(DB& db) {
  db.exec("CREATE TABLE gz (id INT PRIMARY KEY, s VARCHAR(20))");
  db.exec("INSERT INTO gz (id, s) VALUES (1, 'a'), (2, 'b')");
  EXPECT_EQ(db.exec("UPDATE gz SET s = 'a' WHERE id = 1").rowsAffected, 1);
  EXPECT_EQ(db.exec("UPDATE gz SET s = s").rowsAffected, 2);
  EXPECT_EQ(db.exec("UPDATE gz SET s = 'x' WHERE id = 3").rowsAffected, 0);
  db.transaction([](Tx& tx) { EXPECT_EQ(tx.exec("UPDATE gz SET s = ? WHERE id = ?", {"b", 2}).rowsAffected, 1); });
  // A connection opened on first use runs its settings first: counted too.
  db.query("SELECT COUNT(*) FROM gz");
  const uint64_t vorher = anweisungenDesThreads(), gesamt = anweisungenGesamt();
  db.query("SELECT COUNT(*) FROM gz");
  EXPECT_EQ(anweisungenDesThreads() - vorher, 1u);
  EXPECT_GE(anweisungenGesamt() - gesamt, 1u);
}

}  // namespace

TEST(SQLite, UpdateCountsMatchedRows) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  getroffeneZeilenPruefen(db);
}

TEST(MariaDB, UpdateCountsMatchedRows) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  getroffeneZeilenPruefen(m.db);
}

namespace {

// Several questions of one row each, asked in one statement: the columns
// side by side in the order given, each question's values in its own
// place, an aggregate over no rows included; a question of more rows than
// one or of other columns than said is refused.
void eineZeilePruefen(DB& db) {
  db.exec("CREATE TABLE ez (id INT PRIMARY KEY, art VARCHAR(10), betrag INT)");
  db.exec("INSERT INTO ez (id, art, betrag) VALUES (1, 'a', 5), (2, 'a', 7), (3, 'b', 11)");
  const std::vector<Einzeilig> fragen = {
      {"SELECT COUNT(*) AS n, SUM(betrag) AS s FROM ez WHERE art = ?", {"a"}, 2},
      {"SELECT COUNT(*) AS m FROM (SELECT id FROM ez WHERE betrag > ?) t", {6}, 1},
      {"SELECT SUM(betrag) AS leer FROM ez WHERE art = ?", {"z"}, 1}};
  db.query("SELECT COUNT(*) FROM ez");  // a reader opened on first use runs its settings first
  const uint64_t vorher = anweisungenDesThreads();
  const Row r = EineZeileAus(db, fragen);
  EXPECT_EQ(anweisungenDesThreads() - vorher, 1u);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r.get<int64_t>(0), 2);
  EXPECT_EQ(r.get<int64_t>(1), 12);
  EXPECT_EQ(r.get<int64_t>(2), 2);
  EXPECT_FALSE(r.opt<int64_t>(3).has_value());
  EXPECT_THROW(EineZeileAus(db, {{"SELECT COUNT(*) AS n FROM ez", {}, 2}, {"SELECT 1 AS e", {}, 1}}), DBError);
  EXPECT_THROW(EineZeileAus(db, {{"SELECT id AS i FROM ez", {}, 1}, {"SELECT 1 AS e", {}, 1}}), DBError);
}

}  // namespace

TEST(SQLite, OneRowOfSeveralQuestions) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  eineZeilePruefen(db);
}

TEST(MariaDB, OneRowOfSeveralQuestions) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  eineZeilePruefen(m.db);
}

// What a statement changes, by the kinds of kept data of its target
// tables: every table before SET or WHERE, a DELETE of kept data all kept
// kinds (cascades), a change of the schema or a script everything.
TEST(Datenarten, OfAStatement) {
  using namespace daten;
  struct {
    const char* sql;
    Arten arten;
    bool schema;
  } faelle[] = {
      {"SELECT * FROM settings", 0, false},
      {"  -- c\n START TRANSACTION", 0, false},
      {"INSERT INTO `settings` (`key`) VALUES ('a;b')", kEinstellungen, false},
      {"INSERT OR IGNORE INTO `number_sequences` VALUES (1)", kSonstige, false},
      {"INSERT IGNORE INTO kh.`users` (id) VALUES (1)", kZugriff, false},
      {"REPLACE INTO `tax_rates` (id) VALUES (1)", kStammdaten, false},
      {"UPDATE `documents` SET `status` = 'paid' WHERE `id` = ?", kSonstige, false},
      {"/* x */ UPDATE `betriebe` b JOIN `users` u ON u.`id` = b.`id` SET b.`name` = 'x'", kBetriebe | kZugriff, false},
      {"UPDATE `betrieb_chart_accounts` SET `x` = 1", kBetriebe | kKonten, false},
      {"UPDATE user_sessions SET last_activity = ? WHERE sid = ?", kSitzungen, false},
      {"DELETE FROM `bookings` WHERE `id` = 1", kSonstige, false},
      {"DELETE FROM `betriebe` WHERE `id` = 1", kAlle, false},
      {"DELETE d FROM `documents` d JOIN `settings` s ON s.`key` = d.`id`", kAlle, false},
      {"UPDATE `datenstand` SET `stand` = `stand` + 1 WHERE `id` IN (2)", 0, false},
      {"CREATE TABLE x (id INT)", kAlle, true},
      {"alter table `documents` add column y int", kAlle, true},
      {"PRAGMA foreign_keys = ON; CREATE TABLE y (id INT)", kAlle, true},
      {"CALL aufraeumen()", kAlle, false},
      {"WITH alt AS (SELECT 1) DELETE FROM `t`", kAlle, false},
  };
  for (const auto& f : faelle) {
    bool schema = false;
    EXPECT_EQ(schreibArten(f.sql, &schema), f.arten) << f.sql;
    EXPECT_EQ(schema, f.schema) << f.sql;
  }
}

namespace {

// A catalogue question is asked of the engine once; a change of the
// schema through the process asks again.
void katalogPruefen(DB& db) {
  db.exec("CREATE TABLE kt (id INT PRIMARY KEY)");
  EXPECT_TRUE(db.tableExists("kt"));
  EXPECT_FALSE(db.columnExists("kt", "neu"));
  const uint64_t vorher = anweisungenDesThreads();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(db.tableExists("kt"));
    EXPECT_FALSE(db.tableExists("kt_fehlt"));
    EXPECT_FALSE(db.columnExists("kt", "neu"));
    db.transaction([](Tx& tx) { EXPECT_FALSE(tableExistsOn(tx, "kt_fehlt")); });
  }
  // Begin and commit of the transactions, and one question of the table
  // never asked before.
  EXPECT_LE(anweisungenDesThreads() - vorher, 3u * 2u + 1u);
  db.exec("ALTER TABLE kt ADD COLUMN neu INT");
  EXPECT_TRUE(db.columnExists("kt", "neu"));
  db.transaction([](Tx& tx) { tx.exec("CREATE TABLE kt_fehlt (id INT)"); });
  EXPECT_TRUE(db.tableExists("kt_fehlt"));
  db.exec("DROP TABLE kt_fehlt");
  EXPECT_FALSE(db.tableExists("kt_fehlt"));
}

}  // namespace

TEST(SQLite, CatalogueAnswersAreKept) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  katalogPruefen(db);
}

TEST(MariaDB, CatalogueAnswersAreKept) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  katalogPruefen(m.db);
}

namespace {

// Within a request a query asked again is answered from what it gave, until
// this process writes: by a plain statement, by one without a mark, or in a
// transaction. A write that changed no row keeps the answers.
void anfrageGedaechtnisPruefen(DB& db) {
  db.exec("CREATE TABLE gd (id INT PRIMARY KEY, s VARCHAR(60))");
  db.exec("INSERT INTO gd (id, s) VALUES (1, 'a')");
  VersionScope anfrage;
  auto lesen = [&] { return db.queryRow("SELECT s FROM gd WHERE id = ?", {1}).get<std::string>(0); };
  EXPECT_EQ(lesen(), "a");
  uint64_t vorher = anweisungenDesThreads();
  EXPECT_EQ(lesen(), "a");
  EXPECT_EQ(anweisungenDesThreads() - vorher, 0u) << "asked again";
  // Other values of the same statement are asked, also values whose text
  // run together reads alike.
  auto zahl = [&](const std::string& x, const std::string& y) {
    return db.queryRow("SELECT COUNT(*) FROM gd WHERE s IN (?, ?)", {x, y}).get<int64_t>(0);
  };
  EXPECT_EQ(zahl("a", "b\x1f" "3c"), 1);
  EXPECT_EQ(zahl("a\x1f" "3b", "c"), 0);
  db.exec("UPDATE gd SET s = 'x' WHERE id = 2");
  vorher = anweisungenDesThreads();
  EXPECT_EQ(lesen(), "a");
  // SQLite reads again after any use of the writer.
  if (db.isMariaDB()) EXPECT_EQ(anweisungenDesThreads() - vorher, 0u) << "no row changed";
  struct Fall {
    const char* name;
    std::function<void(const std::string&)> schreiben;
  };
  const Fall faelle[] = {
      {"exec", [&](const std::string& s) { db.exec("UPDATE gd SET s = ? WHERE id = 1", {s}); }},
      {"ohne Marke", [&](const std::string& s) { db.execOhneMarke("UPDATE gd SET s = ? WHERE id = 1", {s}); }},
      {"Transaktion ohne Marke",
       [&](const std::string& s) { db.transaction([&](Tx& tx) { tx.execOhneMarke("UPDATE gd SET s = ? WHERE id = 1", {s}); }); }},
      {"Transaktion", [&](const std::string& s) { db.transaction([&](Tx& tx) { tx.exec("UPDATE gd SET s = ? WHERE id = 1", {s}); }); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string neu = std::string("w-") + f.name;
    f.schreiben(neu);
    EXPECT_EQ(lesen(), neu);
  }
}

}  // namespace

TEST(SQLite, RequestAnswersRepeatedQueriesUntilAWrite) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  anfrageGedaechtnisPruefen(db);
}

TEST(MariaDB, RequestAnswersRepeatedQueriesUntilAWrite) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  anfrageGedaechtnisPruefen(m.db);
}

namespace {

// Rows of kept data read inside a transaction: kept within it and, on
// MariaDB, for the transactions of later requests; a transaction that
// changed the kind reads its own rows and keeps none of them; another
// process's change makes them stale; a MariaDB transaction begun before the
// request took its mark may read an older snapshot and keeps nothing.
void zeilenInTransaktionPruefen(DB& db, DB& other) {
  db.exec("CREATE TABLE chart_of_accounts (id INT PRIMARY KEY, name VARCHAR(20))");
  db.exec("INSERT INTO chart_of_accounts (id, name) VALUES (1, 'Kasse')");
  auto name = [](Tx& tx) {
    Rows r = behalteneZeilen(tx, daten::kKonten, "SELECT name FROM chart_of_accounts WHERE id = ?", {1});
    return r.empty() ? std::string("-") : r.front().get<std::string>(0);
  };
  // One request: the mark first, then the transaction.
  auto anfrage = [&](const std::function<void(Tx&)>& fn) {
    VersionScope scope;
    ASSERT_TRUE(db.version(daten::kKonten).has_value());
    Tx tx = db.begin();
    fn(tx);
  };
  anfrage([&](Tx& tx) {
    EXPECT_EQ(name(tx), "Kasse");
    const uint64_t vorher = anweisungenDesThreads();
    EXPECT_EQ(name(tx), "Kasse");
    EXPECT_EQ(anweisungenDesThreads() - vorher, 0u) << "asked again in the transaction";
    tx.commit();
  });
  anfrage([&](Tx& tx) {
    const uint64_t vorher = anweisungenDesThreads();
    EXPECT_EQ(name(tx), "Kasse");
    // SQLite's mark moves with every use of the writer.
    if (db.isMariaDB()) EXPECT_EQ(anweisungenDesThreads() - vorher, 0u) << "asked again in the next request";
    tx.exec("UPDATE chart_of_accounts SET name = 'Bank' WHERE id = 1");
    EXPECT_EQ(name(tx), "Bank") << "the transaction's own change";
    tx.rollback();
  });
  anfrage([&](Tx& tx) { EXPECT_EQ(name(tx), "Kasse") << "a change rolled back was kept"; });
  other.exec("UPDATE chart_of_accounts SET name = 'Konto' WHERE id = 1");
  anfrage([&](Tx& tx) { EXPECT_EQ(name(tx), "Konto") << "another process's change"; });
  if (!db.isMariaDB()) return;
  {
    VersionScope scope;
    Tx tx = db.begin();
    EXPECT_EQ(tx.queryRow("SELECT COUNT(*) FROM chart_of_accounts").get<int64_t>(0), 1);  // the snapshot begins
    other.exec("UPDATE chart_of_accounts SET name = 'Neu' WHERE id = 1");
    EXPECT_EQ(name(tx), "Konto") << "the snapshot";
    tx.commit();
  }
  anfrage([&](Tx& tx) { EXPECT_EQ(name(tx), "Neu") << "a snapshot older than the mark was kept"; });
}

// The client's words for a connection that failed or was lost are ours,
// the engine's kept behind them; other errors keep the engine's.
TEST(MariaDBFehler, VerbindungInUnserenWorten) {
  struct Fall {
    unsigned code;
    const char *engine, *erwartet;
  } faelle[] = {
      {2013, "Lost connection to server during query",
       "Die Verbindung zum Datenbankserver ist während der Abfrage abgebrochen (Lost connection to server during query)"},
      {2006, "Server has gone away", "Der Datenbankserver ist nicht mehr erreichbar (Server has gone away)"},
      {2003, "", "Keine Verbindung zum Datenbankserver"},
      {1062, "Duplicate entry 'a' for key 'k'", "Duplicate entry 'a' for key 'k'"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlerWorte(f.code, f.engine), f.erwartet) << f.code;
}

TEST(MariaDBFehler, GetrennteVerbindungSagtEsDeutsch) {
  KH_REQUIRE_MARIADB(srv);
  testutil::Durchleitung leitung(srv.host, srv.port);
  testutil::MariaDBServer ueber = srv;
  ueber.host = "127.0.0.1";
  ueber.port = leitung.port();
  testutil::MariaScratch m(ueber, "kh_db");
  m.db.queryRow("SELECT 1");
  leitung.trennen();
  try {
    m.db.queryRow("SELECT 2");
    ADD_FAILURE() << "answered without a connection";
  } catch (const Unerreichbar& e) {
    const std::string t = e.what();
    EXPECT_NE(t.find("Datenbankserver"), std::string::npos) << t;
  }
  leitung.verbinden();
}

}  // namespace

TEST(SQLite, RowsOfKeptDataInATransaction) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  DB other = openSQLite(dir.file("t.db"));
  zeilenInTransaktionPruefen(db, other);
}

TEST(MariaDB, RowsOfKeptDataInATransaction) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  datenstandAnlegen(m.db);
  DB other = openMariaDB(srv.host, srv.port, m.name(), srv.user, srv.password, "");
  zeilenInTransaktionPruefen(m.db, other);
}

// The client of a request goes away: before the request committed a write,
// its statements stop; once a write of it committed, what follows (an
// activation, the events of the write) runs on, and only a stop of the
// server still ends it. A commit that wrote nothing binds nothing.
TEST(SQLite, KundeWegStopptNurVorDemErstenCommit) {
  testutil::SQLiteScratch s;
  s.db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  auto lesen = [&] { return s.db.queryRow("SELECT COUNT(*) FROM t").get<int64_t>(0); };
  {
    auto a = std::make_shared<abbruch::Anlass>();
    abbruch::Bereich bereich(a);
    Tx leer = s.db.begin();
    leer.query("SELECT COUNT(*) FROM t");
    leer.commit();
    a->kundeWeg("der Browser hat die Verbindung getrennt");
    EXPECT_TRUE(a->ausgeloest());
    EXPECT_THROW(lesen(), abbruch::Abgebrochen);
  }
  {
    auto a = std::make_shared<abbruch::Anlass>();
    abbruch::Bereich bereich(a);
    s.db.transaction([](Tx& tx) { tx.exec("INSERT INTO t (v) VALUES (1)"); });
    a->kundeWeg("der Browser hat die Verbindung getrennt");
    EXPECT_FALSE(a->ausgeloest());
    EXPECT_EQ(lesen(), 1);
    s.db.transaction([](Tx& tx) { tx.exec("INSERT INTO t (v) VALUES (2)"); });
    a->ausloesen("der Server wird beendet");
    EXPECT_TRUE(a->ausgeloest());
    EXPECT_THROW(lesen(), abbruch::Abgebrochen);
  }
  {
    // Set between the write's statements: the next one is refused and the
    // transaction rolled back; set before its commit, which still runs, the
    // commit stands and lifts the stop.
    auto a = std::make_shared<abbruch::Anlass>();
    abbruch::Bereich bereich(a);
    Tx tx = s.db.begin();
    tx.exec("INSERT INTO t (v) VALUES (3)");
    a->kundeWeg("der Browser hat die Verbindung getrennt");
    EXPECT_THROW(tx.exec("INSERT INTO t (v) VALUES (4)"), abbruch::Abgebrochen);
    tx.rollback();
    auto b = std::make_shared<abbruch::Anlass>();
    abbruch::Bereich zweiter(b);
    Tx tx2 = s.db.begin();
    tx2.exec("INSERT INTO t (v) VALUES (5)");
    b->kundeWeg("der Browser hat die Verbindung getrennt");
    tx2.commit();
    EXPECT_FALSE(b->ausgeloest());
  }
  EXPECT_EQ(s.db.queryRow("SELECT GROUP_CONCAT(v) FROM (SELECT v FROM t ORDER BY v)").get<std::string>(0), "1,2,5");
}

namespace {

// The change test of a guarded write on one engine: a column of each kind
// (text, decimal, date) against a value or NULL, either side empty.
void nullsicherAndersPruefen(DB& db, const std::string& decimal) {
  db.exec("CREATE TABLE nz (id INT NOT NULL PRIMARY KEY, s VARCHAR(20), d " + decimal + ", t DATE)");
  db.exec("INSERT INTO nz (id, s, d, t) VALUES (1, 'a', 12.5, '2026-01-31'), (2, NULL, NULL, NULL)");
  struct Fall {
    int id;
    const char* spalte;
    Value wert;
    bool anders;
  };
  const std::vector<Fall> faelle = {
      {1, "s", Value("a"), false},        {1, "s", Value("b"), true},   {1, "s", Value(), true},
      {2, "s", Value(), false},           {2, "s", Value("a"), true},   {1, "d", Value(12.5), false},
      {1, "d", Value(12.25), true},       {1, "d", Value(), true},      {2, "d", Value(0.0), true},
      {1, "t", Value("2026-01-31"), false}, {1, "t", Value("2026-02-01"), true}, {1, "t", Value(), true},
      {2, "t", Value("2026-01-31"), true}, {2, "t", Value(), false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.spalte) + " in Zeile " + std::to_string(f.id));
    const auto n = db.queryRow("SELECT COUNT(*) FROM nz WHERE id = ? AND " +
                                   nullsicherAnders(db.dialect(), std::string("`") + f.spalte + "`"),
                               {f.id, f.wert})
                       .get<int64_t>(0);
    EXPECT_EQ(n, f.anders ? 1 : 0);
  }
}

}  // namespace

TEST(SQLite, NullsicherAndersZaehltAuchDenWechselVonUndZuLeer) {
  testutil::TempDir dir;
  DB db = freshSQLite(dir);
  nullsicherAndersPruefen(db, "DECIMAL(14,4)");
}

TEST(MariaDB, NullsicherAndersZaehltAuchDenWechselVonUndZuLeer) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_db");
  nullsicherAndersPruefen(m.db, "DECIMAL(14,4)");
}
