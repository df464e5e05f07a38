#include "schema/startup_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "schema/archive.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"
#include "common/uhr.h"

namespace kh::schema {
namespace {

namespace fs = std::filesystem;

class UpdateTestSource : public MigrationSource {
 public:
  std::vector<Migration> scripts;
  bool fail = false;
  std::vector<Migration> Scripts(const db::Dialect& d) const override {
    if (fail) throw Error("Quelle kaputt");
    std::vector<Migration> out = scripts;
    for (auto& m : out) m.File = m.Name + "_" + d + ".sql";
    return out;
  }
};

// Collects the log lines (without their time stamps) while alive.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::string s(line);
      s = s.substr(20);  // "2026/11/16 09:30:05 "
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  std::vector<std::string> lines;
};

const char* const kLedger =
    "CREATE TABLE `schema_migrations` (`version` VARCHAR(60) NOT NULL PRIMARY KEY, `filename` VARCHAR(160) NOT NULL, "
    "`checksum` CHAR(64) NOT NULL, `applied_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, `applied_by` "
    "VARCHAR(60) DEFAULT NULL)";

// An SQLite database in data/, with backups configured in backups/.
class StartupSQLite : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "data");
    cfg.DB.SQLite.Path = dir.file("data/kontorbuchhaus.db");
    cfg.Paths.Backups = "  " + dir.file("backups/neu") + " ";
    db = db::OpenSQLiteScratch(cfg.DB.SQLite.Path);
    db.exec(kLedger);
    db.exec("CREATE TABLE log (x TEXT)");
    db.exec("INSERT INTO log (x) VALUES ('vorher')");
  }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    fs::path b = dir.path() / "backups/neu";
    if (fs::exists(b))
      for (const auto& e : fs::directory_iterator(b)) out.push_back(e.path().filename().string());
    return out;
  }
  int ledgerRows() { return db.queryRow("SELECT COUNT(*) FROM schema_migrations").get<int>(0); }

  testutil::TempDir dir;
  config::Config cfg;
  db::DB db;
  UpdateTestSource src;
};

std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

TEST_F(StartupSQLite, AutoMigrateOffRefusesWithOpenUpdates) {
  cfg.DB.AutoMigrate = false;
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}, {"b", "", "CREATE TABLE b (id INT);"}};
  LogCapture logs;
  try {
    offeneAktualisierungenEinspielen(db, cfg, src);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "2 offene Schema-Aktualisierung(en): a, b - einspielen mit: kontorbuchhaus -config <datei> -migrate "
              "(oder [db] auto_migrate = true)");
  }
  EXPECT_FALSE(db.tableExists("a"));
  EXPECT_EQ(ledgerRows(), 0);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(logs.lines.empty());
}

TEST_F(StartupSQLite, OpenUpdatesAreAppliedAfterASafetyCopy) {
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
  LogCapture logs;
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(db.tableExists("a"));
  auto files = backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(startsWith(files[0], "kontorbuchhaus_vor-update_")) << files[0];
  EXPECT_EQ((fs::status(dir.path() / "backups/neu").permissions() & fs::perms::all), fs::perms::owner_all);
  // The copy holds the data: its owner's alone, as the database.
  EXPECT_EQ((fs::status(dir.path() / "backups/neu" / files[0]).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);

  // The copy is the database as it was before the update.
  db::DB copy = db::OpenSQLiteScratch((dir.path() / "backups/neu" / files[0]).string());
  EXPECT_FALSE(copy.tableExists("a"));
  EXPECT_EQ(copy.queryRow("SELECT x FROM log").get<std::string>(0), "vorher");

  ASSERT_GE(logs.lines.size(), 5u);
  EXPECT_EQ(logs.lines[0], "[SCHEMA] 1 offene Schema-Aktualisierung(en) nach Programm-Update: a");
  EXPECT_EQ(logs.lines[1], "[SCHEMA] Sicherungskopie angelegt: " +
                               (dir.path() / "backups/neu" / files[0]).lexically_normal().string());
  EXPECT_EQ(logs.lines[2], "[SCHEMA] 1 Skripte wurden angewendet:");
  EXPECT_EQ(logs.lines[3], "[SCHEMA]   + a");
  EXPECT_TRUE(startsWith(logs.lines[4], "[SCHEMA] Dauer: "));
}

TEST_F(StartupSQLite, NothingOpenLogsNothing) {
  LogCapture logs;
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(logs.lines.empty());
  EXPECT_TRUE(backups().empty());
}

TEST_F(StartupSQLite, NachgeholtCountsAsOpen) {
  db.exec("INSERT INTO schema_migrations (version, filename, checksum, applied_by) VALUES ('n', 'n_sqlite.sql', "
          "'x', 'baseline')");
  src.scripts = {{"n", "", "ALTER TABLE log ADD COLUMN y INT;"}};
  LogCapture logs;
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(db.columnExists("log", "y"));
  EXPECT_EQ(backups().size(), 1u);
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines[0], "[SCHEMA] 1 offene Schema-Aktualisierung(en) nach Programm-Update: n");
}

TEST_F(StartupSQLite, AdoptedUpdatesAreOnlyRecorded) {
  db.exec("CREATE TABLE a (id INT)");
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
  {
    cfg.DB.AutoMigrate = false;  // then they are not recorded, and the start goes on
    LogCapture logs;
    offeneAktualisierungenEinspielen(db, cfg, src);
    EXPECT_TRUE(logs.lines.empty());
    EXPECT_EQ(ledgerRows(), 0);
  }
  cfg.DB.AutoMigrate.reset();
  LogCapture logs;
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_EQ(logs.lines, (std::vector<std::string>{"[SCHEMA] Bereits vorhanden, vermerkt: a"}));
  EXPECT_EQ(db.queryRow("SELECT applied_by FROM schema_migrations").get<std::string>(0), "uebernommen");
  EXPECT_TRUE(backups().empty());
}

TEST_F(StartupSQLite, UnreadableStatusLetsTheStartGoOn) {
  src.fail = true;
  LogCapture logs;
  EXPECT_NO_THROW(offeneAktualisierungenEinspielen(db, cfg, src));
  EXPECT_EQ(logs.lines, (std::vector<std::string>{"[SCHEMA] Stand der Aktualisierungen nicht prüfbar: Quelle kaputt"}));
}

TEST_F(StartupSQLite, FailedUpdateLeavesTheSafetyCopy) {
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"},
                 {"b", "", "UPDATE log SET x = 'kaputt';\nINSERT INTO missing_table VALUES (1);"}};
  LogCapture logs;
  try {
    offeneAktualisierungenEinspielen(db, cfg, src);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Schema-Aktualisierung abgebrochen: 1 von 2 Aktualisierungen sind eingespielt "
                                     "und bleiben es (a); b_sqlite.sql: "))
        << e.what();
    EXPECT_NE(std::string(e.what()).find(" – der nächste Start versucht sie erneut; die Sicherungskopie vor der "
                                         "Aktualisierung liegt unter " + dir.file("backups/neu") + "/"),
              std::string::npos)
        << e.what();
    EXPECT_TRUE(errorIs<MigrationError>(e.cause()));
  }
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(db.queryRow("SELECT x FROM log").get<std::string>(0), "vorher");
  EXPECT_EQ(ledgerRows(), 1);  // a was applied before the failure
  // The partial report is logged.
  EXPECT_NE(std::find(logs.lines.begin(), logs.lines.end(), "[SCHEMA]   + a"), logs.lines.end());
}

TEST_F(StartupSQLite, SafetyCopyFailureChangesNothing) {
  // A file where the backups folder should be.
  testutil::writeFile(dir.path() / "backups", "x");
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
  LogCapture logs;
  try {
    offeneAktualisierungenEinspielen(db, cfg, src);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Sicherungskopie vor der Aktualisierung fehlgeschlagen (es wurde nichts "
                                     "geändert): mkdir "))
        << e.what();
  }
  EXPECT_FALSE(db.tableExists("a"));
  EXPECT_EQ(ledgerRows(), 0);
}

TEST_F(StartupSQLite, SafetyCopyNames) {
  auto at = localTime(2026, 11, 16, 9, 30, 5);
  std::string path = sqliteSicherung(db, cfg, at);
  EXPECT_EQ(path, (dir.path() / "backups/neu/kontorbuchhaus_vor-update_2026-11-16_093005.db").string());
  EXPECT_TRUE(fs::is_regular_file(path));

  // Two attempts within one second (a start after a failed one): the
  // second takes the next number and leaves the first as it was.
  const auto vorher = fs::file_size(path);
  db.exec("INSERT INTO log (x) VALUES ('dazwischen')");
  const std::string zweite = sqliteSicherung(db, cfg, at);
  EXPECT_EQ(zweite, (dir.path() / "backups/neu/kontorbuchhaus_vor-update_2026-11-16_093005_2.db").string());
  EXPECT_EQ(fs::file_size(path), vorher);
  EXPECT_EQ(db::OpenSQLiteScratch(path).queryRow("SELECT COUNT(*) FROM log").get<int>(0), 1);
  EXPECT_EQ(db::OpenSQLiteScratch(zweite).queryRow("SELECT COUNT(*) FROM log").get<int>(0), 2);

  // Empty backups setting: beside the database; a name without extension stays whole.
  testutil::TempDir other;
  config::Config c2;
  c2.Paths.Backups = "   ";
  c2.DB.SQLite.Path = other.file("buch");
  db::DB db2 = db::OpenSQLiteScratch(c2.DB.SQLite.Path);
  db2.exec("CREATE TABLE t (id INT)");
  EXPECT_EQ(sqliteSicherung(db2, c2, at), other.file("buch_vor-update_2026-11-16_093005.db"));

  c2.DB.SQLite.Path = other.file("mehr.punkte.sqlite");
  EXPECT_EQ(sqliteSicherung(db2, c2, at), other.file("mehr.punkte_vor-update_2026-11-16_093005.db"));
}

// A start killed while it writes the safety copy (kill -9 of a real child
// process at several points of the copy) leaves no file named like a copy;
// the next start removes what the killed one left and completes the update.
TEST_F(StartupSQLite, KillWaehrendDerSicherungskopie) {
  // Enough rows that the copy takes a while.
  db.exec("CREATE TABLE gross (id INTEGER PRIMARY KEY, t TEXT)");
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
          "INSERT INTO gross (t) SELECT printf('%0400d', i) FROM n");
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
  const fs::path ordner = dir.path() / "backups/neu";
  auto benannt = [&] {
    std::vector<std::string> v;
    for (const auto& f : backups())
      if (startsWith(f, "kontorbuchhaus_vor-update_")) v.push_back(f);
    return v;
  };
  for (const int nachMikrosekunden : {0, 2000, 10000, 40000}) {
    SCOPED_TRACE(nachMikrosekunden);
    const pid_t kind = ::fork();
    if (kind == 0) {
      db::DB eigene = db::openSQLite(cfg.DB.SQLite.Path);
      try {
        sqliteSicherung(eigene, cfg);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ASSERT_GT(kind, 0);
    ::usleep(useconds_t(nachMikrosekunden));
    ::kill(kind, SIGKILL);
    int st = 0;
    ::waitpid(kind, &st, 0);
    // Killed in the middle, or done before the kill: never a partial copy
    // under a copy's name.
    for (const auto& f : benannt()) {
      db::DB kopie = db::OpenSQLiteScratch((ordner / f).string());
      EXPECT_EQ(kopie.queryRow("SELECT COUNT(*) FROM gross").get<int>(0), 60000) << f;
      kopie.close();
      fs::remove(ordner / f);
    }
  }
  LogCapture logs;
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(db.tableExists("a"));
  const auto reste = backups();
  ASSERT_EQ(reste.size(), 1u) << join(reste, ", ");
  EXPECT_TRUE(startsWith(reste[0], "kontorbuchhaus_vor-update_")) << reste[0];
}

// A full disk of the backups: the copy fails, what it wrote is gone (the
// disk is not left full, no empty copy stays), nothing was changed and the
// log never calls the database up to date; the next start, with room,
// completes the update.
TEST_F(StartupSQLite, VollePlatteDerSicherungen) {
  db.exec("CREATE TABLE gross (id INTEGER PRIMARY KEY, t TEXT)");
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
          "INSERT INTO gross (t) SELECT printf('%0400d', i) FROM n");
  const fs::path ordner = dir.path() / "backups/neu";
  testutil::KleinePlatte platte(ordner, 8 << 20);
  KH_KLEINE_PLATTE(platte);
  platte.fuellenBis(600 << 10);
  const int64_t frei = platte.frei();
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
  for (int start = 0; start < 2; ++start) {
    LogCapture logs;
    try {
      offeneAktualisierungenEinspielen(db, cfg, src);
      FAIL() << "no error";
    } catch (const Error& e) {
      // The administrator reads which folder is full and what the copy needs.
      EXPECT_TRUE(startsWith(e.what(), "Sicherungskopie vor der Aktualisierung fehlgeschlagen (es wurde nichts "
                                       "geändert): Im Ordner " + ordner.string() +
                                       " ist nicht genug Platz für die Sicherungskopie: sie braucht etwa 3,"))
          << e.what();
      EXPECT_TRUE(std::regex_search(e.what(), std::regex(" MB, frei sind 0,[0-9] MB\\. Bitte dort Platz schaffen")))
          << e.what();
      EXPECT_TRUE(speicherVoll(std::current_exception()));
    }
    EXPECT_FALSE(db.tableExists("a"));
    std::vector<std::string> dateien;
    for (const auto& f : fs::directory_iterator(ordner))
      if (!startsWith(f.path().filename().string(), "ballast") && f.path().filename() != "lost+found")
        dateien.push_back(f.path().filename().string());
    EXPECT_TRUE(dateien.empty()) << join(dateien, ", ");
    EXPECT_GE(platte.frei(), frei - (64 << 10));
    for (const auto& l : logs.lines) EXPECT_EQ(l.find("Datenbank ist aktuell"), std::string::npos) << l;
  }
  platte.ballastWeg();
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(db.tableExists("a"));
}

// The disk of the database fills up in the middle of the update: the
// scripts before stand and are named, the one that found no room and the
// folder are named, never "nothing was stored"; with room again the next
// start applies the rest.
TEST_F(StartupSQLite, VollePlatteMittenInDerAktualisierung) {
  const fs::path ordner = dir.path() / "klein";
  testutil::KleinePlatte platte(ordner, 6 << 20);
  KH_KLEINE_PLATTE(platte);
  db.close();
  cfg.DB.SQLite.Path = (ordner / "kontorbuchhaus.db").string();
  db = db::OpenSQLiteScratch(cfg.DB.SQLite.Path);
  db.exec(kLedger);
  const std::string gross = "CREATE TABLE b (t TEXT);\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 40000) INSERT INTO b (t) SELECT printf('%0400d', i) FROM n;";
  src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}, {"b", "", gross}, {"c", "", "CREATE TABLE c (id INT);"}};
  try {
    offeneAktualisierungenEinspielen(db, cfg, src);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Schema-Aktualisierung abgebrochen: 1 von 3 Aktualisierungen sind eingespielt "
                                     "und bleiben es (a); b fand keinen Platz: der Datenträger der Datenbank " +
                                     cfg.DB.SQLite.Path + " ist voll. Bitte dort Platz schaffen; der nächste Start "
                                     "spielt die übrigen 2 ein; die Sicherungskopie vor der Aktualisierung liegt unter "))
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("nichts wurde gespeichert"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(db.tableExists("a"));
  EXPECT_FALSE(db.tableExists("b"));
  EXPECT_EQ(ledgerRows(), 1);
  src.scripts[1].SQL = "CREATE TABLE b (t TEXT);";
  offeneAktualisierungenEinspielen(db, cfg, src);
  EXPECT_TRUE(db.tableExists("c"));
  EXPECT_EQ(ledgerRows(), 3);
}

// The update itself fails: the log reports what went in and the abort,
// never an up-to-date database.
TEST_F(StartupSQLite, AbgebrochenIstNichtAktuell) {
  src.scripts = {{"b", "", "INSERT INTO missing_table VALUES (1);"}};
  LogCapture logs;
  EXPECT_THROW(offeneAktualisierungenEinspielen(db, cfg, src), Error);
  for (const auto& l : logs.lines) EXPECT_EQ(l.find("Datenbank ist aktuell"), std::string::npos) << l;
}

TEST(StartupMariaDB, NoCopyButARecommendation) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_startup");
  testutil::TempDir dir;
  config::Config cfg;
  cfg.DB.Driver = "mariadb";
  cfg.Paths.Backups = dir.file("backups");
  {
    db::DB& db = scratch.db;
    db.exec(kLedger);
    UpdateTestSource src;
    src.scripts = {{"a", "", "CREATE TABLE a (id INT);"}};
    LogCapture logs;
    offeneAktualisierungenEinspielen(db, cfg, src);
    EXPECT_TRUE(db.tableExists("a"));
    ASSERT_GE(logs.lines.size(), 2u);
    EXPECT_EQ(logs.lines[1],
              "[SCHEMA] MariaDB: Die Skripte sind wiederholbar; eine aktuelle Datensicherung wird dennoch empfohlen.");
    EXPECT_FALSE(fs::exists(dir.path() / "backups"));
  }
}

// The guards of the updates unreadable, the database server's disk being
// full (its temporary tables): with auto_migrate off the start says why and
// goes on, instead of naming every update open; an update truly open is
// still named.
TEST(StartupMariaDB, UnlesbareWaechterSindNichtOffen) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_waechter");
  db::DB& db = scratch.db;
  db.exec(kLedger);
  db.exec("CREATE TABLE da (id INT)");
  db.exec("CREATE FUNCTION kh_platz() RETURNS INT DETERMINISTIC RETURN 1");
  config::Config cfg;
  cfg.DB.Driver = "mariadb";
  cfg.DB.AutoMigrate = false;
  UpdateTestSource src;
  src.scripts = {{"da", "", "-- guard: SELECT kh_platz()\nCREATE TABLE da (id INT);"}};
  EXPECT_NO_THROW(offeneAktualisierungenEinspielen(db, cfg, src));
  // The server's own answer to a full disk.
  db.exec("DROP FUNCTION kh_platz");
  db.exec("CREATE FUNCTION kh_platz() RETURNS INT DETERMINISTIC BEGIN SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = "
          "1021, MESSAGE_TEXT = 'Disk full (/tmp/#sql-temptable-1.MAI); waiting for someone to free some space...'; "
          "RETURN 0; END");
  {
    LogCapture logs;
    EXPECT_NO_THROW(offeneAktualisierungenEinspielen(db, cfg, src));
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_TRUE(startsWith(logs.lines[0], "[WARNUNG] Stand von 1 Schema-Aktualisierung(en) nicht prüfbar, der "
                                          "Speicherplatz des Datenbankservers ist voll (beim nächsten Start "
                                          "erneut): da: "))
        << logs.lines[0];
    EXPECT_NE(logs.lines[0].find("Speicherplatz des Servers ist voll"), std::string::npos) << logs.lines[0];
  }
  src.scripts.push_back({"neu", "", "CREATE TABLE neu (id INT);"});
  try {
    offeneAktualisierungenEinspielen(db, cfg, src);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "1 offene Schema-Aktualisierung(en): neu - ")) << e.what();
  }
  EXPECT_FALSE(db.tableExists("neu"));
}

}  // namespace
}  // namespace kh::schema

namespace kh::schema {
namespace {

// Triggers of the install script that a database lost (a dump loaded without
// them) are named and put back, the other ones left alone; with none
// missing nothing happens.
void triggerKommenZurueck(db::DB& db) {
  {
    db::Session s = db.conn();
    for (const auto& stmt : SplitStatements(InstallSQL(db.dialect())))
      if (!isCommentOnly(stmt)) s.exec(stmt);
  }
  ASSERT_TRUE(FehlendeTrigger(db).empty());
  const auto anzahl = [&] {
    return db.queryRow(db.isSQLite() ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
                                     : "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = "
                                       "DATABASE()")
        .get<int64_t>(0);
  };
  const int64_t alle = anzahl();
  ASSERT_GT(alle, 2);
  db.exec("DROP TRIGGER `trg_tasks_dateien_aufraeumen`");
  db.exec("DROP TRIGGER `kh_festschreibung_documents_upd`");
  EXPECT_EQ(FehlendeTrigger(db),
            (std::vector<std::string>{"kh_festschreibung_documents_upd", "trg_tasks_dateien_aufraeumen"}));
  LogCapture logs;
  EXPECT_EQ(FehlendeTriggerWiederherstellen(db),
            (std::vector<std::string>{"kh_festschreibung_documents_upd", "trg_tasks_dateien_aufraeumen"}));
  EXPECT_EQ(anzahl(), alle);
  EXPECT_TRUE(FehlendeTrigger(db).empty());
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.back(),
            "[SCHEMA] 2 fehlende(r) Trigger angelegt: kh_festschreibung_documents_upd, trg_tasks_dateien_aufraeumen");
  EXPECT_TRUE(FehlendeTriggerWiederherstellen(db).empty());
}

TEST(FehlendeTrigger, SQLite) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("k.db"));
  triggerKommenZurueck(db);
}

TEST(FehlendeTrigger, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_trigger");
  triggerKommenZurueck(scratch.db);
}

}  // namespace
}  // namespace kh::schema
