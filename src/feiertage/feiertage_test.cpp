/*
 * Checks the holiday rules against dates written out by hand. Most cases build a Region through
 * RegionAus, ask Liste for a year and look for a date and name together; the rest cover the Easter
 * formula, the lookups and the date range of Kalender. Rules that begin in a certain year are
 * tested on both sides of that year where possible, so a shifted limit fails. The cases share no
 * state and can run in any order.
 */
#include "feiertage/feiertage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kh::feiertage {
namespace {

using namespace std::chrono;

// The years include the edges of the range: 22 March in 1818 and 2285, 25 April in 2038. In 1818
// both h and l of the formula are 0.
TEST(Ostersonntag, KnownYears) {
  struct Case {
    int y;
    unsigned m, d;
  } cases[] = {{2024, 3, 31}, {2025, 4, 20}, {2026, 4, 5}, {2008, 3, 23}, {2038, 4, 25}, {2285, 3, 22}, {1818, 3, 22}};
  for (const auto& c : cases)
    EXPECT_EQ(Ostersonntag(c.y), sys_days{year{c.y} / month{c.m} / day{c.d}}) << c.y;
}

// Joins date and name into one text, so a failed comparison prints readable lines and the order is
// checked as well.
std::vector<std::string> names(const std::vector<Feiertag>& l) {
  std::vector<std::string> out;
  for (const auto& f : l) out.push_back(f.Datum + " " + f.Name);
  return out;
}

// Compares whole Feiertag values: a right date under another name does not count.
bool has(const std::vector<Feiertag>& l, const std::string& datum, const std::string& name) {
  return std::find(l.begin(), l.end(), Feiertag{datum, name}) != l.end();
}

// Compares the full list, so a surplus day fails as much as a missing one: nine nationwide days
// and three of the state.
TEST(Liste, BayernTwentyTwentyFive) {
  std::vector<std::string> want = {
      "2025-01-01 Neujahr",
      "2025-01-06 Heilige Drei Könige",
      "2025-04-18 Karfreitag",
      "2025-04-21 Ostermontag",
      "2025-05-01 Tag der Arbeit",
      "2025-05-29 Christi Himmelfahrt",
      "2025-06-09 Pfingstmontag",
      "2025-06-19 Fronleichnam",
      "2025-10-03 Tag der Deutschen Einheit",
      "2025-11-01 Allerheiligen",
      "2025-12-25 1. Weihnachtsfeiertag",
      "2025-12-26 2. Weihnachtsfeiertag",
  };
  EXPECT_EQ(names(Liste(2025, RegionAus("BY", ""))), want);
  auto mitMariae = Liste(2025, RegionAus("BY", "mariae_himmelfahrt"));
  // The twelve days above plus the chosen one; the option must not bring in anything else.
  EXPECT_EQ(mitMariae.size(), 13u);
  EXPECT_TRUE(has(mitMariae, "2025-08-15", "Mariä Himmelfahrt"));
  EXPECT_TRUE(has(Liste(2025, RegionAus("BY", "friedensfest")), "2025-08-08", "Augsburger Friedensfest"));
}

TEST(Liste, NationwideOnlyForEmptyOrUnknownState) {
  EXPECT_EQ(Liste(2025, Region{}).size(), 9u);
  // Built directly, because RegionAus would already empty the unknown code. This way Liste itself
  // has to cope with it.
  EXPECT_EQ(Liste(2025, Region{"XX", {}}).size(), 9u);
  // Optional days count only in their states.
  EXPECT_FALSE(has(Liste(2025, RegionAus("NI", "fronleichnam")), "2025-06-19", "Fronleichnam"));
  EXPECT_TRUE(has(Liste(2025, RegionAus("SN", "fronleichnam")), "2025-06-19", "Fronleichnam"));
  EXPECT_FALSE(has(Liste(2025, RegionAus("SN", "")), "2025-06-19", "Fronleichnam"));
}

// The three years put 22 November on different weekdays: a Wednesday in 2023 (0 days back), a
// Saturday in 2025 (3 back) and a Sunday in 2026 (4 back).
TEST(Liste, BussUndBettag) {
  EXPECT_TRUE(has(Liste(2025, RegionAus("SN", "")), "2025-11-19", "Buß- und Bettag"));
  EXPECT_TRUE(has(Liste(2023, RegionAus("SN", "")), "2023-11-22", "Buß- und Bettag"));
  EXPECT_TRUE(has(Liste(2026, RegionAus("SN", "")), "2026-11-18", "Buß- und Bettag"));
}

TEST(Liste, ReformationstagTwentySeventeen) {
  for (const char* land : {"", "HH", "SN", "BY"}) {
    auto l = Liste(2017, RegionAus(land, ""));
    // Counts by date alone, whatever the name, so that the nationwide entry and a state entry side
    // by side would be noticed.
    auto n = std::count_if(l.begin(), l.end(), [](const Feiertag& f) { return f.Datum == "2017-10-31"; });
    EXPECT_EQ(n, 1) << land;
    EXPECT_TRUE(has(l, "2017-10-31", "Reformationstag (500 Jahre Reformation)")) << land;
  }
  // HH has the day from 2018 on, while BB already had it before 2017.
  EXPECT_FALSE(has(Liste(2016, RegionAus("HH", "")), "2016-10-31", "Reformationstag"));
  EXPECT_TRUE(has(Liste(2018, RegionAus("HH", "")), "2018-10-31", "Reformationstag"));
  EXPECT_TRUE(has(Liste(2016, RegionAus("BB", "")), "2016-10-31", "Reformationstag"));
}

TEST(Liste, DaysIntroducedInSomeYears) {
  EXPECT_FALSE(has(Liste(2018, RegionAus("BE", "")), "2018-03-08", "Internationaler Frauentag"));
  EXPECT_TRUE(has(Liste(2019, RegionAus("BE", "")), "2019-03-08", "Internationaler Frauentag"));
  EXPECT_FALSE(has(Liste(2022, RegionAus("MV", "")), "2022-03-08", "Internationaler Frauentag"));
  EXPECT_TRUE(has(Liste(2023, RegionAus("MV", "")), "2023-03-08", "Internationaler Frauentag"));
  EXPECT_TRUE(has(Liste(2020, RegionAus("BE", "")), "2020-05-08", "Tag der Befreiung"));
  // The day was granted for single years, so the year after must be without it.
  EXPECT_FALSE(has(Liste(2021, RegionAus("BE", "")), "2021-05-08", "Tag der Befreiung"));
  EXPECT_TRUE(has(Liste(2019, RegionAus("TH", "")), "2019-09-20", "Weltkindertag"));
  EXPECT_FALSE(has(Liste(2018, RegionAus("TH", "")), "2018-09-20", "Weltkindertag"));
  // BB also lists the two Sundays: Easter on 20 April 2025 and, 49 days later, 8 June.
  auto bb = Liste(2025, RegionAus("BB", ""));
  EXPECT_TRUE(has(bb, "2025-04-20", "Ostersonntag"));
  EXPECT_TRUE(has(bb, "2025-06-08", "Pfingstsonntag"));
  EXPECT_TRUE(has(Liste(2025, RegionAus("SL", "")), "2025-08-15", "Mariä Himmelfahrt"));
}

// In 2008 Easter fell on 23 March, and 39 days later is 1 May. Liste has to keep both holidays.
TEST(Liste, TwoHolidaysOnOneDay) {
  auto l = Liste(2008, Region{});
  EXPECT_TRUE(has(l, "2008-05-01", "Tag der Arbeit"));
  EXPECT_TRUE(has(l, "2008-05-01", "Christi Himmelfahrt"));
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end(), [](auto& a, auto& b) { return a.Datum < b.Datum; }));
  auto k = Kalender("2008-05-01", "2008-05-01", Region{});
  ASSERT_EQ(k.size(), 1u);
  // A map holds one name per date; the test leaves open which of the two it is.
  EXPECT_TRUE(k["2008-05-01"] == "Tag der Arbeit" || k["2008-05-01"] == "Christi Himmelfahrt");
}

TEST(Region, ReadAndWrite) {
  Region r = RegionAus(" by ", "friedensfest, fronleichnam,,");
  EXPECT_EQ(r.Bundesland, "BY");
  EXPECT_TRUE(r.Bekannt());
  EXPECT_EQ(r.Zusaetze, (std::set<std::string>{"friedensfest", "fronleichnam"}));
  // "fronleichnam" stays in the set but is no choice in BY, so the text leaves it out.
  EXPECT_EQ(r.ZusaetzeText(), "friedensfest");
  // Table order, which here is the reverse of the set's alphabetical order.
  EXPECT_EQ(RegionAus("BY", "friedensfest,mariae_himmelfahrt").ZusaetzeText(), "mariae_himmelfahrt,friedensfest");
  Region x = RegionAus("XX", "");
  EXPECT_EQ(x.Bundesland, "");
  EXPECT_FALSE(x.Bekannt());
}

TEST(Laender, Lookup) {
  EXPECT_EQ(Bundeslaender().size(), 16u);
  EXPECT_EQ(LandName("TH"), "Thüringen");
  // The lookup is exact; upper-casing is the work of RegionAus.
  EXPECT_EQ(LandName("th"), "");
  EXPECT_TRUE(GueltigesLand("NW"));
  EXPECT_FALSE(GueltigesLand(""));
  auto by = ZusaetzeFuer("BY");
  ASSERT_EQ(by.size(), 2u);
  EXPECT_EQ(by[0].Key, "mariae_himmelfahrt");
  EXPECT_EQ(by[1].Key, "friedensfest");
  EXPECT_EQ(ZusaetzeFuer("SN").size(), 1u);
  EXPECT_TRUE(ZusaetzeFuer("HH").empty());
}

// The range crosses a year's end, so two yearly lists are joined, and its last day is itself a
// holiday, which shows that the upper bound is included.
TEST(Kalender, Range) {
  auto k = Kalender("2025-12-24", "2026-01-06", RegionAus("BW", ""));
  std::unordered_map<std::string, std::string> want = {
      {"2025-12-25", "1. Weihnachtsfeiertag"},
      {"2025-12-26", "2. Weihnachtsfeiertag"},
      {"2026-01-01", "Neujahr"},
      {"2026-01-06", "Heilige Drei Könige"},
  };
  EXPECT_EQ(k, want);
  EXPECT_TRUE(Kalender("2025-12-24", "2026-1-6", Region{}).empty());
  EXPECT_TRUE(Kalender("x", "2026-01-06", Region{}).empty());
  // Well formed but not a real day, so it is refused like the malformed bounds above.
  EXPECT_TRUE(Kalender("2025-02-30", "2025-12-31", Region{}).empty());
  // Both bounds are valid here; the result is empty because no day lies between them.
  EXPECT_TRUE(Kalender("2026-01-01", "2025-01-01", Region{}).empty());
}

}  // namespace
}  // namespace kh::feiertage
