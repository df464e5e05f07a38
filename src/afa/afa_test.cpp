/*
 * Checks Plan against written-out yearly rows, then the month and period views, the method names
 * and the declining rates. expectPlan compares a plan with Want rows by position. Each test calls
 * the functions afresh and shares no state, so their order does not matter.
 */
#include "afa/afa.h"

#include <gtest/gtest.h>

namespace kh::afa {
namespace {

using namespace std::chrono;

// The tests fill this by position, and betrag and buchwert share a type, so swapping them would
// still compile.
struct Want {
  int jahr;
  double betrag;
  int monate;
  double buchwert;
};

void expectPlan(const std::vector<Jahr>& got, const std::vector<Want>& want) {
  // Leaves the helper on a size mismatch so the loop stays within got; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Jahr, want[i].jahr) << i;
    EXPECT_DOUBLE_EQ(got[i].Betrag, want[i].betrag) << want[i].jahr;
    EXPECT_EQ(got[i].Monate, want[i].monate) << want[i].jahr;
    EXPECT_DOUBLE_EQ(got[i].BuchwertDanach, want[i].buchwert) << want[i].jahr;
  }
}

TEST(Plan, LinearFromJuly) {
  auto p = Plan("2024-07-15", 10000, 0, 5, "linear", "");
  // 10000 over 60 months is about 166.67 a month, so July to December makes 1000 and a full year
  // 2000.
  expectPlan(p, {{2024, 1000, 6, 9000},
                 {2025, 2000, 12, 7000},
                 {2026, 2000, 12, 5000},
                 {2027, 2000, 12, 3000},
                 {2028, 2000, 12, 1000},
                 {2029, 1000, 6, 0}});
  EXPECT_EQ(p[0].VonMonat, 7);
  EXPECT_EQ(p[0].VerteilMonate, 6);
  EXPECT_EQ(p[1].VonMonat, 1);
  EXPECT_EQ(p[0].Methode, "linear");
  EXPECT_FALSE(p[0].Linear);
  // An empty method counts as straight-line.
  EXPECT_EQ(Plan("2024-07-15", 10000, 0, 5, "", "").size(), 6u);
}

TEST(Plan, LinearLastYearAbsorbsRounding) {
  // A basis of 999 gives exactly 333 a year and ends at the residual value 1; the next plan rounds
  // 333.333 down twice, so 333.34 is left for the last year.
  expectPlan(Plan("2024-01-10", 1000, 1, 3, "linear", ""), {{2024, 333, 12, 667}, {2025, 333, 12, 334}, {2026, 333, 12, 1}});
  expectPlan(Plan("2024-01-10", 1000, 0, 3, "linear", ""),
             {{2024, 333.33, 12, 666.67}, {2025, 333.33, 12, 333.34}, {2026, 333.34, 12, 0}});
}

TEST(Plan, LinearWithDisposal) {
  // March counts in full: 3 of 12 months of 2000 is 500, and the plan stops there with 6500 not
  // written off.
  expectPlan(Plan("2024-07-15", 10000, 0, 5, "linear", "2026-03-31"),
             {{2024, 1000, 6, 9000}, {2025, 2000, 12, 7000}, {2026, 500, 3, 6500}});
  // Disposed before the acquisition year: nothing.
  EXPECT_TRUE(Plan("2024-07-15", 10000, 0, 5, "linear", "2023-01-01").empty());
  // A disposal text that is too short or too old does not count.
  EXPECT_EQ(Plan("2024-07-15", 10000, 0, 5, "linear", "2026").size(), 6u);
  EXPECT_EQ(Plan("2024-07-15", 10000, 0, 5, "linear", "1899-01-01").size(), 6u);
}

TEST(Plan, DegressiveSwitchesToStraightLine) {
  auto p = Plan("2025-08-01", 10000, 0, 10, "degressive", "");
  // 2025 takes 0.30 * 10000 * 5 / 12 = 1250. In 2033 the straight-line share over the remaining 31
  // months, 278.94, first beats 0.30 * 720.60 = 216.18; 2035 gets the last 7 months.
  expectPlan(p, {{2025, 1250.00, 5, 8750.00},
                 {2026, 2625.00, 12, 6125.00},
                 {2027, 1837.50, 12, 4287.50},
                 {2028, 1286.25, 12, 3001.25},
                 {2029, 900.38, 12, 2100.87},
                 {2030, 630.26, 12, 1470.61},
                 {2031, 441.18, 12, 1029.43},
                 {2032, 308.83, 12, 720.60},
                 {2033, 278.94, 12, 441.66},
                 {2034, 278.94, 12, 162.72},
                 {2035, 162.72, 7, 0}});
  for (size_t i = 0; i < p.size(); ++i) {
    // Linear turns true at the switch, while Satz and Methode keep their values.
    EXPECT_EQ(p[i].Linear, p[i].Jahr >= 2033) << p[i].Jahr;
    EXPECT_DOUBLE_EQ(p[i].Satz, 0.30);
    EXPECT_EQ(p[i].Methode, "degressive");
  }
}

TEST(Plan, DegressiveTieSwitchesInFirstYear) {
  // 0.20 * 10000 * 6 / 12 and 6 * 10000 / 60 are both 1000, and a tie goes to straight-line, so
  // Linear holds from the first record.
  auto p = Plan("2024-07-15", 10000, 0, 5, "degressive", "");
  ASSERT_FALSE(p.empty());
  EXPECT_DOUBLE_EQ(p[0].Betrag, 1000);
  EXPECT_DOUBLE_EQ(p[0].Satz, 0.20);
  for (const auto& j : p) EXPECT_TRUE(j.Linear) << j.Jahr;
  EXPECT_DOUBLE_EQ(p.back().BuchwertDanach, 0);
}

TEST(Plan, DegressiveOutsideAllowedPeriods) {
  // May 2023 lies between two allowed periods; August 2025 is allowed, but a life of 0 years gives
  // rate 0.
  EXPECT_TRUE(Plan("2023-05-01", 10000, 0, 5, "degressive", "").empty());
  EXPECT_TRUE(Plan("2025-08-01", 10000, 0, 0, "degressive", "").empty());
}

TEST(Plan, ElectricVehicle) {
  // The life of 0 shows that this method ignores it; five months in 2025 still get the full 75
  // percent.
  auto p = Plan("2025-08-01", 50000, 0, 0, "e_sonder", "");
  expectPlan(p, {{2025, 37500, 5, 12500},
                 {2026, 5000, 12, 7500},
                 {2027, 2500, 12, 5000},
                 {2028, 2500, 12, 2500},
                 {2029, 1500, 12, 1000},
                 {2030, 1000, 12, 0}});
  EXPECT_DOUBLE_EQ(p[0].Satz, 0.75);
  // Disposed in March 2027: a quarter of that year's share.
  auto d = Plan("2025-08-01", 50000, 0, 0, "e_sonder", "2027-03-15");
  expectPlan(d, {{2025, 37500, 5, 12500}, {2026, 5000, 12, 7500}, {2027, 625, 3, 6875}});
}

TEST(Plan, PoolAndGwg) {
  // The disposal date in 2026 changes nothing: all five fifths are there, the first spread over
  // November and December only.
  auto pool = Plan("2025-11-03", 900, 0, 0, "pool", "2026-01-01");
  expectPlan(pool, {{2025, 180, 12, 720}, {2026, 180, 12, 540}, {2027, 180, 12, 360}, {2028, 180, 12, 180}, {2029, 180, 12, 0}});
  EXPECT_EQ(pool[0].VonMonat, 11);
  EXPECT_EQ(pool[0].VerteilMonate, 2);
  EXPECT_EQ(pool[1].VonMonat, 1);
  EXPECT_EQ(pool[1].VerteilMonate, 12);
  // The last fifth takes the rounding rest.
  auto uneven = Plan("2025-01-01", 1000.01, 0, 0, "pool", "");
  EXPECT_DOUBLE_EQ(uneven[0].Betrag, 200);
  EXPECT_DOUBLE_EQ(uneven[4].Betrag, 200.01);

  auto gwg = Plan("2025-11-03", 700, 0, 0, "gwg", "");
  expectPlan(gwg, {{2025, 700, 12, 0}});
  EXPECT_EQ(gwg[0].VonMonat, 11);
  EXPECT_EQ(gwg[0].VerteilMonate, 1);
  EXPECT_DOUBLE_EQ(MonatsBetrag("2025-11-03", 700, 0, 0, "gwg", "", 2025, 11), 700);
  EXPECT_DOUBLE_EQ(MonatsBetrag("2025-11-03", 700, 0, 0, "gwg", "", 2025, 12), 0);
}

TEST(Plan, NothingToDepreciate) {
  EXPECT_TRUE(Plan("2025-01-01", 1000, 1000, 5, "linear", "").empty());
  EXPECT_TRUE(Plan("2025-01-01", 1000, 0, 5, "none", "").empty());
  EXPECT_TRUE(Plan("2025-01-01", 1000, 0, 5, "custom", "").empty());
  // Six characters are one too few for a year and month.
  EXPECT_TRUE(Plan("2025-1", 1000, 0, 5, "linear", "").empty());
  EXPECT_TRUE(Plan("1899-12-01", 1000, 0, 5, "linear", "").empty());
  EXPECT_TRUE(Plan("2025-01-01", 1000, 0, 0, "linear", "").empty());
  EXPECT_DOUBLE_EQ(Zeitraum("2025-01-01", 1000, 0, 5, "none", "", sys_days{year{2025} / 1 / 1},
                            sys_days{year{2025} / 12 / 31}),
                   0);
}

TEST(Plan, LenientDateReading) {
  // Year and month are read from their positions; a month out of range is
  // clamped.
  auto p = Plan("2024-13-99", 1200, 0, 1, "linear", "");
  // Month 13 becomes December and the day 99 is never read, so one month falls in 2024 and eleven
  // in 2025.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].VonMonat, 12);
  EXPECT_DOUBLE_EQ(p[0].Betrag, 100);
  EXPECT_EQ(Plan("2024/07", 1200, 0, 1, "linear", "")[0].VonMonat, 7);
}

TEST(Distribution, WithinAYear) {
  auto p = Plan("2024-07-15", 10000, 0, 5, "linear", "");
  const Jahr& first = p[0];
  EXPECT_DOUBLE_EQ(first.BisMonat(6), 0);
  // Three of six months: 1000 * 3 / 6.
  EXPECT_DOUBLE_EQ(first.BisMonat(9), 500);
  EXPECT_DOUBLE_EQ(first.BisMonat(12), 1000);
  EXPECT_NEAR(first.MonatsAnteil(7), 166.6666666, 1e-6);
  EXPECT_DOUBLE_EQ(first.MonatsAnteil(6), 0);
  EXPECT_DOUBLE_EQ(MonatsBetrag("2024-07-15", 10000, 0, 5, "linear", "", 2024, 7), 166.67);
  // The last record is for 2029, so 2030 has no amount here and no record below.
  EXPECT_DOUBLE_EQ(MonatsBetrag("2024-07-15", 10000, 0, 5, "linear", "", 2030, 1), 0);
  auto y = BetragImJahr("2024-07-15", 10000, 0, 5, "linear", "", 2026);
  ASSERT_TRUE(y);
  EXPECT_DOUBLE_EQ(y->Betrag, 2000);
  EXPECT_FALSE(BetragImJahr("2024-07-15", 10000, 0, 5, "linear", "", 2030));
}

TEST(Distribution, Period) {
  auto z = [](sys_days von, sys_days bis) { return Zeitraum("2024-07-15", 10000, 0, 5, "linear", "", von, bis); };
  // Three unrounded shares are added before rounding; rounded months of 166.67 would give 500.01.
  EXPECT_DOUBLE_EQ(z(sys_days{year{2025} / 1 / 1}, sys_days{year{2025} / 3 / 31}), 500);
  // The whole plan.
  EXPECT_DOUBLE_EQ(z(sys_days{year{2000} / 1 / 1}, sys_days{year{2100} / 1 / 1}), 10000);
  // A month counts by its 15th.
  EXPECT_DOUBLE_EQ(z(sys_days{year{2025} / 1 / 16}, sys_days{year{2025} / 2 / 15}), 166.67);
  // Reversed bounds give 0.
  EXPECT_DOUBLE_EQ(z(sys_days{year{2025} / 3 / 31}, sys_days{year{2025} / 1 / 1}), 0);
}

TEST(Methods, Names) {
  EXPECT_EQ(Bezeichnung("linear"), "Linear");
  EXPECT_EQ(Bezeichnung("e_sonder"), "E-Fahrzeug § 7 Abs. 2a");
  EXPECT_EQ(Bezeichnung("pool"), "Sammelposten");
  EXPECT_EQ(Bezeichnung("custom"), "custom");
  for (const char* m : {"linear", "degressive", "e_sonder", "gwg", "pool", "none"}) EXPECT_TRUE(Gueltig(m)) << m;
  EXPECT_FALSE(Gueltig(""));
  EXPECT_FALSE(Gueltig("Linear"));
}

TEST(Methods, DecliningBalanceRates) {
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2025-08-01", 10), 0.30);
  // 3.0 / 5 would be 0.60, so the ceiling 0.30 wins; with 20 years below, 2.0 / 20 = 0.10 is the
  // smaller one.
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2025-08-01", 5), 0.30);
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2024-07-15", 5), 0.20);
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2024-07-15", 20), 0.10);
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2021-06-01", 8), 0.25);
  EXPECT_DOUBLE_EQ(DegressiverSatzFuer("2025-08-01", 0), 0);
  // Dates outside the periods, then a missing zero, an impossible day and junk, which parseDate
  // turns down.
  for (const char* d : {"2023-05-01", "2024-03-31", "2025-06-30", "2028-01-01", "2025-8-01", "2025-02-30", "x"})
    EXPECT_FALSE(DegressivSatz(d)) << d;
  auto g = DegressivSatz("2027-12-31");
  ASSERT_TRUE(g);
  EXPECT_DOUBLE_EQ(g->Satz, 0.30);
  EXPECT_DOUBLE_EQ(g->Faktor, 3.0);
}

TEST(Methods, ElectricVehicleAllowed) {
  EXPECT_TRUE(ESonderZulaessig("2025-07-01"));
  EXPECT_TRUE(ESonderZulaessig("2027-12-31"));
  EXPECT_FALSE(ESonderZulaessig("2025-06-30"));
  EXPECT_FALSE(ESonderZulaessig("2028-01-01"));
  // As text this sorts after "2025-07-01"; only the length check rejects it.
  EXPECT_FALSE(ESonderZulaessig("2025-07-1"));
}

}  // namespace
}  // namespace kh::afa
