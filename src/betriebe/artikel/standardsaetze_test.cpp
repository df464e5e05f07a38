/*
 * Runs the replacing and reading of the rate and travel cost lists against real databases. The two
 * check functions take only a handle, and each is called once with a fresh SQLite database and
 * once with a fresh MariaDB one, so both engines must give the same results. The lists are stored
 * through the repository and read back through it; direct SQL is used only to add a group and to
 * drop tables.
 */
#include "betriebe/artikel/standardsaetze.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

void ersetzenUndLesen(const db::DB& db) {
  int64_t b = testbasis::neuerBetrieb(db, "B");
  BetriebDefaultPriceRepository repo(db);
  // The blanks around the name, the sort order 9 and the blank note are there to be changed: the
  // checks below expect a trimmed name, order 0 and no note.
  BetriebHourlyRate meister{0, 0, " Meisterstunde ", 75, true, 9, "", std::nullopt, std::string("  ")};
  BetriebHourlyRate leer{0, 0, "  ", 60, false, 0, "", {}, {}};
  BetriebHourlyRate geselle{0, 0, "Gesellenstunde", 0, false, 0, "", {}, {}};
  // Second entry marked as default. Only the first one, meister, may keep the mark, so this row
  // must come back without it.
  BetriebHourlyRate fahrt{0, 0, "Fahrzeit", 50, true, 0, "2026-01-01", std::string(" "), {}};
  repo.ReplaceHourlyRates(b, {meister, leer, geselle, fahrt});
  auto l = repo.HourlyRates(b);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Name, "Meisterstunde");
  EXPECT_TRUE(l[0].IsDefault);
  EXPECT_EQ(l[0].SortOrder, 0);
  EXPECT_EQ(l[0].ValidFrom, "");
  EXPECT_FALSE(l[0].Note);
  // The order is the position in the list passed in, counting dropped entries: leer at 1 and
  // geselle at 2 are gone, yet fahrt keeps 3.
  EXPECT_EQ(l[1].SortOrder, 3);
  EXPECT_FALSE(l[1].IsDefault);
  EXPECT_EQ(l[1].ValidFrom, "2026-01-01");
  EXPECT_FALSE(l[1].ValidTo);
  // A date that is not year-month-day is refused on both engines; the old list stays.
  for (const char* falsch : {"01.02.2026", "2026-02-30", "2026-1-1"}) {
    BetriebHourlyRate x{0, 0, "Neu", 80, false, 0, falsch, {}, {}};
    try {
      repo.ReplaceHourlyRates(b, {x});
      // Reached only when nothing was thrown; it records the failure and lets the remaining dates
      // run.
      ADD_FAILURE() << falsch;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("Stundensatz „Neu“ konnte nicht gespeichert werden: ")) << falsch;
    }
    EXPECT_EQ(repo.HourlyRates(b).size(), 2u);
  }
  // The entry with cost 0 is not kept, so one of the two remains.
  repo.ReplaceTravelCosts(b, {{0, 0, 0, "", {}, {}}, {0, 0, 25, "2026-03-01", {}, std::string("Zone 1")}});
  auto t = repo.TravelCosts(b);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Note, "Zone 1");
  EXPECT_THROW(repo.ReplaceTravelCosts(b, {{0, 0, 5, "", std::string("morgen"), {}}}), Error);
  EXPECT_EQ(repo.TravelCosts(b).size(), 1u);
  repo.ReplaceHourlyRates(b, {});
  EXPECT_TRUE(repo.HourlyRates(b).empty());

  int64_t g = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('G')").lastInsertId;
  repo.ReplaceGroupHourlyRates(g, {meister});
  EXPECT_EQ(repo.GroupHourlyRates(g).at(0).BetriebID, g);
}

TEST(Standardsaetze, ErsetzenUndLesenSQLite) {
  testbasis::Frisch f;
  ersetzenUndLesen(f.db);
}

TEST(Standardsaetze, ErsetzenUndLesenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  ersetzenUndLesen(m.db);
}

// Lists and replacements of a table that is missing name it and the
// migration; the program never creates it itself.
void fehlendeTabellen(const db::DB& db) {
  BetriebDefaultPriceRepository repo(db);
  struct Fall {
    const char* tabelle;
    std::function<void()> aufruf;
  } faelle[] = {
      {"betrieb_hourly_rates", [&] { repo.HourlyRates(1); }},
      {"betrieb_travel_costs", [&] { repo.TravelCosts(1); }},
      {"customer_group_hourly_rates", [&] { repo.ReplaceGroupHourlyRates(1, {}); }},
      {"customer_group_travel_costs", [&] { repo.GroupTravelCosts(1); }},
  };
  for (const auto& f : faelle) {
    // The table goes just before its own call, so the message must name this table and not one
    // dropped in an earlier round.
    db.exec(std::string("DROP TABLE `") + f.tabelle + "`");
    try {
      f.aufruf();
      ADD_FAILURE() << f.tabelle;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(std::string("die Tabelle \"") + f.tabelle +
                                                  "\" fehlt in der Datenbank. Bitte einmalig die Migration"))
          << f.tabelle;
    }
  }
}

TEST(Standardsaetze, FehlendeTabelleSQLite) {
  testbasis::Frisch f;
  fehlendeTabellen(f.db);
}

TEST(Standardsaetze, FehlendeTabelleMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  fehlendeTabellen(m.db);
}

}  // namespace
}  // namespace kh::betriebe
