/*
 * Pins down the canonical forms with tables of input and expected text, one test for each
 * normalising function except squeeze, which is exercised through extractChecks. The expected
 * strings are what schema comparison rests on, so a changed entry means that structures formerly
 * equal may differ. Loops print the input on failure, because the assertion alone would not tell
 * which row broke.
 */
#include "dbschema/normalize.h"

#include <gtest/gtest.h>

#include "db/db.h"

namespace kh::dbschema {
namespace {

// The expected values follow the order of the initialisers below: class, length, precision, scale,
// unsigned.
struct ClassCase {
  const char* declared;
  const char* cls;
  int64_t length, prec, scale;
  bool unsignedFlag;
};

TEST(Classify, Table) {
  // Covers letter case, inner blanks, missing sizes and blank input. "year(4)" and "bigint(20)"
  // expect Length 0, because the number there is not a length for classify.
  const ClassCase cases[] = {
      {"int(10) unsigned", "int", 0, 0, 0, true},
      {"INTEGER", "int", 0, 0, 0, false},
      {"bigint(20)", "int", 0, 0, 0, false},
      {"year(4)", "int", 0, 0, 0, false},
      {"tinyint(1)", "bool", 0, 0, 0, false},
      {"tinyint(4)", "int", 0, 0, 0, false},
      {"TINYINT", "int", 0, 0, 0, false},
      {"BOOLEAN", "bool", 0, 0, 0, false},
      {"DECIMAL(14,2)", "decimal", 0, 14, 2, false},
      {"decimal( 10 , 4 ) unsigned", "decimal", 0, 10, 4, true},
      {"NUMERIC(5)", "decimal", 0, 5, 0, false},
      {"double precision", "float", 0, 0, 0, false},
      {"REAL", "float", 0, 0, 0, false},
      {"CHAR(2)", "varchar", 2, 0, 0, false},
      {"VARCHAR(100)", "varchar", 100, 0, 0, false},
      {"varbinary(16)", "varchar", 16, 0, 0, false},
      {"nchar(10)", "nchar", 0, 0, 0, false},
      {"json", "text", 0, 0, 0, false},
      {"longtext", "text", 0, 0, 0, false},
      {"", "text", 0, 0, 0, false},
      {"   ", "text", 0, 0, 0, false},
      {"mediumblob", "blob", 0, 0, 0, false},
      {"DATE", "date", 0, 0, 0, false},
      {"timestamp", "datetime", 0, 0, 0, false},
      {"DATETIME", "datetime", 0, 0, 0, false},
      {"time", "time", 0, 0, 0, false},
      {"enum('b','a','c')", "enum", 0, 0, 0, false},
      {"set('x','y')", "enum", 0, 0, 0, false},
      {"  Geometry  ", "geometry", 0, 0, 0, false},
  };
  for (const auto& tc : cases) {
    Column c;
    c.Length = c.Prec = c.Scale = 99;  // stale values must be cleared
    classify(tc.declared, c);
    // Five checks share one row, so the trace adds the declared type to each failure.
    SCOPED_TRACE(tc.declared);
    EXPECT_EQ(c.Class, tc.cls);
    EXPECT_EQ(c.Length, tc.length);
    EXPECT_EQ(c.Prec, tc.prec);
    EXPECT_EQ(c.Scale, tc.scale);
    EXPECT_EQ(c.Unsigned, tc.unsignedFlag);
  }
}

TEST(NormDefault, Table) {
  // The rows follow the order of steps in normDefault: parentheses go first, then keywords and
  // clock functions are matched, then quoted text, then bare numbers. "(date('now'))" therefore
  // needs its outer parentheses removed before it can be recognised. "uuid()" fits no step and
  // comes back unchanged, and so does the lone quote, which is too short to be a string.
  const std::pair<const char*, const char*> cases[] = {
      {"(0)", "0"},
      {"((  0 ))", "0"},
      {"'19.00'", "19"},
      {"'abc'", "'abc'"},
      {"\"x\"", "'x'"},
      {"'it''s'", "'it's'"},
      {"''", "''"},
      {"current_timestamp()", "CURRENT_TIMESTAMP"},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"current_timestamp(0)", "CURRENT_TIMESTAMP"},
      {"now()", "CURRENT_TIMESTAMP"},
      {"(datetime('now','localtime'))", "CURRENT_TIMESTAMP"},
      {"(datetime(\"now\"))", "CURRENT_TIMESTAMP"},
      {"curdate()", "CURRENT_DATE"},
      {"(date('now'))", "CURRENT_DATE"},
      {"-0.50", "-0.5"},
      {"+5", "+5"},
      {"100", "100"},
      {"8.120", "8.12"},
      {"0.0", "0"},
      {"NULL", "NULL"},
      {"null", "NULL"},
      {"TRUE", "1"},
      {"false", "0"},
      {"'1.50'", "1.5"},
      {"uuid()", "uuid()"},
      {"'", "'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normDefault(in), want) << in;
}

TEST(NormNumber, Table) {
  // "-0.0" keeps its sign, because "-0" remains after stripping and only a bare "-" is turned into
  // "0". The forms without a leading digit can be tested only here: isNumber refuses them, so
  // normDefault does not pass them on.
  const std::pair<const char*, const char*> cases[] = {
      {"19.00", "19"}, {"8.120", "8.12"}, {"0.0", "0"}, {"100", "100"},
      {"-0.0", "-0"},  {".0", "0"},       {"-.0", "0"}, {"10.5", "10.5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normNumber(in), want) << in;
}

TEST(NormAction, Table) {
  // The first three rows fall together as RESTRICT; the others are just trimmed and upper-cased.
  const std::pair<const char*, const char*> cases[] = {
      {"", "RESTRICT"},       {"NO ACTION", "RESTRICT"}, {" restrict ", "RESTRICT"},
      {"cascade", "CASCADE"}, {"SET NULL", "SET NULL"},  {"set default", "SET DEFAULT"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normAction(in), want) << in;
}

TEST(ExtractChecks, Table) {
  // want lists the checks in sorted order, not in the order of the statement.
  struct Case {
    const char* sql;
    std::vector<std::string> want;
  };
  // "x>0" and "x > 0" stay different results: white space is collapsed, but none is added around
  // operators. In the row with the missing parenthesis the first check is complete and is still
  // returned, while the second, which never gets back to depth 0, is dropped.
  const Case cases[] = {
      {"CREATE TABLE t (`status` TEXT NOT NULL DEFAULT 'new' CHECK (`status` IN "
       "('new','checked','booked','paid','rejected','cancelled')))",
       {"status IN ('new','checked','booked','paid','rejected','cancelled')"}},
      {"CREATE TABLE t (check_status VARCHAR(20))", {}},
      {"CREATE TABLE t (x INT CHECK(x>0))", {"x>0"}},
      {"CREATE TABLE t (x INT check ( x > 0 ))", {"x > 0"}},
      // Sorted, with white space collapsed and double quotes removed.
      {"CREATE TABLE t (b INT CHECK (b\n   <  5), \"a\" INT CHECK (\"a\" >= 0))", {"a >= 0", "b < 5"}},
      // Parentheses inside strings do not count; nested ones do.
      {"CREATE TABLE t (s TEXT CHECK (s <> ')' AND (length(s) > 1)))", {"s <> ')' AND (length(s) > 1)"}},
      // A comment is cut, unless its dashes stand inside a string.
      {"CREATE TABLE t (\n x INT, -- no CHECK (x > 1) here\n y INT CHECK (y <> '--')\n)", {"y <> '--'"}},
      // Unbalanced parentheses end the extraction.
      {"CREATE TABLE t (x INT CHECK (x > 0), y INT CHECK (y > (1)", {"x > 0"}},
      {"CREATE TABLE t (x INT) -- CHECK", {}},
      {"CONSTRAINT chk CHECK (a IN ('x'))", {"a IN ('x')"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(extractChecks(tc.sql), tc.want) << tc.sql;
}

TEST(QuotedValues, Table) {
  EXPECT_EQ(quotedValues("enum('b','a','c')"), (std::vector<std::string>{"a", "b", "c"}));
  // Commas and blanks inside quotes belong to the value, and '' on its own is an empty value,
  // which sorts first.
  EXPECT_EQ(quotedValues("'it''s','x, y',''"), (std::vector<std::string>{"", "it's", "x, y"}));
  EXPECT_TRUE(quotedValues("no quotes").empty());
}

TEST(MatchInList, OnlyUpperCaseInOverWholeText) {
  auto m = matchInList("status IN ('a','b')");
  // Ends the test before m is dereferenced if nothing matched.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, "status");
  EXPECT_EQ(m->second, "'a','b'");
  // The three refusals are a lower-case "in", text that does not end with the closing parenthesis,
  // and a function call in place of a column name.
  EXPECT_FALSE(matchInList("status in ('a','b')"));
  EXPECT_FALSE(matchInList("status IN ('a') AND x > 0"));
  EXPECT_FALSE(matchInList("length(s) IN (1,2)"));
}

TEST(IsNumber, Table) {
  for (const char* yes : {"0", "-1", "+5", "19.00"}) EXPECT_TRUE(isNumber(yes)) << yes;
  // A point needs digits on both sides, and exponents, quotes and blanks are refused; normDefault
  // therefore trims and unquotes before it asks.
  for (const char* no : {"", "1.", ".5", "1e3", "abc", "'5'", " 5"}) EXPECT_FALSE(isNumber(no)) << no;
}

TEST(AsString, Kinds) {
  // A default-made Value is NULL and gives empty text, the same as an empty string would.
  EXPECT_EQ(asString(db::Value()), "");
  EXPECT_EQ(asString(db::Value(int64_t(-42))), "-42");
  EXPECT_EQ(asString(db::Value("pk")), "pk");
  EXPECT_EQ(asString(db::Value(db::Blob{'u'})), "u");
}

}  // namespace
}  // namespace kh::dbschema
