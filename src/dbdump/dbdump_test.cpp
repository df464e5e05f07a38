/*
 * Runs the dump against a live MariaDB server and checks both its text and what the text turns
 * into. Scratch databases are filled by hand or by an installation, read through the dump's
 * functions, and compared with the server's own answers: the catalogue for columns and keys, table
 * checksums for rows. The round trip pipes the script through the mariadb command line client into
 * a second database. Tests that need the server begin with the macro below; the quoting test runs
 * without one.
 */
#include "dbdump/dbdump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::dbdump {
namespace {

// Empty when no test server is configured, which the macro below turns into a skip or a failure.
std::optional<testutil::MariaDBServer> server() {
  auto s = testutil::mariadbServer();
  return s;
}

// Leaves `srv` behind as a local of the test body. FAIL and GTEST_SKIP return from the function
// they stand in, so this belongs directly in a TEST, not in a helper that returns a value. With CI
// set, a missing server fails the test instead of skipping it, so the suite cannot pass there
// without having run.
#define MARIADB_ODER_SKIP()                                                  \
  auto srv = server();                                                       \
  if (!srv) {                                                                \
    if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";     \
    GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";              \
  }

// Joins the pieces in the order the sink receives them, so a search can match across the border of
// two pieces.
std::string dump(const db::DB& db) {
  std::string out;
  DumpMariaDB(db, [&](std::string_view s) { out.append(s); });
  return out;
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t anzahl(const std::string& text, const std::string& was) {
  size_t n = 0;
  for (size_t p = text.find(was); p != std::string::npos; p = text.find(was, p + 1)) ++n;
  return n;
}

// The columns and the primary key the dump reads from SHOW CREATE TABLE
// are the catalogue's, for every table of an installation and for names
// and types it holds none of (a quoted backquote, an enum of commas, a
// virtual column, a key in another order than the columns).
TEST(DumpMariaDB, SpaltenWieImKatalog) {
  MARIADB_ODER_SKIP();
  testutil::MariaScratch m(*srv, "dump_spalten", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  // The key names `k``1` before `x y` although the table declares them the other way round, so a
  // reader that returned key columns in table order would fail here.
  m.db.exec("CREATE TABLE `a``b` (`x y` INT NOT NULL, `e` ENUM('a,b','c') DEFAULT NULL, `k``1` BIGINT UNSIGNED NOT NULL, "
            "`v` INT GENERATED ALWAYS AS (`x y` + 1) VIRTUAL, `d` DECIMAL(10,2), PRIMARY KEY (`k``1`, `x y`))");
  size_t tabellen = 0;
  for (const auto& r : m.db.query("SHOW FULL TABLES WHERE Table_type = 'BASE TABLE'")) {
    const std::string t = r.get<std::string>(0);
    SCOPED_TRACE(t);
    std::string q = t;
    // Doubles each backquote for use inside a quoted identifier. After the insert the pair
    // occupies p and p + 1, so the search resumes at p + 2; from p + 1 it would find the same
    // backquote again and never end. The name a`b becomes a``b.
    for (size_t p = q.find('`'); p != std::string::npos; p = q.find('`', p + 2)) q.insert(p, "`");
    const auto gelesen = SpaltenAusCreateTable(m.db.queryRow("SHOW CREATE TABLE `" + q + "`").get<std::string>(1));
    std::vector<std::pair<std::string, std::string>> spalten;
    for (const auto& c : m.db.query("SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM information_schema.COLUMNS WHERE "
                                    "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                                    {t}))
      spalten.emplace_back(c.get<std::string>(0), c.get<std::string>(1));
    // Stays empty for a table without a primary key, and the parsed key has to be empty then as
    // well.
    std::vector<std::string> schluessel;
    for (const auto& c : m.db.query("SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                                    "DATABASE() AND TABLE_NAME = ? AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX",
                                    {t}))
      schluessel.push_back(c.get<std::string>(0));
    EXPECT_EQ(gelesen.Spalten, spalten);
    EXPECT_EQ(gelesen.Schluessel, schluessel);
    ++tabellen;
  }
  // Guards against a loop that compared nothing: without it an installation that created no tables
  // would pass.
  EXPECT_GT(tabellen, 100u);
}

TEST(QuoteSQLString, FiveEscapes) {
  // The length 12 is given because the text holds a zero byte, at which the constructor without a
  // length would stop. The double quote comes out unescaped, since the literal is enclosed in
  // single quotes.
  EXPECT_EQ(quoteSQLString(std::string("a'b\\c\nd\re\0f\"", 12)), "'a\\'b\\\\c\\nd\\re\\0f\"'");
}

// Every byte value in a BLOB, a zero DATETIME in a NOT NULL column, a
// TIMESTAMP, DECIMAL with its scale and text with the escapes: the script
// loads with the mariadb client into an empty database and every table's
// checksum equals the source's; triggers (bodies with ";" inside, created
// under their own SQL mode), views and routines come back and work.
TEST(DumpMariaDB, LoadsBackEqual) {
  MARIADB_ODER_SKIP();
  testutil::MariaScratch quelle(*srv, "dump_q", testutil::kUtf8mb4Unicode);
  testutil::MariaScratch ziel(*srv, "dump_z", testutil::kUtf8mb4Unicode);
  // One connection is held for the whole setup, because sql_mode belongs to the session and has to
  // apply to the statements that follow.
  auto s = quelle.db.conn();
  // The empty mode lets the server accept the zero DATETIME inserted below, which the strict modes
  // with NO_ZERO_DATE refuse.
  s.exec("SET SESSION sql_mode = ''");
  s.exec("CREATE TABLE `werte` (`id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, `b` BLOB, `vb` VARBINARY(300), "
         "`dt` DATETIME NOT NULL, `ts` TIMESTAMP NULL DEFAULT NULL, `d` DECIMAL(10,2), `t` TEXT, `f` DOUBLE, "
         "`u` BIGINT UNSIGNED, `n` INT) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci");
  std::string alle;
  for (int i = 0; i < 256; ++i) alle.push_back(char(i));
  db::Blob blob(alle.begin(), alle.end());
  // 18446744073709551615 is the largest BIGINT UNSIGNED and does not fit a signed 64-bit integer,
  // so a dump that read it as one would change the value.
  s.exec("INSERT INTO `werte` (`b`, `vb`, `dt`, `ts`, `d`, `t`, `f`, `u`, `n`) VALUES (?, ?, '0000-00-00 00:00:00', "
         "'2026-03-29 01:30:00', 12.30, ?, 0.1, 18446744073709551615, -5)",
         {blob, blob, std::string("O'Brien \\ x\ny\rz")});
  // Sets an empty VARBINARY beside a NULL BLOB: the two have to stay distinct in the script.
  s.exec("INSERT INTO `werte` (`b`, `vb`, `dt`, `d`, `t`) VALUES (NULL, '', '2026-01-02 03:04:05', NULL, NULL)");
  s.exec("CREATE TABLE `viele` (`k` VARCHAR(10) NOT NULL, `v` INT, PRIMARY KEY (`k`, `v`))");
  // 450 rows at 200 per INSERT give statements of 200, 200 and 50 rows, the three counted below.
  // The first key column takes just seven values, so it does not identify a row by itself.
  for (int i = 0; i < 450; ++i) s.exec("INSERT INTO `viele` VALUES (?, ?)", {"k" + std::to_string(i % 7), i});
  // Texts of every kind are read without a conversion: CHAR without its
  // padding, a latin1 column in the script's utf8mb4.
  s.exec("CREATE TABLE `texte` (`id` INT PRIMARY KEY, `c` CHAR(6), `l` VARCHAR(20) CHARACTER SET latin1, "
         "`m` MEDIUMTEXT, `e` ENUM('ja','nein'))");
  s.exec("INSERT INTO `texte` VALUES (1, 'ab  ', 'Grüße', 'x\\'y', 'nein'), (2, '', '', '', NULL)");
  s.exec("CREATE TABLE `leer` (`id` INT PRIMARY KEY)");
  s.exec("CREATE VIEW `sicht` AS SELECT `id` FROM `werte`");
  // The server stores the session's mode with each trigger and routine. Creating these under a
  // mode other than the tables' shows whether the dump carries it along.
  s.exec("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'");
  s.exec("CREATE TRIGGER `werte_schutz` BEFORE UPDATE ON `werte` FOR EACH ROW BEGIN\n"
         "  IF OLD.`n` = -5 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'festgeschrieben; gesperrt'; END IF;\n"
         "END");
  s.exec("CREATE TRIGGER `leer_zaehlt` AFTER INSERT ON `leer` FOR EACH ROW SET @kh_gezaehlt = NEW.`id`");
  s.exec("CREATE FUNCTION `verdoppelt`(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
  s.exec("SET SESSION sql_mode = ''");

  std::string text = dump(quelle.db);
  EXPECT_EQ(text.find("Tabelle: sicht"), std::string::npos);
  // A DEFINER clause would tie the script to an account that may not exist where it is loaded.
  EXPECT_EQ(text.find("DEFINER="), std::string::npos);
  EXPECT_NE(text.find("-- 2 Trigger, 1 Sicht(en), 1 Routine(n)\n"), std::string::npos);
  // The doubled semicolon is the delimiter in this part of the script, so that single ones inside
  // a trigger body do not end the statement.
  EXPECT_NE(text.find("SET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\nCREATE TRIGGER `werte_schutz`"),
            std::string::npos);
  EXPECT_EQ(anzahl(text, "INSERT INTO `viele`"), 3u);
  EXPECT_NE(text.find("-- 450 Zeile(n)\n"), std::string::npos);
  EXPECT_NE(text.find("-- 0 Zeile(n)\n"), std::string::npos);
  EXPECT_NE(text.find("'0000-00-00 00:00:00'"), std::string::npos);
  EXPECT_NE(text.find("'12.30'"), std::string::npos) << text.substr(text.find("INSERT INTO `werte`") + 1100, 600);
  EXPECT_NE(text.find("'O\\'Brien \\\\ x\\ny\\rz'"), std::string::npos);
  EXPECT_NE(text.find(",0x000102030405"), std::string::npos);
  EXPECT_NE(text.find("(1,'ab','Grüße','x\\'y','nein'),\n(2,'','','',NULL);"), std::string::npos);
  // The closing line also shows that the script was written to its end.
  EXPECT_TRUE(text.ends_with("SET FOREIGN_KEY_CHECKS=1;\n"));

  std::string datei = testutil::prozessOrdner("dbdump").string() + "/d.sql";
  testutil::writeFile(datei, text);
  // Error output joins standard output in the pipe, so the client's message appears in the failed
  // assertion.
  std::string cmd = "mariadb -h " + srv->host + " -P " + std::to_string(srv->port) + " -u " + srv->user +
                    " -p" + srv->password + " " + ziel.name() + " < '" + datei + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The pipe is read to its end before pclose; a client with much to say could otherwise block on
  // a full pipe while the test waits for it to exit.
  std::string aus;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) aus.append(buf, n);
  ASSERT_EQ(::pclose(p), 0) << aus;
  // Column 1 is the checksum; column 0 holds the name with its database and would differ. This has
  // to come before the INSERT into `leer` below, which changes the target.
  for (const char* t : {"werte", "viele", "texte", "leer"}) {
    auto a = quelle.db.queryRow(std::string("CHECKSUM TABLE `") + t + "`").get<std::string>(1);
    auto b = ziel.db.queryRow(std::string("CHECKSUM TABLE `") + t + "`").get<std::string>(1);
    EXPECT_EQ(a, b) << t;
  }
  EXPECT_EQ(ziel.db.queryRow("SELECT COUNT(*) FROM `sicht`").get<int64_t>(0), 2);
  EXPECT_EQ(ziel.db.queryRow("SELECT `verdoppelt`(21)").get<int64_t>(0), 42);
  EXPECT_EQ(ziel.db.queryRow("SELECT SQL_MODE FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE() "
                             "AND TRIGGER_NAME = 'werte_schutz'")
                .get<std::string>(0),
            "STRICT_TRANS_TABLES");
  // The message contains a semicolon, so its full text coming back proves that the trigger body
  // was not cut there.
  EXPECT_NE(testutil::fehlerText([&] { ziel.db.exec("UPDATE `werte` SET `t` = 'neu' WHERE `n` = -5"); })
                .find("festgeschrieben; gesperrt"),
            std::string::npos);
  // User variables live in the session, so the INSERT that fires the trigger and the SELECT that
  // reads its variable must share one connection.
  auto z = ziel.db.conn();
  z.exec("INSERT INTO `leer` VALUES (7)");
  EXPECT_EQ(z.queryRow("SELECT @kh_gezaehlt").get<int64_t>(0), 7);
}

TEST(DumpMariaDB, AFailingSinkIsReported) {
  MARIADB_ODER_SKIP();
  testutil::MariaScratch quelle(*srv, "dump_f", testutil::kUtf8mb4Unicode);
  quelle.db.exec("CREATE TABLE `a` (`id` INT PRIMARY KEY)");
  // The sink throws on its first piece, and the error has to reach the caller with its text
  // unchanged.
  EXPECT_EQ(testutil::fehlerText([&] { DumpMariaDB(quelle.db, [](std::string_view) { throw Error("Platte voll"); }); }),
            "Platte voll");
  // The connection went back with its own time zone.
  EXPECT_NE(quelle.db.queryRow("SELECT @@session.time_zone").get<std::string>(0), "");
}

}  // namespace
}  // namespace kh::dbdump
