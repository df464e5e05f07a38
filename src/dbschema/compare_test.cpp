/*
 * Checks the comparison of two structures, the one-line form of a difference and the column
 * lookup, all in memory without a database. The case table starts from two equal structures, lets
 * each case change one or both, and compares the full list of differences including its order.
 * Column helpers go through the same classify and quotedValues functions as production code, so
 * the cases also depend on how a declared type is classified.
 */
#include <gtest/gtest.h>

#include <functional>

#include "dbschema/dbschema.h"
#include "dbschema/diff_ausgabe_test.h"
#include "dbschema/normalize.h"

namespace kh::dbschema {

namespace {

// Derives the class and its sizes from the declared type, so a case states only the type text. The
// value list is filled for enumerations alone and stays absent otherwise.
Column col(const std::string& name, const std::string& type) {
  Column c;
  c.Name = name;
  c.RawType = type;
  classify(type, c);
  if (c.Class == "enum") c.Enum = quotedValues(type);
  return c;
}

// Takes the column by value, so the original stays as it was. Text defaults are passed with their
// SQL quotes, as in 'abc'.
Column withDefault(Column c, const std::string& d) {
  c.HasDflt = true;
  c.Default = d;
  return c;
}

Table table(const std::string& name, std::vector<Column> cols) {
  Table t;
  t.Name = name;
  t.Columns = std::move(cols);
  return t;
}

// A small structure with one of everything.
Schema base() {
  // Table t refers to u through its foreign key, and the name column carries both the index and
  // that key. Cases address columns by position: 0 is id, 1 is name, 2 is amount.
  Table t = table("t", {col("id", "int(11)"), col("name", "varchar(100)"), col("amount", "decimal(14,2)")});
  t.Columns[0].PK = t.Columns[0].NotNull = true;
  t.Indexes.push_back(Index{"ix_name", false, false, {"name"}});
  t.FKs.push_back(ForeignKey{{"name"}, "u", {"id"}, "RESTRICT", "RESTRICT"});
  t.Triggers = {"trg_t"};
  t.Checks = {"amount >= 0"};
  Schema s;
  s["t"] = t;
  s["u"] = table("u", {col("id", "int(11)")});
  return s;
}

struct Case {
  const char* what;
  // Receives both sides, a as the reference and b as the live database, and may alter either one.
  std::function<void(Schema& a, Schema& b)> change;
  // The complete expected list in output order; an empty one means the change must not count as a
  // difference.
  std::vector<Diff> want;
};

TEST(Compare, Cases) {
  const std::string N = "Neuinstallation", D = "Datenbank";
  const Case cases[] = {
      {"identical", [](Schema&, Schema&) {}, {}},
      {"table only live",
       [](Schema&, Schema& b) { b["extra"] = table("extra", {col("x", "int")}); },
       {{"extra", "", "table", "fehlt in Neuinstallation"}}},
      {"table only reference", [](Schema&, Schema& b) { b.erase("u"); }, {{"u", "", "table", "fehlt in Datenbank"}}},
      {"table names differ in case",
       [](Schema&, Schema& b) {
         // Table names are compared exactly, unlike column names. The rename therefore shows as
         // two entries, first the table missing in b, then the one missing in a.
         b["U"] = b["u"];
         b.erase("u");
       },
       {{"u", "", "table", "fehlt in Datenbank"}, {"U", "", "table", "fehlt in Neuinstallation"}}},
      {"column names differ in case", [](Schema&, Schema& b) { b["t"].Columns[1].Name = "NAME"; }, {}},
      {"varchar length",
       [](Schema&, Schema& b) { b["t"].Columns[1] = col("name", "varchar(120)"); },
       {{"t", "name", "length", "Neuinstallation: varchar(100)  <>  Datenbank: varchar(120)"}}},
      {"decimal scale",
       [](Schema&, Schema& b) { b["t"].Columns[2] = col("amount", "decimal(14,4)"); },
       {{"t", "amount", "length", "Neuinstallation: decimal(14,2)  <>  Datenbank: decimal(14,4)"}}},
      {"int display width", [](Schema& a, Schema& b) {
         // The display width reaches neither the class nor the compared sizes, so these two
         // columns are equal.
         a["u"].Columns[0] = col("id", "int(10)");
         b["u"].Columns[0] = col("id", "int(11)");
       }, {}},
      {"bool against int",
       [](Schema& a, Schema& b) {
         // tinyint(1) belongs to another class than int(11), which makes this a "type" difference
         // although both are integers to the server.
         a["u"].Columns[0] = col("id", "tinyint(1)");
         b["u"].Columns[0] = col("id", "int(11)");
       },
       {{"u", "id", "type", "Neuinstallation: tinyint(1)  <>  Datenbank: int(11)"}}},
      {"enum order differs",
       [](Schema& a, Schema& b) {
         // The sorted value lists are equal here, so only the declared text tells the two apart
         // and no "enum" entry appears.
         a["u"].Columns.push_back(col("s", "enum('a','b')"));
         b["u"].Columns.push_back(col("s", "enum('b','a')"));
       },
       {{"u", "s", "type", "Neuinstallation: enum('a','b')  <>  Datenbank: enum('b','a')"}}},
      {"enum values differ",
       [](Schema& a, Schema& b) {
         // Different values change both the list and the declared text, which gives two entries
         // for one column, "enum" sorted before "type".
         a["u"].Columns.push_back(col("s", "enum('a','b')"));
         b["u"].Columns.push_back(col("s", "enum('a','c')"));
       },
       {{"u", "s", "enum", "Neuinstallation: [a b]  <>  Datenbank: [a c]"},
        {"u", "s", "type", "Neuinstallation: enum('a','b')  <>  Datenbank: enum('a','c')"}}},
      {"enum against plain column",
       [](Schema& a, Schema& b) {
         // The list is set by hand on a text column. Both sides keep the same class and declared
         // type, so only the "enum" entry can appear, and the absent list prints as [].
         Column c = col("s", "text");
         c.Enum = std::vector<std::string>{"x"};
         a["u"].Columns.push_back(c);
         b["u"].Columns.push_back(col("s", "text"));
       },
       {{"u", "s", "enum", "Neuinstallation: [x]  <>  Datenbank: []"}}},
      {"null differs", [](Schema&, Schema& b) { b["t"].Columns[1].NotNull = true; },
       {{"t", "name", "null", "Neuinstallation: NULL  <>  Datenbank: NOT NULL"}}},
      {"null differs on pk both sides", [](Schema&, Schema& b) { b["t"].Columns[0].NotNull = false; }, {}},
      {"default 0 against none",
       [](Schema&, Schema& b) { b["t"].Columns[2] = withDefault(b["t"].Columns[2], "0"); },
       {{"t", "amount", "default", "Neuinstallation: (kein)  <>  Datenbank: 0"}}},
      {"default 5 and +5", [](Schema& a, Schema& b) {
         // The texts differ, but both are numbers of value 5.
         a["t"].Columns[2] = withDefault(a["t"].Columns[2], "5");
         b["t"].Columns[2] = withDefault(b["t"].Columns[2], "+5");
       }, {}},
      {"default case differs",
       [](Schema& a, Schema& b) {
         // Quoted text is no number, so the comparison stays exact and case counts.
         a["t"].Columns[1] = withDefault(a["t"].Columns[1], "'abc'");
         b["t"].Columns[1] = withDefault(b["t"].Columns[1], "'ABC'");
       },
       {{"t", "name", "default", "Neuinstallation: 'abc'  <>  Datenbank: 'ABC'"}}},
      {"index renamed", [](Schema&, Schema& b) { b["t"].Indexes[0].Name = "other"; }, {}},
      {"index column case and duplicate", [](Schema&, Schema& b) {
         // The key lowers column names, so NAME still yields INDEX(name).
         b["t"].Indexes[0].Columns = {"NAME"};
         // A second index on the same column yields the same key and is dropped as a duplicate,
         // even though it has another name and is marked fulltext.
         b["t"].Indexes.push_back(Index{"dup", false, true, {"name"}});
       }, {}},
      {"unique against plain index",
       [](Schema&, Schema& b) { b["t"].Indexes[0].Unique = true; },
       {{"t", "", "index", "INDEX(name) fehlt in Datenbank"},
        {"t", "", "index", "UNIQUE(name) fehlt in Neuinstallation"}}},
      {"fk on delete differs",
       [](Schema&, Schema& b) { b["t"].FKs[0].OnDelete = "CASCADE"; },
       {{"t", "", "fk", "(name)->u(id) DEL RESTRICT UPD RESTRICT fehlt in Datenbank"},
        {"t", "", "fk", "(name)->u(id) DEL CASCADE UPD RESTRICT fehlt in Neuinstallation"}}},
      {"trigger and check",
       [](Schema&, Schema& b) {
         // Checks sort before triggers by kind. Within each kind the entry for the object that
         // only the reference has comes first, and a check names the side that holds it, a trigger
         // the side that lacks it.
         b["t"].Triggers = {"trg_other"};
         b["t"].Checks = {"amount > 0"};
       },
       {{"t", "", "check", "amount >= 0 nur in Neuinstallation"},
        {"t", "", "check", "amount > 0 nur in Datenbank"},
        {"t", "", "trigger", "trg_t fehlt in Datenbank"},
        {"t", "", "trigger", "trg_other fehlt in Neuinstallation"}}},
      {"missing column and index: table-wide first",
       [](Schema&, Schema& b) {
         // The foreign key on name stays in b although its column is gone, so no "fk" entry is
         // expected. The index entry has no column and therefore sorts ahead of both column
         // entries.
         b["t"].Columns.erase(b["t"].Columns.begin() + 1);
         b["t"].Columns.push_back(col("x", "int"));
         b["t"].Indexes.clear();
       },
       {{"t", "", "index", "INDEX(name) fehlt in Datenbank"},
        {"t", "name", "column", "fehlt in Datenbank"},
        {"t", "x", "column", "fehlt in Neuinstallation"}}},
      {"sorted by column, then kind",
       [](Schema&, Schema& b) {
         // One column with three differences at once, expected as default, null, type. amount
         // comes before name although the table holds them the other way round, because entries
         // are sorted by column name.
         b["t"].Columns[1] = withDefault(col("name", "text"), "'x'");
         b["t"].Columns[1].NotNull = true;
         b["t"].Columns[2] = col("amount", "float");
       },
       {{"t", "amount", "type", "Neuinstallation: decimal(14,2)  <>  Datenbank: float"},
        {"t", "name", "default", "Neuinstallation: (kein)  <>  Datenbank: 'x'"},
        {"t", "name", "null", "Neuinstallation: NULL  <>  Datenbank: NOT NULL"},
        {"t", "name", "type", "Neuinstallation: varchar(100)  <>  Datenbank: text"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Fresh copies for each case, so changes do not carry over into the next one.
    Schema a = base(), b = base();
    tc.change(a, b);
    EXPECT_EQ(Compare(a, b, N, D), tc.want);
  }
}

TEST(Compare, EmptySideNames) {
  // b stays without tables, so each of a's two tables gives one entry and no columns are compared.
  Schema a = base(), b;
  auto d = Compare(a, b, "", "");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].Detail, "fehlt in B");
  // With the sides swapped the second loop of Compare finds the tables, and the message names the
  // other default.
  d = Compare(b, a, "", "");
  EXPECT_EQ(d[0].Detail, "fehlt in A");
}

TEST(Diff, String) {
  Diff d{"t", "c", "null", "Neuinstallation: NULL  <>  Datenbank: NOT NULL"};
  // The kind fills 8 characters plus a separator, so null is followed by five spaces. The location
  // t.c has 3 characters and gets 52 more to reach 55, then its own separator.
  EXPECT_EQ(d.String(), "null     " + std::string("t.c") + std::string(52, ' ') + " " + d.Detail);
  Diff whole{"tabelle", "", "table", "fehlt in Datenbank"};
  // Without a column the location is the table name alone, with no dot: 7 characters and 48
  // spaces.
  EXPECT_EQ(whole.String(), "table    tabelle" + std::string(48, ' ') + " fehlt in Datenbank");
  // Longer values are not cut.
  std::string longName(60, 'x');
  // 60 characters exceed the width of 55, so no padding is added and only the separator stands
  // before the detail.
  Diff wide{longName, "", "default", "d"};
  EXPECT_EQ(wide.String(), "default  " + longName + " d");
}

TEST(TableCol, IgnoresCase) {
  // Both names match when case is ignored, so the result shows that the first column in table
  // order wins, even over an exact match further on.
  Table t = table("t", {col("Name", "text"), col("name", "int")});
  ASSERT_NE(t.Col("NAME"), nullptr);
  EXPECT_EQ(t.Col("NAME")->RawType, "text");
  EXPECT_EQ(t.Col("missing"), nullptr);
}

}  // namespace
}  // namespace kh::dbschema
