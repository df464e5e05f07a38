/*
 * Checks the schema update runner from the outside, first its text operations and then its runs.
 * Splitter, guards, steps, rewriting and report are fed fixed strings and compared with exact
 * results. The Runner fixture then gives its tests a scratch database per dialect with a ledger, a
 * `marker` table that guards query and a `log` table that shows which statements ran. Tests put
 * scripts into `src`, call MigrationStatus or Migrate, and read the result, the ledger and the log
 * back. The last tests take the shipped install script and updates instead of invented ones.
 */
#include "schema/migrate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/strings.h"
#include "schema/archive.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::schema {
namespace {

using namespace std::chrono_literals;

// --- SplitStatements ------------------------------------------------------------

struct SplitCase {
  // Printed when a case fails, since the loop runs through all cases in one test.
  const char* name;
  std::string text;
  std::vector<std::string> want;
};

// The server lets go of the schema archive after its start: from then on
// it lives only while a use holds it, and a later use unpacks it again whole.
// In a child process, so that the other tests keep the archive held.
TEST(Archiv, LebtNachDemLoslassenNurImGebrauch) {
  auto kind = [] {
    // The checks run in the child process, where a failed gtest assertion would not reach the
    // parent. So a failure is told by the exit code 1, with the reason on stderr. _Exit leaves at
    // once, without destructors or exit handlers.
    auto muss = [](bool ok, const char* was) {
      if (!ok) {
        std::fprintf(stderr, "falsch: %s\n", was);
        std::_Exit(1);
      }
    };
    std::shared_ptr<const kompakt::FS> vorher = archiv();
    muss(archiv() == vorher, "held by the process before");
    archivLoslassen();
    std::shared_ptr<const kompakt::FS> imGebrauch = archiv();
    // After the release the process no longer holds the archive, but `vorher` still does, so a new
    // use must get that same object and not a second copy.
    muss(imGebrauch == vorher, "a use that still holds it shares it");
    // A weak pointer watches the archive without keeping it alive. Both shared pointers have to be
    // reset before expired() can tell whether anyone else still holds it.
    std::weak_ptr<const kompakt::FS> beobachtet = vorher;
    vorher.reset();
    imGebrauch.reset();
    muss(beobachtet.expired(), "nobody holds it at rest");
    muss(!InstallSQL(db::kSQLite).empty(), "install script");
    muss(!referenzStruktur().empty(), "reference structure");
    muss(!Migrations{}.Scripts(db::kSQLite).empty(), "update scripts");
    muss(beobachtet.expired(), "a use unpacks it for its time only");
    std::_Exit(0);
  };
  // The empty pattern matches whatever the child wrote to stderr, so the exit code alone decides.
  EXPECT_EXIT(kind(), ::testing::ExitedWithCode(0), "");
}

TEST(SplitStatements, Cases) {
  // The trigger holds two END words, one for the CASE and one for the block. A splitter that took
  // the first END for the end of the block would cut at the semicolon after NEW.rowid.
  const std::string trigger =
      "CREATE TRIGGER t AFTER UPDATE ON x BEGIN UPDATE x SET a = CASE WHEN b THEN 1 ELSE 2 END WHERE rowid = "
      "NEW.rowid; END;";
  // The expected pieces keep their closing semicolon, and a last piece without one stays without.
  // Pieces of semicolons and blanks alone vanish, while a trailing comment stays as a piece of its
  // own, so callers test for it with isCommentOnly. DELIMITER lines and the delimiter they set are
  // dropped: the trigger ends in "END", not "END//". Each invalid byte in the sample becomes one
  // U+FFFD.
  const std::vector<SplitCase> cases = {
      {"two statements", "SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"semicolons alone", ";;", {}},
      {"blank and semicolons", "  ;\n ; \n", {}},
      {"semicolon in literal", "INSERT INTO t VALUES ('a;b');", {"INSERT INTO t VALUES ('a;b');"}},
      {"doubled quote", "INSERT INTO t VALUES ('it''s'); SELECT 2;", {"INSERT INTO t VALUES ('it''s');", "SELECT 2;"}},
      {"backslash is no escape", "SELECT 'a\\'; SELECT 2;", {"SELECT 'a\\';", "SELECT 2;"}},
      {"back-quoted name", "SELECT `a;b` FROM t; SELECT 2", {"SELECT `a;b` FROM t;", "SELECT 2"}},
      {"double-quoted text", "SELECT \"a;'b\"; SELECT 2", {"SELECT \"a;'b\";", "SELECT 2"}},
      {"line comment", "-- a; b\nSELECT 1;", {"-- a; b\nSELECT 1;"}},
      {"line comment at end", "SELECT 1; -- x; y", {"SELECT 1;", "-- x; y"}},
      {"block comment", "/* a; 'b */ SELECT 1; SELECT 2", {"/* a; 'b */ SELECT 1;", "SELECT 2"}},
      {"unclosed block comment", "SELECT 1; /* a; b", {"SELECT 1;", "/* a; b"}},
      {"trigger with CASE", trigger + "\nSELECT 1;", {trigger, "SELECT 1;"}},
      {"nested CASE in trigger",
       "CREATE TRIGGER u AFTER INSERT ON x BEGIN SELECT CASE WHEN 1 THEN CASE WHEN 2 THEN 3 END END; END; SELECT 9;",
       {"CREATE TRIGGER u AFTER INSERT ON x BEGIN SELECT CASE WHEN 1 THEN CASE WHEN 2 THEN 3 END END; END;",
        "SELECT 9;"}},
      {"CASE outside a block", "SELECT CASE WHEN a THEN 1 END; SELECT 2;",
       {"SELECT CASE WHEN a THEN 1 END;", "SELECT 2;"}},
      {"transaction statements",
       "BEGIN;\nCREATE TABLE x (a INT);\nCOMMIT;\nBEGIN TRANSACTION; BEGIN IMMEDIATE;\nbegin\n;",
       {"BEGIN;", "CREATE TABLE x (a INT);", "COMMIT;", "BEGIN TRANSACTION;", "BEGIN IMMEDIATE;", "begin\n;"}},
      {"BEGIN at the end", "SELECT 1; BEGIN", {"SELECT 1;", "BEGIN"}},
      {"begin_date and BEGINNING open no block", "SELECT begin_date FROM t; SELECT BEGINNING; SELECT 3;",
       {"SELECT begin_date FROM t;", "SELECT BEGINNING;", "SELECT 3;"}},
      {"END of a word opens nothing", "UPDATE t SET weekend = 1; SELECT 2;", {"UPDATE t SET weekend = 1;", "SELECT 2;"}},
      {"invalid UTF-8", "SELECT '\xff\xc3'; SELECT 'ä';", {"SELECT '\uFFFD\uFFFD';", "SELECT 'ä';"}},
      {"DELIMITER lines of the MariaDB client",
       "-- c\nDELIMITER //\nCREATE TRIGGER g BEFORE DELETE ON x FOR EACH ROW BEGIN IF OLD.a = 1 THEN SIGNAL SQLSTATE "
       "'45000'; END IF; END//\nSELECT 'a//b'//\nDELIMITER ;\nSELECT 1; SELECT 2;",
       {"-- c\nCREATE TRIGGER g BEFORE DELETE ON x FOR EACH ROW BEGIN IF OLD.a = 1 THEN SIGNAL SQLSTATE '45000'; END "
        "IF; END",
        "SELECT 'a//b'", "SELECT 1;", "SELECT 2;"}},
      {"DELIMITER inside a statement is a name", "SELECT delimiter FROM t; SELECT 2;",
       {"SELECT delimiter FROM t;", "SELECT 2;"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitStatements(c.text), c.want) << c.name;
}

// --- text operations ------------------------------------------------------------------

TEST(Text, ErsterBefehlAndCommentOnly) {
  // Comment lines and blank lines before the command are passed over, and the word comes back in
  // upper case. A statement that begins with a bracket has no command word and gives "".
  EXPECT_EQ(ersterBefehl("-- c\n\n  select 1"), "SELECT");
  EXPECT_EQ(ersterBefehl("PRAGMA foreign_keys = OFF;"), "PRAGMA");
  EXPECT_EQ(ersterBefehl("(SELECT 1)"), "");
  EXPECT_EQ(ersterBefehl("-- only"), "");
  EXPECT_TRUE(isCommentOnly("-- a\n\n  -- b"));
  EXPECT_FALSE(isCommentOnly("-- a\nSELECT 1"));
}

TEST(Text, Kuerzen) {
  EXPECT_EQ(kuerzen("  SELECT   1\n\t FROM t  "), "SELECT 1 FROM t");
  // The limit is inclusive: a statement of exactly 160 bytes is kept whole and gets no ellipsis.
  std::string exact(160, 'a');
  EXPECT_EQ(kuerzen(exact), exact);
  std::string longer = "INSERT   " + std::string(200, 'x');
  // Blanks are collapsed before the length is measured. The three blanks after INSERT become one,
  // which leaves 207 bytes; of these the first 160 stay, that is "INSERT " and 153 times x. The
  // ellipsis comes on top of the limit.
  std::string want = ("INSERT " + std::string(200, 'x')).substr(0, 160) + " \u2026";
  EXPECT_EQ(kuerzen(longer), want);
  // A multi-byte character across the limit is not cut in half.
  std::string umlaut = std::string(159, 'a') + "ä";
  // "ä" takes bytes 160 and 161 in UTF-8, so a cut after 160 bytes would split it. The text
  // therefore ends after the 159 letters before it.
  EXPECT_EQ(kuerzen(umlaut + "b"), std::string(159, 'a') + " \u2026");
}

TEST(Format, Durations) {
  // Rounding comes before the choice of units: 999600us is rounded to 1000ms and so reads "1s",
  // not "1000ms". Trailing zeros of the fraction are dropped (2s and 10ms give "2.01s"), but once
  // hours appear, zero minutes and seconds are written too ("1h0m0s").
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0s"},           {499us, "0s"},     {850ms, "850ms"},        {999600us, "1s"},
      {1500ms, "1.5s"},      {2s, "2s"},        {123456ms, "2m3.456s"},  {61s, "1m1s"},
      {1h, "1h0m0s"},        {1h + 2s + 10ms, "1h0m2.01s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(formatDuration(d), want) << d.count();
}

TEST(Format, Reports) {
  MigrationResult empty;
  EXPECT_EQ(Format(empty), "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\n");

  MigrationResult hints;
  hints.Hinweise = {"x: Wächter nicht prüfbar (y)"};
  // Pending is filled by the status only, and Format does not print it. A result with nothing but
  // hints and pending scripts still gets the line that the database is up to date.
  hints.Pending = {"never shown"};
  EXPECT_EQ(Format(hints), "Hinweis: x: Wächter nicht prüfbar (y)\n"
                           "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\n");

  // One filled list is enough to suppress the "ist aktuell" line. With no applied script and a
  // duration of zero there is no "Dauer" line either.
  MigrationResult only;
  only.Nachgeholt = {"n1"};
  EXPECT_EQ(Format(only), "1 Skripte waren als angewandt verbucht, ihre Struktur fehlte - nachgeholt:\n  ! n1\n");

  // Fixes the order of the sections: hints, scripts run again (!), scripts only recorded (-),
  // scripts applied (+), and the duration last.
  MigrationResult full;
  full.Hinweise = {"h"};
  full.Nachgeholt = {"n1", "n2"};
  full.Adopted = {"a1"};
  full.Applied = {"p1", "p2"};
  full.Duration = 850ms;
  EXPECT_EQ(Format(full),
            "Hinweis: h\n"
            "2 Skripte waren als angewandt verbucht, ihre Struktur fehlte - nachgeholt:\n"
            "  ! n1\n  ! n2\n"
            "1 Skripte waren bereits im Bestand enthalten und wurden nur vermerkt:\n"
            "  - a1\n"
            "2 Skripte wurden angewendet:\n"
            "  + p1\n  + p2\n"
            "Dauer: 850ms\n");
}

// --- steps, guards, structure objects ----------------------------------------------------

TEST(Syntax, StepsAndGuardLines) {
  // The marker word must be in lower case, while the blanks around it are optional. "-- Schritt:
  // b" is therefore no marker and stays in the text of step a, and "--schritt:c  " opens a step
  // whose name is trimmed to "c". Text before the first marker belongs to no step.
  Migration m{"2026-01-01_x", "2026-01-01_x_sqlite.sql",
              "-- header\nINSERT INTO log VALUES ('h');\n"
              "-- schritt: a\nX;\n-- Schritt: b\nY;\n--schritt:c  \nZ;\n"};
  auto steps = Schritte(m);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].Name, "2026-01-01_x#a");
  EXPECT_EQ(steps[0].File, m.File);
  // A step's text begins right after its marker, so the line feed of the marker line is its first
  // character.
  EXPECT_EQ(steps[0].SQL, "\nX;\n-- Schritt: b\nY;\n");
  EXPECT_EQ(steps[1].Name, "2026-01-01_x#c");
  EXPECT_EQ(steps[1].SQL, "\nZ;\n");
  EXPECT_TRUE(Schritte(Migration{"n", "f", "-- Schritt: x\nSELECT 1;"}).empty());

  // Unlike the step marker, the guard word is accepted in any case. The line has to start with the
  // comment sign, so an indented one does not count, and of several guard lines the first wins.
  EXPECT_EQ(guardLine("--guard:SELECT 1"), "SELECT 1");
  EXPECT_EQ(guardLine("x;\n-- GUARD: SELECT 2 \n-- guard: SELECT 3"), "SELECT 2");
  EXPECT_FALSE(guardLine("  -- guard: SELECT 1").has_value());
}

TEST(Syntax, DerivedGuards) {
  struct Case {
    std::string sql;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // An empty second name stands for a guard on the table itself. Tables ending in _neu, _tmp or
  // _old, in any case, are passed over and the search goes on: after `ALTER TABLE t_OLD` the guard
  // comes from `CREATE TABLE u`. A text with no other structure change has no derived guard.
  const std::vector<Case> cases = {
      {"ALTER TABLE x_neu ADD COLUMN y INT", std::nullopt},
      {"ALTER  TABLE `t`\n ADD `c` INT", std::pair{"t", "c"}},
      {"alter table t add column if not exists c2 int", std::pair{"t", "c2"}},
      {"ALTER TABLE t ADD INDEX i (c)", std::pair{"t", "INDEX"}},
      {"-- ALTER TABLE in_comment ADD c INT\nSELECT 1", std::pair{"in_comment", "c"}},
      {"CREATE TABLE t_tmp (id INT); CREATE TABLE IF NOT EXISTS `real` (id INT)", std::pair{"real", ""}},
      {"ALTER TABLE t_OLD ADD c INT; CREATE TABLE u (id INT)", std::pair{"u", ""}},
      {"INSERT INTO t VALUES (1)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = guardFor(c.sql);
    // An assertion rather than an expectation: after it both values are set or both are empty, so
    // `*c.want` below can be read whenever `g` is set.
    ASSERT_EQ(g.has_value(), c.want.has_value()) << c.sql;
    if (g) {
      EXPECT_EQ(std::pair(g->table, g->column), *c.want) << c.sql;
    }
  }
}

TEST(Syntax, StrukturObjekte) {
  // One ALTER may add several columns, and both x and y must be found between the index,
  // constraint and key clauses, which are no columns. The table a_neu counts neither as a table
  // nor through its column z. The CREATE TABLE inside the string literal must not be taken for a
  // statement.
  auto o = strukturObjekte(
      "-- header\nCREATE TABLE IF NOT EXISTS `a` (id INT);\n"
      "-- comment before\nALTER TABLE b ADD COLUMN x INT, ADD `y` INT, ADD INDEX i (x), "
      "ADD CONSTRAINT f FOREIGN KEY (x) REFERENCES a(id), ADD UNIQUE KEY u (y);\n"
      "CREATE TABLE a_neu (id INT);\nALTER TABLE a_neu ADD z INT;\nCREATE INDEX q ON a (id);\n"
      "INSERT INTO log VALUES ('CREATE TABLE nope (x INT)');");
  EXPECT_EQ(o.tables, (std::vector<std::string>{"a"}));
  EXPECT_EQ(o.columns, (std::vector<std::pair<std::string, std::string>>{{"b", "x"}, {"b", "y"}}));
}

TEST(Syntax, Wiederholbar) {
  // The guard line ends in IF NOT EXISTS on purpose of the check: comment lines have to come out
  // unchanged even where they contain words that the rewrite handles in statements. The FOREIGN
  // KEY inside CREATE TABLE z also stays as it is, while the one added by ALTER TABLE gets its IF
  // NOT EXISTS.
  const std::string in =
      "-- schritt: x\n"
      "-- guard: SELECT COUNT(*) FROM t WHERE a IF NOT EXISTS\n"
      "ALTER TABLE `t` ADD COLUMN IF NOT EXISTS `c` INT, ADD KEY `k` (`c`), ADD UNIQUE KEY u (c),\n"
      "  DROP COLUMN d, DROP INDEX i, ADD CONSTRAINT fk FOREIGN KEY (c) REFERENCES x (id);\n"
      "\n"
      "create table n (id INT);\n"
      "create unique index ix on n (id);\n"
      "CREATE INDEX iy ON n (id);\n"
      "DROP TABLE IF EXISTS old;\n"
      "CREATE TABLE z (a INT, FOREIGN KEY (a) REFERENCES n (id));";
  const std::string want =
      "-- schritt: x\n"
      "-- guard: SELECT COUNT(*) FROM t WHERE a IF NOT EXISTS\n"
      "ALTER TABLE `t` ADD COLUMN IF NOT EXISTS `c` INT, ADD INDEX IF NOT EXISTS `k` (`c`), ADD UNIQUE INDEX IF NOT "
      "EXISTS u (c),\n"
      "  DROP COLUMN IF EXISTS d, DROP INDEX IF EXISTS i, ADD CONSTRAINT fk FOREIGN KEY IF NOT EXISTS (c) "
      "REFERENCES x (id);\n"
      "CREATE TABLE IF NOT EXISTS n (id INT);\n"
      "CREATE unique INDEX IF NOT EXISTS ix on n (id);\n"
      "CREATE INDEX IF NOT EXISTS iy ON n (id);\n"
      "DROP TABLE old;\n"
      "CREATE TABLE IF NOT EXISTS z (a INT, FOREIGN KEY (a) REFERENCES n (id));\n";
  EXPECT_EQ(wiederholbar(in), want);
  // Steps and guards live in comment lines. If the rewrite lost or changed one, a second run would
  // no longer know which steps are done, so the rewritten text must still yield the same step and
  // guard.
  auto steps = Schritte(Migration{"v", "f", wiederholbar(in)});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(guardLine(steps[0].SQL), guardLine(in));
  // a trigger body with ";" inside splits after the rewrite as before it
  const std::string trigger =
      "-- guard: SELECT 1\nDELIMITER //\nCREATE TRIGGER IF NOT EXISTS g BEFORE DELETE ON t FOR EACH ROW BEGIN\n"
      "  IF OLD.a = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'nein'; END IF;\nEND//\nDELIMITER ;\n"
      "CREATE TABLE n (id INT);";
  // The trigger already carries IF NOT EXISTS and must come through unchanged. The DELIMITER lines
  // have to survive the rewrite as well, or the body would be split at its inner semicolons and
  // give more than two statements.
  auto vorher = SplitStatements(trigger), nachher = SplitStatements(wiederholbar(trigger));
  ASSERT_EQ(nachher.size(), 2u) << wiederholbar(trigger);
  EXPECT_EQ(nachher[0], vorher[0]);
  EXPECT_EQ(nachher[1], "CREATE TABLE IF NOT EXISTS n (id INT);");
  EXPECT_EQ(guardLine(wiederholbar(trigger)), guardLine(trigger));
}

// --- the runner against real databases ---------------------------------------------------

class TestSource : public MigrationSource {
 public:
  // Handed out as it is for either dialect. Tests may replace or extend the list between two runs
  // on the same database.
  std::vector<Migration> scripts;
  std::vector<Migration> Scripts(const db::Dialect&) const override { return scripts; }
};

// A scratch database of the test's dialect with the ledger, a marker table
// and a log table.
class Runner : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      maria_ = std::make_unique<testutil::MariaScratch>(srv, "kh_migrate");
      db = maria_->db;
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      db = db::OpenSQLiteScratch(dir_->file("t.db"));
    }
    // `version` is the primary key, so a script has at most one row, and a script that is run
    // again must change its row instead of adding a second one. `applied_at` has a default, which
    // lets baseline() leave it out.
    db.exec(
        "CREATE TABLE `schema_migrations` (`version` VARCHAR(60) NOT NULL PRIMARY KEY, `filename` VARCHAR(160) NOT "
        "NULL, `checksum` CHAR(64) NOT NULL, `applied_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
        "`applied_by` VARCHAR(60) DEFAULT NULL)");
    // The key makes a repeated insert of the same marker fail, so a step that runs although it is
    // done does not go unnoticed.
    db.exec("CREATE TABLE marker (k VARCHAR(40) NOT NULL PRIMARY KEY)");
    // Without a key, so that a statement executed twice shows up as two rows.
    db.exec("CREATE TABLE log (x VARCHAR(40) NOT NULL)");
  }
  void TearDown() override {
    // Closed by hand before the scratch places go: `maria_` is reset right after this, and `dir_`
    // is destroyed before `db`, because members are destroyed in reverse order of declaration.
    db.close();
    maria_.reset();
  }

  // Builds the file name from the name and the dialect, for example "2026-01-01_a_sqlite.sql". The
  // tests expect this name in the ledger and at the start of error messages.
  Migration script(const std::string& name, const std::string& sql) {
    return Migration{name, name + "_" + GetParam() + ".sql", sql};
  }
  // Records a script as applied without executing it, which gives the state of a ledger that
  // claims more than the database holds. The value 'baseline' shows later whether a run has
  // rewritten the row.
  void baseline(const Migration& m) {
    db.exec("INSERT INTO schema_migrations (version, filename, checksum, applied_by) VALUES (?, ?, ?, 'baseline')",
            {m.Name, m.File, sha256Hex(m.SQL)});
  }
  // No value means that the script is not in the ledger at all.
  std::optional<std::string> appliedBy(const std::string& version) {
    auto r = db.queryOpt("SELECT applied_by FROM schema_migrations WHERE version = ?", {version});
    if (!r) return std::nullopt;
    return r->get<std::string>(0);
  }
  // Sorted by text and not by time of insertion, so expected lists must be in alphabetical order.
  std::vector<std::string> logRows() {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT x FROM log ORDER BY x")) out.push_back(r.get<std::string>(0));
    return out;
  }

  db::DB db;
  TestSource src;

 private:
  // Only one of the two is set, according to the dialect.
  std::unique_ptr<testutil::TempDir> dir_;
  std::unique_ptr<testutil::MariaScratch> maria_;
};

INSTANTIATE_TEST_SUITE_P(Dialects, Runner, ::testing::Values("sqlite", "mariadb"),
                         [](const auto& info) { return info.param; });

TEST_P(Runner, PendingIsExecutedAndRecorded) {
  src.scripts = {script("2026-01-01_a", "-- adds a table\nCREATE TABLE a (id INT);\nINSERT INTO a VALUES (7);\n"),
                 script("2026-01-02_data", "INSERT INTO log (x) VALUES ('data');")};

  MigrationResult st = MigrationStatus(db, src);
  // The ledger table exists here but is still empty, and `Ledger` asks for a row as well.
  EXPECT_FALSE(st.Ledger);
  EXPECT_EQ(st.Pending, (std::vector<std::string>{"2026-01-01_a", "2026-01-02_data"}));
  EXPECT_TRUE(st.Adopted.empty());
  EXPECT_FALSE(db.tableExists("a"));  // the status changes nothing

  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Applied, (std::vector<std::string>{"2026-01-01_a", "2026-01-02_data"}));
  EXPECT_EQ(db.queryRow("SELECT id FROM a").get<int>(0), 7);
  EXPECT_EQ(logRows(), (std::vector<std::string>{"data"}));
  auto row = db.queryRow("SELECT filename, checksum, applied_by FROM schema_migrations WHERE version = ?",
                         {"2026-01-01_a"});
  EXPECT_EQ(row.get<std::string>(0), "2026-01-01_a_" + GetParam() + ".sql");
  EXPECT_EQ(row.get<std::string>(1), sha256Hex(src.scripts[0].SQL));
  EXPECT_EQ(row.get<std::string>(2), "migrate");

  MigrationResult again = Migrate(db, src);
  EXPECT_TRUE(again.Ledger);
  EXPECT_TRUE(again.Applied.empty() && again.Adopted.empty() && again.Nachgeholt.empty());
  EXPECT_EQ(Format(again), "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\n");
  // The data script has neither a guard nor a structure change, so only its ledger row keeps it
  // from running a second time. A repeat would show as a second "data" row.
  EXPECT_EQ(logRows(), (std::vector<std::string>{"data"}));
}

TEST_P(Runner, PresentStructureIsOnlyRecorded) {
  db.exec("CREATE TABLE b (id INT)");
  src.scripts = {script("2026-01-01_b", "CREATE TABLE b (id INT);\nINSERT INTO b VALUES (1);")};
  EXPECT_EQ(MigrationStatus(db, src).Adopted, (std::vector<std::string>{"2026-01-01_b"}));

  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Adopted, (std::vector<std::string>{"2026-01-01_b"}));
  EXPECT_TRUE(r.Applied.empty());
  EXPECT_EQ(appliedBy("2026-01-01_b"), "uebernommen");
  // Recording replaces the whole script, not just its structure change: the INSERT that follows
  // the CREATE TABLE was not executed either.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM b").get<int>(0), 0);
  EXPECT_NE(Format(r).find("1 Skripte waren bereits im Bestand enthalten und wurden nur vermerkt:\n  - 2026-01-01_b\n"),
            std::string::npos);
}

TEST_P(Runner, RecordedWithMissingColumnIsRunAgain) {
  db.exec("CREATE TABLE a (id INT)");
  Migration m = script("2026-01-03_c", "ALTER TABLE a ADD COLUMN c INT;");
  baseline(m);
  src.scripts = {m};
  MigrationResult st = MigrationStatus(db, src);
  // The ledger row alone does not settle the matter. The guard derived from the ALTER TABLE looks
  // for column c, does not find it, and the script counts as to be run again.
  EXPECT_EQ(st.Nachgeholt, (std::vector<std::string>{"2026-01-03_c"}));
  EXPECT_TRUE(st.Ledger);

  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Nachgeholt, (std::vector<std::string>{"2026-01-03_c"}));
  EXPECT_TRUE(r.Hinweise.empty());
  EXPECT_TRUE(db.columnExists("a", "c"));
  EXPECT_EQ(appliedBy("2026-01-03_c"), "nachgeholt");
  EXPECT_EQ(db.queryRow("SELECT checksum FROM schema_migrations").get<std::string>(0), sha256Hex(m.SQL));
  EXPECT_NE(Format(r).find("ihre Struktur fehlte - nachgeholt:\n  ! 2026-01-03_c\n"), std::string::npos);
  EXPECT_TRUE(MigrationStatus(db, src).Nachgeholt.empty());
}

// In each step the marker row fulfils the guard and the log row proves that the step was executed.
// Because they are separate, a test can insert a marker by hand and then see from the log that the
// step was skipped.
const char* const kTwoSteps =
    "-- Two steps; the header is never executed.\n"
    "INSERT INTO log (x) VALUES ('header');\n"
    "-- schritt: eins\n"
    "-- guard: SELECT COUNT(*) FROM marker WHERE k = 's1'\n"
    "INSERT INTO marker (k) VALUES ('s1');\nINSERT INTO log (x) VALUES ('s1');\n"
    "-- schritt: zwei\n"
    "-- guard: SELECT COUNT(*) FROM marker WHERE k = 's2'\n"
    "INSERT INTO marker (k) VALUES ('s2');\nINSERT INTO log (x) VALUES ('s2');\n";

TEST_P(Runner, SteppedScriptRunsOnlyMissingSteps) {
  // Step eins counts as done through its marker, without a log row. One open step is enough to
  // make the whole script pending, but the run executes only step zwei, so the log holds "s2"
  // alone.
  db.exec("INSERT INTO marker (k) VALUES ('s1')");
  src.scripts = {script("2026-01-04_steps", kTwoSteps)};
  EXPECT_EQ(MigrationStatus(db, src).Pending, (std::vector<std::string>{"2026-01-04_steps"}));

  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Applied, (std::vector<std::string>{"2026-01-04_steps"}));
  EXPECT_EQ(logRows(), (std::vector<std::string>{"s2"}));
  EXPECT_EQ(appliedBy("2026-01-04_steps"), "migrate");
}

TEST_P(Runner, SteppedScriptWithAllStepsPresentIsAdopted) {
  db.exec("INSERT INTO marker (k) VALUES ('s1'), ('s2')");
  src.scripts = {script("2026-01-04_steps", kTwoSteps)};
  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Adopted, (std::vector<std::string>{"2026-01-04_steps"}));
  EXPECT_TRUE(logRows().empty());
}

TEST_P(Runner, StepWithoutGuard) {
  db.exec("CREATE TABLE a (id INT)");
  db.exec("INSERT INTO marker (k) VALUES ('s1')");
  src.scripts = {script("2026-01-05_ohne",
                        "-- schritt: eins\n-- guard: SELECT COUNT(*) FROM marker WHERE k = 's1'\n"
                        "INSERT INTO log (x) VALUES ('s1');\n"
                        "-- schritt: zwei\nALTER TABLE a ADD COLUMN z INT;\n")};
  Migration whole = src.scripts[0];
  try {
    // Checked as a whole, a script with steps needs a guard line in each of them that is reached.
    // Step eins is fulfilled, so the check goes on to step zwei and fails there, naming it as
    // script#step.
    guardSatisfied(db, whole);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "2026-01-05_ohne#zwei: Schritt ohne Wächter (-- guard:)");
  }
  EXPECT_EQ(MigrationStatus(db, src).Pending, (std::vector<std::string>{"2026-01-05_ohne"}));

  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Applied, (std::vector<std::string>{"2026-01-05_ohne"}));
  EXPECT_TRUE(db.columnExists("a", "z"));  // judged by its derived guard
  EXPECT_TRUE(logRows().empty());

  // Once recorded, the guard can never be checked: a hint on every run.
  MigrationResult again = Migrate(db, src);
  ASSERT_EQ(again.Hinweise.size(), 1u);
  EXPECT_EQ(again.Hinweise[0],
            "2026-01-05_ohne: Wächter nicht prüfbar (2026-01-05_ohne#zwei: Schritt ohne Wächter (-- guard:))");
  EXPECT_TRUE(again.Nachgeholt.empty());
  EXPECT_EQ(appliedBy("2026-01-05_ohne"), "migrate");
  // Status and run differ here: a guard that cannot be checked counts as a need, so the status
  // lists the script, whereas Migrate leaves it alone and gives the hint.
  EXPECT_EQ(MigrationStatus(db, src).Nachgeholt, (std::vector<std::string>{"2026-01-05_ohne"}));
}

TEST_P(Runner, GuardQueries) {
  db.exec("INSERT INTO marker (k) VALUES ('yes')");
  auto guarded = [&](const std::string& q) { return guardSatisfied(db, Migration{"g", "g.sql", "-- guard: " + q}); };
  EXPECT_TRUE(guarded("SELECT COUNT(*) FROM marker WHERE k = 'yes'"));
  EXPECT_FALSE(guarded("SELECT COUNT(*) FROM marker WHERE k = 'no'"));
  // Zero is a proper answer and means "not fulfilled". No row, NULL, text that is no number or a
  // failing query are errors instead, as the list below shows.
  EXPECT_FALSE(guarded("SELECT 0"));
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"SELECT 1 FROM marker WHERE k = 'no'", "Wächterabfrage (-- guard:) schlug fehl: SQL: die Abfrage ergab keine Zeile"},
      {"SELECT NULL", "Wächterabfrage (-- guard:) schlug fehl: "},
      {"SELECT 'abc'", "Wächterabfrage (-- guard:) schlug fehl: "},
      {"SELECT * FROM missing_table", "Wächterabfrage (-- guard:) schlug fehl: "},
  };
  for (const auto& [q, prefix] : failing) {
    try {
      guarded(q);
      ADD_FAILURE() << q;
    } catch (const Error& e) {
      EXPECT_TRUE(startsWith(e.what(), prefix)) << q << ": " << e.what();
    }
  }
  // A recorded script whose guard query fails is reported as a hint, and the run goes on.
  Migration bad = script("2026-01-06_bad", "-- guard: SELECT 1 FROM marker WHERE k = 'no'\nSELECT 1;");
  // The script has to be in the ledger for this: the failed check is then only a hint, and the
  // script after it is still applied.
  baseline(bad);
  src.scripts = {bad, script("2026-01-07_next", "INSERT INTO log (x) VALUES ('next');")};
  MigrationResult r = Migrate(db, src);
  ASSERT_EQ(r.Hinweise.size(), 1u);
  EXPECT_EQ(r.Hinweise[0],
            "2026-01-06_bad: Wächter nicht prüfbar (Wächterabfrage (-- guard:) schlug fehl: SQL: die Abfrage "
            "ergab keine Zeile)");
  EXPECT_EQ(r.Applied, (std::vector<std::string>{"2026-01-07_next"}));
}

TEST_P(Runner, FailingStatementRollsBackInTransactionMode) {
  db.exec("INSERT INTO log (x) VALUES ('before')");
  src.scripts = {script("2026-01-08_ok", "INSERT INTO marker (k) VALUES ('ok');"),
                 script("2026-01-09_fail",
                        "INSERT INTO log (x) VALUES ('partial');\nUPDATE log SET x = 'changed';\n"
                        "INSERT INTO   missing_table\n   VALUES (1);\nINSERT INTO log (x) VALUES ('after');")};
  try {
    Migrate(db, src);
    FAIL() << "no error";
  } catch (const MigrationError& e) {
    std::string msg = e.what();
    EXPECT_TRUE(startsWith(msg, "2026-01-09_fail_" + GetParam() + ".sql: ")) << msg;
    // The statement is quoted in its shortened form, so the line break and the extra blanks of the
    // script are gone.
    EXPECT_TRUE(endsWith(msg, "\nAnweisung: INSERT INTO missing_table VALUES (1);")) << msg;
    EXPECT_EQ(e.result().Applied, (std::vector<std::string>{"2026-01-08_ok"}));
    EXPECT_TRUE(errorIs<db::DBError>(e.cause()));
  }
  // Neither the inserted row nor the UPDATE remains. The failing script contains no structure
  // change, which matters on MariaDB: a CREATE or ALTER there commits what came before it and
  // could not be rolled back.
  EXPECT_EQ(logRows(), (std::vector<std::string>{"before"}));
  EXPECT_EQ(appliedBy("2026-01-08_ok"), "migrate");
  EXPECT_FALSE(appliedBy("2026-01-09_fail").has_value());
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM schema_migrations").get<int>(0), 1);
}

TEST_P(Runner, RecordedStepWithMissingTableIsReportedAfterSecondRun) {
  // The step's guard query is fulfilled while the table it creates is gone.
  db.exec("INSERT INTO marker (k) VALUES ('t')");
  Migration m = script("2026-01-10_tab",
                       "-- schritt: tabelle\n-- guard: SELECT COUNT(*) FROM marker WHERE k = 't'\n"
                       "CREATE TABLE made (id INT);\n");
  baseline(m);
  src.scripts = {m};
  // The guard is fulfilled, so the need comes from the second check, which looks for the tables
  // and columns that the script creates and misses `made`.
  EXPECT_EQ(MigrationStatus(db, src).Nachgeholt, (std::vector<std::string>{"2026-01-10_tab"}));
  MigrationResult r = Migrate(db, src);
  EXPECT_EQ(r.Nachgeholt, (std::vector<std::string>{"2026-01-10_tab"}));
  EXPECT_FALSE(db.tableExists("made"));  // the step itself counts as done
  ASSERT_EQ(r.Hinweise.size(), 1u);
  EXPECT_EQ(r.Hinweise[0],
            "2026-01-10_tab: nach dem Nachholen ist der Wächter weiterhin nicht erfüllt – das Skript würde bei jedem "
            "Start erneut eingespielt (bitte dem Hersteller melden)");
  EXPECT_EQ(appliedBy("2026-01-10_tab"), "nachgeholt");
}

TEST_P(Runner, FailedSecondRunNamesTheRepairScripts) {
  // The missing table `gone` causes the second run and the INSERT makes it fail. MariaDB commits a
  // CREATE TABLE at once, so such a failure can leave part of the script behind, which is what the
  // appended text speaks of.
  Migration m = script("2026-01-11_broken", "CREATE TABLE gone (id INT);\nINSERT INTO missing_table VALUES (1);");
  baseline(m);
  src.scripts = {m};
  try {
    Migrate(db, src);
    FAIL() << "no error";
  } catch (const MigrationError& e) {
    EXPECT_TRUE(endsWith(e.what(),
                         "\n(Das Skript war als angewandt verbucht, seine Struktur fehlt aber. Teilweise vorhandene "
                         "Änderungen bitte mit dem Reparaturskript aus dem Ordner „Datenbanken“ abgleichen.)"))
        << e.what();
    EXPECT_TRUE(e.result().Nachgeholt.empty());
  }
  // The ledger row is rewritten only after a successful second run.
  EXPECT_EQ(appliedBy("2026-01-11_broken"), "baseline");
}

TEST_P(Runner, StepThatLeavesItsGuardUnfulfilled) {
  // The step writes to the log but not to `marker`, so its guard still yields 0 afterwards. That
  // is an error and not a hint, and the script stays unrecorded.
  src.scripts = {script("2026-01-12_stuck",
                        "-- schritt: nie\n-- guard: SELECT COUNT(*) FROM marker WHERE k = 'never'\n"
                        "INSERT INTO log (x) VALUES ('ran');\n")};
  try {
    Migrate(db, src);
    FAIL() << "no error";
  } catch (const MigrationError& e) {
    EXPECT_EQ(std::string(e.what()), "Schritt nie: nach dem Ausführen ist sein Wächter nicht erfüllt");
  }
  EXPECT_FALSE(appliedBy("2026-01-12_stuck").has_value());
}

TEST_P(Runner, MissingLedger) {
  db.exec("DROP TABLE schema_migrations");
  src.scripts = {script("2026-01-01_a", "CREATE TABLE a (id INT);")};
  try {
    Migrate(db, src);
    // Must stand before the handler for Error, its base class, which would otherwise catch both
    // and hide the difference.
    FAIL() << "no error";
  } catch (const MigrationError&) {
    FAIL() << "error before the scripts must carry no result";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tabelle schema_migrations fehlt - die Datenbank ist nicht mit einem Installationsschema des "
              "KontorBuchhaus angelegt worden");
  }
  // The status accepts a missing ledger table and treats every script as unrecorded, where Migrate
  // refuses to start.
  MigrationResult st = MigrationStatus(db, src);
  EXPECT_FALSE(st.Ledger);
  EXPECT_EQ(st.Pending, (std::vector<std::string>{"2026-01-01_a"}));
  EXPECT_FALSE(db.tableExists("a"));
}

TEST_P(Runner, DirectModeKeepsTheScriptOnOneConnection) {
  // The script's own transaction and session settings must reach every statement.
  std::string sql = GetParam() == "sqlite"
                        ? "BEGIN;\nINSERT INTO log (x) VALUES ('a');\nINSERT INTO log (x) VALUES ('b');\nCOMMIT;"
                        : "START TRANSACTION;\nSET @v := 'pinned';\nINSERT INTO log (x) SELECT @v;\nCOMMIT;";
  // On MariaDB `@v` belongs to one connection. On another one it would be NULL, which the NOT NULL
  // column of `log` does not take as the text "pinned".
  src.scripts = {script("2026-01-13_direct", sql)};
  if (GetParam() == "mariadb") {
    // Several idle connections in the pool, so that statements that were not
    // pinned would land on different ones.
    db::Session s1 = db.conn(), s2 = db.conn(), s3 = db.conn();
  }
  Migrate(db, src);
  const std::vector<std::string> want =
      GetParam() == "sqlite" ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"pinned"};
  EXPECT_EQ(logRows(), want);

  // A failure inside the script's own transaction leaves nothing of it behind.
  src.scripts.push_back(script("2026-01-14_direct_fail",
                               "BEGIN;\nINSERT INTO log (x) VALUES ('c');\nINSERT INTO missing_table VALUES (1);\n"
                               "COMMIT;"));
  EXPECT_THROW(Migrate(db, src), MigrationError);
  // The first script is recorded and not repeated, so the log keeps just its rows: two on SQLite,
  // one on MariaDB. The row "c" went with the transaction that the script had opened itself.
  EXPECT_EQ(logRows().size(), GetParam() == "sqlite" ? 2u : 1u);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM schema_migrations").get<int>(0), 1);
}

TEST(RunnerSQLite, PragmaChoosesDirectMode) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("t.db"));
  // Without a PRAGMA the script runs in a transaction and a failure undoes it;
  // one PRAGMA makes the whole script run statement by statement.
  Migration tx{"t", "t.sql", "CREATE TABLE d1 (id INT);\nINSERT INTO missing_table VALUES (1);"};
  Migration direct{"d", "d.sql", "PRAGMA foreign_keys = ON;\nCREATE TABLE d2 (id INT);\nINSERT INTO missing_table "
                                 "VALUES (1);"};
  EXPECT_THROW(runMigration(db, tx), Error);
  EXPECT_FALSE(db.tableExists("d1"));
  EXPECT_THROW(runMigration(db, direct), Error);
  EXPECT_TRUE(db.tableExists("d2"));
}

TEST(RunnerSQLite, EmptyScriptCommitsAnEmptyTransaction) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("t.db"));
  // Nothing in this text is a command, yet the transaction opened for it has to be ended.
  EXPECT_NO_THROW(runMigration(db, Migration{"e", "e.sql", "-- nothing\n;\n"}));
  db.exec("CREATE TABLE after_empty (id INT)");  // the connection is free again
  EXPECT_TRUE(db.tableExists("after_empty"));
}

}  // namespace
}  // namespace kh::schema

namespace kh::schema {
namespace {

// A database made from the install script counts every shipped update as
// done: the status shows nothing open and a run changes nothing.
TEST_P(Runner, FreshInstallHasNothingOpen) {
  // The install script brings its own ledger, so the tables of the fixture have to go first.
  for (const char* t : {"schema_migrations", "marker", "log"}) db.exec(std::string("DROP TABLE ") + t);
  {
    // One session for the whole script, so that settings made by one statement hold for the next
    // ones. Pieces made of comments alone are left out, because MariaDB answers an empty query
    // with an error.
    db::Session s = db.conn();
    for (const auto& stmt : SplitStatements(InstallSQL(GetParam())))
      if (!isCommentOnly(stmt)) s.exec(stmt);
  }
  Migrations builtIn;
  MigrationResult st = MigrationStatus(db, builtIn);
  EXPECT_TRUE(st.Pending.empty());
  EXPECT_TRUE(st.Nachgeholt.empty());
  EXPECT_TRUE(st.Adopted.empty());
  const int rows = db.queryRow("SELECT COUNT(*) FROM schema_migrations").get<int>(0);
  // Ties the install script to the updates: each new update script also needs its ledger row
  // there, or this count no longer matches.
  EXPECT_EQ(size_t(rows), builtIn.Scripts(GetParam()).size());
  MigrationResult r = Migrate(db, builtIn);
  EXPECT_EQ(Format(r), "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\n");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM schema_migrations").get<int>(0), rows);
}

// Every start asks the guards of all updates. A catalogue question that
// MariaDB answers by opening every table of every database on the server
// (information_schema.TRIGGERS filtered by TRIGGER_SCHEMA, for one) costs
// as much as the server holds and waits behind DDL in any other database.
TEST(MigrationsMariaDB, GuardsAskOnlyTheirOwnDatabase) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_waechter");
  {
    db::Session s = scratch.db.conn();
    for (const auto& stmt : SplitStatements(InstallSQL(db::kMariaDB)))
      if (!isCommentOnly(stmt)) s.exec(stmt);
  }
  int gefragt = 0;
  for (const auto& m : Migrations().Scripts(db::kMariaDB)) {
    std::vector<Migration> teile = Schritte(m);
    // A script with steps has its guards inside them; one without steps is examined as a single
    // part.
    if (teile.empty()) teile.push_back(m);
    for (const auto& t : teile) {
      const auto q = guardLine(t.SQL);
      // Parts without a guard line rely on a derived guard or have none, so there is no query to
      // explain.
      if (!q) continue;
      ++gefragt;
      // EXPLAIN returns the plan, and for tables of information_schema the Extra column tells how
      // many databases the server has to scan. The column can be NULL, which is read as an empty
      // text.
      for (const auto& r : scratch.db.query("EXPLAIN " + *q)) {
        const std::string extra = r.at("Extra").isNull() ? "" : r.at("Extra").asString();
        EXPECT_EQ(extra.find("Scanned all databases"), std::string::npos) << t.Name << ": " << *q;
      }
    }
  }
  // Without this the test would also pass if no guard line had been found and nothing examined.
  EXPECT_GT(gefragt, 0);
}

}  // namespace
}  // namespace kh::schema
