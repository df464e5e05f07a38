/*
 * Checks that a Schema survives ToJSON followed by FromJSON, that the written text is fixed down
 * to order and layout, and that the reader accepts null or absent lists but throws Error on values
 * of the wrong type. The round trip runs on sample(); the other tests use small literals, so that
 * a failure there points to the writer or the reader alone.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "dbschema/dbschema.h"

namespace kh::dbschema {
namespace {

Schema sample() {
  // Enum is nullopt here, while note below has a present but empty list; the round trip must keep
  // the two apart.
  Column id{"id", "int(10) unsigned", "int", 0, 0, 0, true, "", false, true, true, std::nullopt};
  Column st{"status", "enum('b','a')", "enum", 0, 0, 0, true, "'a'", true, false, false,
            std::vector<std::string>{"a", "b"}};
  // The double quotes in the name have to be escaped in JSON, and the single quotes in the default
  // must pass unchanged.
  Column note{"note \"q\"", "varchar(20)", "varchar", 20, 0, 0, false, "'it's'", true, false, false,
              std::vector<std::string>{}};
  // The referenced column list holds one empty string and must come back as a list of one, not as
  // an empty list.
  Table t{"zeta", {id, st, note}, {{"ix", true, false, {"status", "id"}}},
          {{{"id"}, "alpha", {""}, "CASCADE", "RESTRICT"}}, {"trg"}, {"id > 0"}};
  Table a{"alpha", {id}, {}, {}, {}, {}};
  return Schema{{"zeta", t}, {"alpha", a}};
}

TEST(JSON, RoundTrip) {
  Schema s = sample();
  EXPECT_EQ(FromJSON(ToJSON(s)), s);
}

TEST(JSON, WrittenForm) {
  Schema s;
  // "b" goes in before "a", yet the expected text starts with "a".
  s["b"] = Table{"b", {}, {}, {}, {}, {}};
  Column c{"x", "CHAR(2)", "varchar", 2, 0, 0, false, "", false, false, false, std::nullopt};
  s["a"] = Table{"a", {c}, {}, {}, {"t1", "t2"}, {}};
  // Tables in name order, fields in model order, null for empty lists.
  EXPECT_EQ(ToJSON(s),
            R"J({
  "a": {
    "Name": "a",
    "Columns": [
      {
        "Name": "x",
        "RawType": "CHAR(2)",
        "Class": "varchar",
        "Length": 2,
        "Prec": 0,
        "Scale": 0,
        "NotNull": false,
        "Default": "",
        "HasDflt": false,
        "PK": false,
        "Unsigned": false,
        "Enum": null
      }
    ],
    "Indexes": null,
    "FKs": null,
    "Triggers": ["t1", "t2"],
    "Checks": null
  },
  "b": {
    "Name": "b",
    "Columns": null,
    "Indexes": null,
    "FKs": null,
    "Triggers": null,
    "Checks": null
  }
}
)J");
  EXPECT_EQ(ToJSON(Schema{}), "{}\n");
}

TEST(JSON, ReadsNullAndEmptyListsAlike) {
  const char* withNull =
      R"({"t":{"Name":"t","Columns":[{"Name":"c","Class":"int","Enum":null}],"Indexes":null,"FKs":null,"Triggers":null,"Checks":null}})";
  const char* withEmpty =
      R"({"t":{"Name":"t","Columns":[{"Name":"c","Class":"int"}],"Indexes":[],"FKs":[],"Triggers":[],"Checks":[]}})";
  Schema a = FromJSON(withNull), b = FromJSON(withEmpty);
  EXPECT_EQ(a, b);
  // ASSERT ends the test here on a wrong size, before the index below would read past the list.
  ASSERT_EQ(a.at("t").Columns.size(), 1u);
  EXPECT_FALSE(a.at("t").Columns[0].Enum.has_value());
  // A present enumeration list stays present, even when empty.
  Schema e = FromJSON(R"({"t":{"Name":"t","Columns":[{"Name":"c","Enum":[]}]}})");
  ASSERT_TRUE(e.at("t").Columns[0].Enum.has_value());
  EXPECT_TRUE(e.at("t").Columns[0].Enum->empty());
}

TEST(JSON, ReadsFullMembers) {
  Schema s = FromJSON(R"J({"t":{"Name":"t","Columns":[{"Name":"p","RawType":"DECIMAL(14,2)","Class":"decimal",
    "Length":0,"Prec":14,"Scale":2,"NotNull":true,"Default":"0","HasDflt":true,"PK":false,"Unsigned":false,
    "Enum":null}],"Indexes":[{"Name":"i","Unique":true,"Fulltext":true,"Columns":["p"]}],
    "FKs":[{"Columns":["p"],"RefTable":"u","RefColumns":["id"],"OnDelete":"SET NULL","OnUpdate":"RESTRICT"}],
    "Triggers":["tr"],"Checks":["p >= 0"]}})J");
  const Table& t = s.at("t");
  const Column& p = t.Columns.at(0);
  EXPECT_EQ(p.Prec, 14);
  EXPECT_EQ(p.Scale, 2);
  EXPECT_TRUE(p.NotNull);
  EXPECT_TRUE(p.HasDflt);
  EXPECT_EQ(p.Default, "0");
  EXPECT_EQ(t.Indexes.at(0), (Index{"i", true, true, {"p"}}));
  EXPECT_EQ(t.FKs.at(0), (ForeignKey{{"p"}, "u", {"id"}, "SET NULL", "RESTRICT"}));
  EXPECT_EQ(t.Triggers, std::vector<std::string>{"tr"});
  EXPECT_EQ(t.Checks, std::vector<std::string>{"p >= 0"});
}

TEST(JSON, Malformed) {
  // The cases are a cut-off object, an array at the top, a number as a table, an object as a list,
  // text as a number, a number in a string list and 1 as a boolean, which is not taken for true.
  for (const char* bad : {"{", "[1]", R"({"t": 5})", R"({"t":{"Columns":{}}})", R"({"t":{"Columns":[{"Length":"x"}]}})",
                          R"({"t":{"Checks":[1]}})", R"({"t":{"Columns":[{"PK":1}]}})"}) {
    EXPECT_THROW(FromJSON(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace kh::dbschema
