/*
 * Builds the same small structure once in SQLite and once in MariaDB, reads both back with
 * Introspect and checks the resulting schemas. Two statement lists declare the structure, and one
 * shared function checks what both readings must have in common. The tests for each dialect then
 * check their own index names, raw types and checks. The MariaDB test finally compares the two
 * readings and accepts exactly the listed differences. Further tests cover a table name that needs
 * quoting and an unknown dialect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "common/strings.h"
#include "db/db.h"
#include "dbschema/dbschema.h"
#include "dbschema/diff_ausgabe_test.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::dbschema {

namespace {

using Strings = std::vector<std::string>;

// The same structure in both dialects: INTEGER PRIMARY KEY, a UNIQUE
// column, a foreign key without column list (SQLite), CHECK constraints with
// an IN list, defaults in the forms each catalogue reports.
const char* kSQLiteDDL[] = {
    R"(CREATE TABLE kunden (
  id INTEGER PRIMARY KEY,
  nummer VARCHAR(20) NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  rabatt DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  aktiv TINYINT(1) NOT NULL DEFAULT (1),
  notiz TEXT DEFAULT NULL,
  check_status VARCHAR(20),
  `status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN ('new','paid','cancelled')),
  erstellt DATETIME NOT NULL DEFAULT (datetime('now','localtime')),
  CHECK (rabatt >= 0) -- CHECK (ignored) in a comment
))",
    "CREATE INDEX idx_kunden_name ON kunden(name, nummer)",
    "CREATE TABLE paare (x INTEGER NOT NULL, y VARCHAR(10) NOT NULL, PRIMARY KEY (x, y))",
    R"(CREATE TABLE belege (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kunde_id INTEGER NOT NULL REFERENCES kunden ON DELETE CASCADE,
  betrag DECIMAL(14,2) NOT NULL DEFAULT '19.00',
  art VARCHAR(10) CHECK (art in ('a','b')),
  FOREIGN KEY (kunde_id, art) REFERENCES paare(x, y) ON UPDATE NO ACTION
))",
    "CREATE TRIGGER trg_belege_ai AFTER INSERT ON belege BEGIN SELECT 1; END",
};

// Differs from the SQLite list on purpose in a few places: status is an ENUM instead of a checked
// TEXT, name has a FULLTEXT key, and the reference to kunden names its column. A change to the
// shared columns has to be made in both lists, or expectCommonColumns fails for one dialect.
const char* kMariaDBDDL[] = {
    R"(CREATE TABLE kunden (
  id INT(11) NOT NULL AUTO_INCREMENT PRIMARY KEY,
  nummer VARCHAR(20) NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  rabatt DECIMAL(5,2) NOT NULL DEFAULT 0.00,
  aktiv TINYINT(1) NOT NULL DEFAULT 1,
  notiz TEXT DEFAULT NULL,
  check_status VARCHAR(20),
  `status` ENUM('new','paid','cancelled') NOT NULL DEFAULT 'new',
  erstellt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CHECK (rabatt >= 0),
  FULLTEXT KEY ft_name (name)
) ENGINE=InnoDB)",
    "CREATE INDEX idx_kunden_name ON kunden(name(50), nummer)",
    "CREATE TABLE paare (x INT(11) NOT NULL, y VARCHAR(10) NOT NULL, PRIMARY KEY (x, y)) ENGINE=InnoDB",
    R"(CREATE TABLE belege (
  id INT(11) NOT NULL AUTO_INCREMENT PRIMARY KEY,
  kunde_id INT(11) NOT NULL,
  betrag DECIMAL(14,2) NOT NULL DEFAULT '19.00',
  art VARCHAR(10) CHECK (art in ('a','b')),
  CONSTRAINT fk_belege_kunde FOREIGN KEY (kunde_id) REFERENCES kunden(id) ON DELETE CASCADE,
  CONSTRAINT fk_belege_paar FOREIGN KEY (kunde_id, art) REFERENCES paare(x, y) ON UPDATE NO ACTION
) ENGINE=InnoDB)",
    "CREATE TRIGGER trg_belege_ai AFTER INSERT ON belege FOR EACH ROW SET @kh_x = 1",
};

// Throws for an unknown table (through at) or column, so a missing one ends the test with a
// message instead of a null access. The reference points into s, which must outlive it.
const Column& colOf(const Schema& s, const std::string& table, const std::string& col) {
  const Column* c = s.at(table).Col(col);
  if (!c) throw std::runtime_error("no column " + table + "." + col);
  return *c;
}

// Returns the first match, which is enough here because belege has one key per referenced table.
// The pointer stays valid as long as t.FKs is unchanged.
const ForeignKey* fkTo(const Table& t, const std::string& ref) {
  for (const ForeignKey& fk : t.FKs)
    if (fk.RefTable == ref) return &fk;
  return nullptr;
}

// What both dialects must agree on: classes, sizes, defaults, nullability.
void expectCommonColumns(const Schema& s) {
  struct Want {
    const char *table, *col, *cls;
    int64_t length, prec, scale;
    bool notNull, hasDflt;
    const char* dflt;
    bool pk;
  };
  // The expected defaults are the normalized ones: 0.00 becomes 0, '19.00' becomes 19, (1) becomes
  // 1, and both datetime('now','localtime') and CURRENT_TIMESTAMP become CURRENT_TIMESTAMP.
  // kunden.status is absent because its class differs between the dialects; it is checked
  // separately below.
  const Want wants[] = {
      {"kunden", "id", "int", 0, 0, 0, true, false, "", true},
      {"kunden", "nummer", "varchar", 20, 0, 0, true, false, "", false},
      {"kunden", "name", "text", 0, 0, 0, true, true, "''", false},
      {"kunden", "rabatt", "decimal", 0, 5, 2, true, true, "0", false},
      {"kunden", "aktiv", "bool", 0, 0, 0, true, true, "1", false},
      {"kunden", "notiz", "text", 0, 0, 0, false, false, "", false},
      {"kunden", "check_status", "varchar", 20, 0, 0, false, false, "", false},
      {"kunden", "erstellt", "datetime", 0, 0, 0, true, true, "CURRENT_TIMESTAMP", false},
      {"belege", "betrag", "decimal", 0, 14, 2, true, true, "19", false},
      {"paare", "x", "int", 0, 0, 0, true, false, "", true},
      {"paare", "y", "varchar", 10, 0, 0, true, false, "", true},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(w.table) + "." + w.col);
    const Column& c = colOf(s, w.table, w.col);
    EXPECT_EQ(c.Class, w.cls);
    EXPECT_EQ(c.Length, w.length);
    EXPECT_EQ(c.Prec, w.prec);
    EXPECT_EQ(c.Scale, w.scale);
    EXPECT_EQ(c.NotNull, w.notNull);
    EXPECT_EQ(c.HasDflt, w.hasDflt);
    EXPECT_EQ(c.Default, w.dflt);
    EXPECT_EQ(c.PK, w.pk);
  }
  const Column& status = colOf(s, "kunden", "status");
  ASSERT_TRUE(status.Enum);
  // The values are sorted, not in declared order, so SQLite's check and MariaDB's ENUM give the
  // same list.
  EXPECT_EQ(*status.Enum, (Strings{"cancelled", "new", "paid"}));
  EXPECT_EQ(status.Default, "'new'");
  EXPECT_FALSE(colOf(s, "belege", "art").Enum) << "lower-case in gives no value list";
  EXPECT_EQ(s.at("belege").Triggers, Strings{"trg_belege_ai"});
  EXPECT_TRUE(s.at("paare").Indexes.empty()) << "the primary key is no index";

  const ForeignKey* paar = fkTo(s.at("belege"), "paare");
  ASSERT_NE(paar, nullptr);
  EXPECT_EQ(paar->Columns, (Strings{"kunde_id", "art"}));
  EXPECT_EQ(paar->RefColumns, (Strings{"x", "y"}));
  // The key to paare declares no delete action and ON UPDATE NO ACTION; both are expected as
  // RESTRICT, so the spelling of the declaration makes no difference.
  EXPECT_EQ(paar->OnDelete, "RESTRICT");
  EXPECT_EQ(paar->OnUpdate, "RESTRICT");
  const ForeignKey* kunde = fkTo(s.at("belege"), "kunden");
  ASSERT_NE(kunde, nullptr);
  EXPECT_EQ(kunde->Columns, Strings{"kunde_id"});
  EXPECT_EQ(kunde->OnDelete, "CASCADE");
  EXPECT_EQ(kunde->OnUpdate, "RESTRICT");
}

// The returned Schema holds its own data, so the database can be closed before it is used. The
// MariaDB test calls this too, to get its counterpart.
Schema introspectSQLite(const testutil::TempDir& dir) {
  db::DB d = db::OpenSQLiteScratch(dir.file("s.db"));
  for (const char* stmt : kSQLiteDDL) d.exec(stmt);
  Schema s = Introspect(d, "sqlite");
  d.close();
  return s;
}

TEST(IntrospectSQLite, ReadsStructure) {
  testutil::TempDir dir;
  Schema s = introspectSQLite(dir);

  // sqlite_sequence (from AUTOINCREMENT) is internal and not listed.
  std::vector<std::string> names;
  for (const auto& [n, t] : s) names.push_back(n);
  EXPECT_EQ(names, (Strings{"belege", "kunden", "paare"}));
  expectCommonColumns(s);

  const Table& k = s.at("kunden");
  EXPECT_EQ(k.Name, "kunden");
  // Nine columns show that the CHECK at table level was not taken for one, and that check_status,
  // whose name begins like the keyword, was not lost.
  ASSERT_EQ(k.Columns.size(), 9u);
  EXPECT_EQ(k.Columns[0].Name, "id");
  EXPECT_EQ(k.Columns[0].RawType, "INTEGER");
  EXPECT_EQ(k.Columns[8].Name, "erstellt");
  // The IN check fills only Enum; class and raw type remain those of the declared TEXT.
  EXPECT_EQ(colOf(s, "kunden", "status").Class, "text");
  EXPECT_EQ(colOf(s, "kunden", "status").RawType, "TEXT");

  // The UNIQUE column shows up under the catalogue's own index name; the
  // INTEGER PRIMARY KEY has no index.
  ASSERT_EQ(k.Indexes.size(), 2u);
  const Index* uniq = nullptr;
  const Index* plain = nullptr;
  // With exactly two indexes, both pointers can be set only if one index is unique and the other
  // is not.
  for (const Index& ix : k.Indexes) (ix.Unique ? uniq : plain) = &ix;
  ASSERT_TRUE(uniq && plain);
  EXPECT_EQ(uniq->Name, "sqlite_autoindex_kunden_1");
  EXPECT_EQ(uniq->Columns, Strings{"nummer"});
  EXPECT_EQ(plain->Name, "idx_kunden_name");
  EXPECT_EQ(plain->Columns, (Strings{"name", "nummer"}));
  EXPECT_FALSE(plain->Fulltext);

  // The sorted order puts rabatt first although the check on status is declared earlier. The
  // backticks around status are gone, and the CHECK inside the SQL comment must not appear.
  EXPECT_EQ(k.Checks, (Strings{"rabatt >= 0", "status IN ('new','paid','cancelled')"}));
  EXPECT_EQ(s.at("belege").Checks, Strings{"art in ('a','b')"});
  EXPECT_TRUE(k.Triggers.empty());

  // A reference without column list names no referenced column.
  const ForeignKey* kunde = fkTo(s.at("belege"), "kunden");
  ASSERT_NE(kunde, nullptr);
  EXPECT_EQ(kunde->RefColumns, Strings{""});
  // Both keys start with kunde_id. The catalogue delivers three rows, one for the first key and
  // two for the second, which must be grouped into two keys.
  EXPECT_EQ(s.at("belege").FKs.size(), 2u);

  // The model survives its JSON form.
  EXPECT_EQ(FromJSON(ToJSON(s)), s);
}

TEST(IntrospectSQLite, OddTableName) {
  testutil::TempDir dir;
  db::DB d = db::OpenSQLiteScratch(dir.file("s.db"));
  d.exec("CREATE TABLE `we``ird` (a INTEGER NOT NULL UNIQUE)");
  Schema s = Introspect(d, "sqlite");
  ASSERT_EQ(s.count("we`ird"), 1u);
  EXPECT_EQ(s.at("we`ird").Columns.at(0).Name, "a");
  EXPECT_EQ(s.at("we`ird").Indexes.size(), 1u);
}

TEST(Introspect, UnknownDialect) {
  testutil::TempDir dir;
  db::DB d = db::OpenSQLiteScratch(dir.file("s.db"));
  try {
    // The handle is a valid SQLite database, so the error can come only from the dialect argument.
    Introspect(d, "postgres");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unbekannter Dialekt \"postgres\"");
  }
}

TEST(IntrospectMariaDB, ReadsStructureLikeSQLite) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_dbschema");
  for (const char* stmt : kMariaDBDDL) m.db.exec(stmt);
  Schema s = Introspect(m.db, "mariadb");

  std::vector<std::string> names;
  for (const auto& [n, t] : s) names.push_back(n);
  EXPECT_EQ(names, (Strings{"belege", "kunden", "paare"}));
  expectCommonColumns(s);

  const Column& status = colOf(s, "kunden", "status");
  EXPECT_EQ(status.Class, "enum");
  EXPECT_EQ(status.RawType, "enum('new','paid','cancelled')") << "declared order kept";
  EXPECT_EQ(colOf(s, "kunden", "id").RawType, "int(11)");

  const Table& k = s.at("kunden");
  // The three are ft_name, idx_kunden_name and nummer; MariaDB names the index of a UNIQUE column
  // after the column, where SQLite generates a name.
  ASSERT_EQ(k.Indexes.size(), 3u);  // PRIMARY is not listed
  for (const Index& ix : k.Indexes) {
    SCOPED_TRACE(ix.Name);
    if (ix.Name == "ft_name") {
      EXPECT_TRUE(ix.Fulltext);
      EXPECT_EQ(ix.Columns, Strings{"name"});
    } else if (ix.Name == "nummer") {
      EXPECT_TRUE(ix.Unique);
      EXPECT_FALSE(ix.Fulltext);
    } else {
      EXPECT_EQ(ix.Name, "idx_kunden_name");
      // The index is declared on name(50), but the reading keeps just the column name, without the
      // prefix length.
      EXPECT_EQ(ix.Columns, (Strings{"name", "nummer"}));
      EXPECT_FALSE(ix.Unique);
    }
  }
  // One check instead of SQLite's two, because the values of status are part of its ENUM type
  // here.
  EXPECT_EQ(k.Checks, Strings{"rabatt >= 0"});
  EXPECT_EQ(fkTo(s.at("belege"), "kunden")->RefColumns, Strings{"id"});
  EXPECT_EQ(FromJSON(ToJSON(s)), s);

  // Against the SQLite reading of the same structure, only what really
  // differs between the two declarations remains.
  testutil::TempDir dir;
  Schema lite = introspectSQLite(dir);
  // The order of the entries counts, as whole vectors are compared. Absent from the list are
  // INTEGER against int(11) and the differing names of the unique index on nummer, so neither may
  // be reported. One extra index on belege suffices for both keys, because (kunde_id,art) begins
  // with kunde_id.
  std::vector<Diff> want = {
      {"belege", "", "fk", "(kunde_id)->kunden() DEL CASCADE UPD RESTRICT fehlt in MariaDB"},
      {"belege", "", "fk", "(kunde_id)->kunden(id) DEL CASCADE UPD RESTRICT fehlt in SQLite"},
      // InnoDB creates an index for a foreign key that no index covers.
      {"belege", "", "index", "INDEX(kunde_id,art) fehlt in SQLite"},
      {"kunden", "", "check", "status IN ('new','paid','cancelled') nur in SQLite"},
      {"kunden", "", "index", "INDEX(name) fehlt in SQLite"},
      {"kunden", "status", "type", "SQLite: TEXT  <>  MariaDB: enum('new','paid','cancelled')"},
  };
  EXPECT_EQ(Compare(lite, s, "SQLite", "MariaDB"), want);
}

}  // namespace
}  // namespace kh::dbschema
