/*
 * Runs the VAT rate repository against a scratch SQLite database: the error texts of saving, the
 * defaults of a new row, the choice of a rate by role, business and date, and the list of
 * percentages. Each test builds its own VatFresh, so rows saved in one test never reach another.
 * Some expected values come from rows that are there before a test saves anything, such as 19 and
 * 7 percent.
 */
#include "settings/vat.h"

#include <gtest/gtest.h>

#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::settings;

namespace {

// The repository needs a handle to be constructed, so it starts on an empty one and is replaced
// once the database is open and installed. Members are destroyed in reverse order, so the
// directory, declared first, goes after the handles to the file in it.
struct VatFresh {
  testutil::TempDir dir;
  db::DB db;
  VatRateRepository repo{db::DB()};
  VatFresh() {
    db = db::OpenSQLiteScratch(dir.file("v.db"));
    pruefung::Install(db);
    repo = VatRateRepository(db);
  }
};

VatRate rate(std::string code, double r, std::string key = "other") {
  VatRate v;
  v.Code = code;
  v.Name = "Satz " + code;
  v.Rate = r;
  v.RateKey = key;
  return v;
}

// Turns the outcome into text, with "" for a successful save, so that one table can hold good and
// bad cases.
std::string saveError(const VatRateRepository& repo, int64_t id, const VatRate& v) {
  try {
    repo.Save(id, v);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(VatRate, Validation) {
  VatFresh f;
  // The bad rates lie just outside the range, while 100 itself is accepted. "Standard" is refused
  // because roles are compared with their case. Row A is really stored, and the duplicate check at
  // the end of the test relies on it.
  struct {
    VatRate v;
    std::string err;
  } cases[] = {
      {rate("A", 100), ""},
      {rate("B", -0.01), "der Steuersatz muss zwischen 0 und 100 liegen"},
      {rate("C", 100.01), "der Steuersatz muss zwischen 0 und 100 liegen"},
      {rate("D", 5, "Standard"), "ungültige Rolle"},
      {rate("E", 5, ""), "ungültige Rolle"},
  };
  for (const auto& c : cases) EXPECT_EQ(saveError(f.repo, 0, c.v), c.err) << c.v.Code;
  // The rate of 200 is invalid too, so the expected text shows that the required fields are
  // checked before the range.
  VatRate noName = rate("F", 200);
  noName.Name = "";
  EXPECT_EQ(saveError(f.repo, 0, noName), "Code und Bezeichnung sind Pflichtfelder");
  // A code taken twice is the user's to change: our words, no database's.
  EXPECT_EQ(saveError(f.repo, 0, rate("A", 3)), "Steuersatz konnte nicht angelegt werden (Code bereits vergeben?)");
}

TEST(VatRate, SaveDefaultsAndUpdateKeepsBusiness) {
  VatFresh f;
  VatRate v = rate("X", 10);
  v.BetriebID = 3;
  f.repo.Save(0, v);
  auto row = f.db.queryRow("SELECT `id`, `tax_category`, `country`, `valid_from`, `betrieb_id` FROM `tax_rates` WHERE `code` = 'X'");
  // The helper leaves category, country and start date empty: the first two are stored as "S" and
  // "DE", the empty date as NULL.
  EXPECT_EQ(row.get<std::string>(1), "S");
  EXPECT_EQ(row.get<std::string>(2), "DE");
  EXPECT_FALSE(row.opt<std::string>(3).has_value());
  // An update must not move a row to another business: 9 is passed in, 3 stays, and only the rate
  // changes to 11.
  v.BetriebID = 9;
  v.Rate = 11;
  f.repo.Save(row.get<int64_t>(0), v);
  row = f.db.queryRow("SELECT `betrieb_id`, `rate` FROM `tax_rates` WHERE `code` = 'X'");
  EXPECT_EQ(row.get<int>(0), 3);
  EXPECT_DOUBLE_EQ(row.get<double>(1), 11);
}

TEST(VatRate, ResolveByRoleBusinessAndPeriod) {
  VatFresh f;
  VatRate g = rate("G7", 7, "reduced");
  g.ValidFrom = "2020-01-01";
  f.repo.Save(0, g);
  // Business 5 has a row of its own, which wins over the global 7 percent; business 6 has none and
  // gets the global rate.
  VatRate b = rate("B5", 5, "reduced");
  b.BetriebID = 5;
  f.repo.Save(0, b);
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(5, "reduced", "2024-01-01", 0), 5);
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(6, "reduced", "2024-01-01", 0), 7);
  // Both standard rows are global. The one with a period wins within it, its last day included,
  // and from 2021-01-01 the open-ended 19 applies again.
  VatRate s16 = rate("S16", 16, "standard");
  s16.ValidFrom = "2020-07-01";
  s16.ValidTo = "2020-12-31";
  f.repo.Save(0, s16);
  f.repo.Save(0, rate("S19", 19, "standard"));
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "2020-08-15", 0), 16);
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "2020-12-31", 0), 16);
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "2021-01-01", 0), 19);
  // No matching row: the fallback, else the built-in role table.
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "free", "2021-01-01", 16), 16);
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "free", "2021-01-01", 0), 0);
  // With every standard row gone and 0 as fallback, the 19 can only come from the built-in roles.
  f.db.exec("DELETE FROM `tax_rates` WHERE `rate_key` = 'standard'");
  EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "", 0), 19);
}

// The rate of "today" follows Berlin's day: the reduced rate of 2020 ended
// at midnight there, which was 23:00 UTC.
TEST(VatRate, HeuteIstDerGeschaeftstag) {
  VatFresh f;
  VatRate s16 = rate("S16", 16, "standard");
  s16.ValidFrom = "2020-07-01";
  s16.ValidTo = "2020-12-31";
  f.repo.Save(0, s16);
  {
    // 22:30 UTC is 23:30 in Berlin in winter, still the last day of the 16 percent. The empty date
    // makes ResolveRate use today.
    uhr::FesteZeit zeit("2020-12-31 22:30:00");
    EXPECT_EQ(heute(), "2020-12-31");
    EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "", 0), 16);
  }
  {
    // 23:30 UTC is already 00:30 of the next day in Berlin.
    uhr::FesteZeit zeit("2020-12-31 23:30:00");
    EXPECT_EQ(heute(), "2021-01-01");
    EXPECT_DOUBLE_EQ(f.repo.ResolveRate(1, "standard", "", 0), 19);
  }
}

TEST(VatRate, PercentListAndDeactivation) {
  VatFresh f;
  // Seeded rows: 19, 7 and several 0 rates.
  EXPECT_EQ(f.repo.RatePercentList(""), (std::vector<double>{19, 7}));
  // 19.001 does not show up beside 19 in the list below: rates that close count as one.
  f.repo.Save(0, rate("N19", 19.001));
  f.repo.Save(0, rate("V16", 16));
  f.repo.Save(0, rate("V5", 5.5));
  EXPECT_EQ(f.repo.RatePercentList("2026-01-01"), (std::vector<double>{19, 16, 7, 5.5}));
  int64_t id = f.db.queryRow("SELECT `id` FROM `tax_rates` WHERE `code` = 'V16'").get<int64_t>(0);
  // Deleting only deactivates: the row stays in the table with is_active 0, but 16 leaves the
  // list.
  f.repo.Delete(id);
  EXPECT_EQ(f.db.queryRow("SELECT `is_active` FROM `tax_rates` WHERE `id` = ?", {id}).get<int>(0), 0);
  EXPECT_EQ(f.repo.RatePercentList("2026-01-01"), (std::vector<double>{19, 7, 5.5}));
  // Without a positive rate the list falls back to 19 and 7, and so it does once the database is
  // closed.
  f.db.exec("UPDATE `tax_rates` SET `rate` = 0");
  EXPECT_EQ(f.repo.RatePercentList(""), (std::vector<double>{19, 7}));
  f.db.close();
  EXPECT_EQ(f.repo.RatePercentList(""), (std::vector<double>{19, 7}));
}
