// The calendar of subscriptions: periods of every key at month ends and in
// leap years, billing leads, the current period, start rules and the end of
// a minimum term.
#include <gtest/gtest.h>

#include "betriebe/stamm/abo_perioden.h"

namespace kh::betriebe {
namespace {

// Chains n periods, each derived from the end of the one before it. An unreadable start leaves
// p.Start empty and gives an empty list; a chain that breaks off early gives a shorter one, which
// then fails the comparison.
std::vector<std::string> perioden(const std::string& start, const std::string& key, int n) {
  std::vector<std::string> out;
  Period p = InitialPeriod(start, key);
  for (int i = 0; i < n && !p.Start.empty(); ++i) {
    out.push_back(p.Start + "/" + p.End);
    // The original start is passed on every round, not the start of the period just finished. This
    // is what lets a subscription begun on the 31st return to the 31st after a short month:
    // 2025-02-28 is followed by 2025-03-31.
    auto [von, bis] = RenewalPeriodAb(p.End, key, start);
    p = {von, bis};
  }
  return out;
}

TEST(AboPerioden, FolgenAmMonatsendeUndImSchaltjahr) {
  struct Fall {
    std::string start, key;
    std::vector<std::string> erwartet;
  };
  // Period ends are inclusive, so each one is the day before the next start. The starting day is
  // clipped to the length of the month: from 2025-01-31 the starts fall on 28 February, 31 March,
  // 30 April and 31 May. From 2024-02-29 by the year, the 29th returns only in 2028.
  const std::vector<Fall> faelle = {
      {"2025-01-31", "month",
       {"2025-01-31/2025-02-27", "2025-02-28/2025-03-30", "2025-03-31/2025-04-29", "2025-04-30/2025-05-30",
        "2025-05-31/2025-06-29"}},
      {"2024-01-30", "month", {"2024-01-30/2024-02-28", "2024-02-29/2024-03-29", "2024-03-30/2024-04-29"}},
      {"2024-02-29", "year",
       {"2024-02-29/2025-02-27", "2025-02-28/2026-02-27", "2026-02-28/2027-02-27", "2027-02-28/2028-02-28",
        "2028-02-29/2029-02-27"}},
      {"2025-11-30", "quarter", {"2025-11-30/2026-02-27", "2026-02-28/2026-05-29", "2026-05-30/2026-08-29"}},
      {"2025-08-31", "halfyear", {"2025-08-31/2026-02-27", "2026-02-28/2026-08-30", "2026-08-31/2027-02-27"}},
      {"2026-01-01", "week", {"2026-01-01/2026-01-07", "2026-01-08/2026-01-14"}},
      {"2026-01-15", "biweek", {"2026-01-15/2026-01-28", "2026-01-29/2026-02-11"}},
      {"2026-01-15", "month", {"2026-01-15/2026-02-14", "2026-02-15/2026-03-14", "2026-03-15/2026-04-14"}},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(perioden(f.start, f.key, int(f.erwartet.size())), f.erwartet) << f.start << " " << f.key;
  // A day that does not exist and text that is no date both give empty strings, not an exception,
  // so callers test Start for emptiness.
  EXPECT_TRUE(InitialPeriod("2026-02-30", "month").Start.empty());
  EXPECT_TRUE(RenewalPeriodAb("kein Datum", "month", "2026-01-01").first.empty());
}

TEST(AboPerioden, FruehesterAbrechnungstag) {
  // Leads count from the day before the period starts, here 2026-05-31: "7" goes back to 05-24,
  // "+3" forward to 06-03. An unknown key such as "x9" acts like "0".
  const std::vector<std::pair<std::string, std::string>> fuer0601 = {
      {"0", "2026-05-31"},  {"7", "2026-05-24"},  {"14", "2026-05-17"}, {"21", "2026-05-10"},
      {"1m", "2026-05-01"}, {"+3", "2026-06-03"}, {"+7", "2026-06-07"}, {"x9", "2026-05-31"},
  };
  for (const auto& [frist, tag] : fuer0601) EXPECT_EQ(BillingLeadEarliestDate("2026-06-01", frist), tag) << frist;
  // One month back from 2026-03-31 would be 31 February; the surplus days run over into March,
  // giving 03-03, or 03-02 in the leap year 2028.
  EXPECT_EQ(BillingLeadEarliestDate("2026-04-01", "1m"), "2026-03-03");
  EXPECT_EQ(BillingLeadEarliestDate("2028-04-01", "1m"), "2028-03-02");
  EXPECT_EQ(BillingLeadEarliestDate("2026-03-01", "1m"), "2026-01-28");
  // A date that is not in ISO form comes back unchanged.
  EXPECT_EQ(BillingLeadEarliestDate("31.03.2026", "7"), "31.03.2026");
}

TEST(AboPerioden, AktuellerZeitraum) {
  auto aktuell = [](const std::string& start, const std::string& frist, const std::string& tag) {
    const Period p = CurrentPeriod(start, "month", frist, tag);
    return p.Start + "/" + p.End;
  };
  EXPECT_EQ(aktuell("2026-01-01", "0", "2026-03-15"), "2026-03-01/2026-03-31");
  // With lead "0" the next period can be billed on the last day of the running one, so 31 March
  // already yields April.
  EXPECT_EQ(aktuell("2026-01-01", "0", "2026-03-31"), "2026-04-01/2026-04-30");
  // With "+7" April opens for billing on 2026-04-07 (03-31 plus seven days), so on 5 April March
  // is still current.
  EXPECT_EQ(aktuell("2026-01-01", "+7", "2026-04-05"), "2026-03-01/2026-03-31");
  // Before the subscription has begun, its first period is the answer.
  EXPECT_EQ(aktuell("2026-05-01", "0", "2026-03-01"), "2026-05-01/2026-05-31");
}

TEST(AboPerioden, SchluesselUndStartregeln) {
  EXPECT_EQ(PeriodKeyFor("half_year", "", 0), "halfyear");
  // The first key wins if it is known, then the second, then the number of months. Months without
  // a matching key, such as 4, 0 or 24, end at "month".
  EXPECT_EQ(PeriodKeyFor("daily", "quarter", 0), "quarter");
  EXPECT_EQ(PeriodKeyFor("", "", 6), "halfyear");
  EXPECT_EQ(PeriodKeyFor("", "", 4), "month");
  EXPECT_EQ(PeriodKeyFor("", "", 0), "month");
  EXPECT_EQ(PeriodKeyFor("", "", 24), "month");
  EXPECT_EQ(PeriodSpecFor("half_year").Label, "monatlich");
  EXPECT_EQ(PeriodSpecFor("").Label, "monatlich");
  ASSERT_EQ(PeriodSpecs().size(), 7u);
  EXPECT_EQ(PeriodSpecs().front().Key, "week");
  EXPECT_EQ(PeriodSpecs().back().Label, "jährlich");

  EXPECT_EQ(NormalizeStartRule(" Month_Start "), "month_start");
  EXPECT_EQ(NormalizeStartRule("irgendwann"), "order_date");
  struct Fall {
    std::string regel;
    int tag;
    std::string bestellt, start;
  };
  // A day of the month already past moves to the next month: ordered on the 20th, day 15 gives
  // 2026-04-15. Day 31 is clipped to 28 February, and day 0 counts as the 1st. "month_start" goes
  // back to the first of the order's month, and a time of day is dropped.
  const std::vector<Fall> faelle = {
      {"day_of_month", 15, "2026-03-20", "2026-04-15"},
      {"day_of_month", 31, "2026-02-10", "2026-02-28"},
      {"day_of_month", 0, "2026-03-20", "2026-04-01"},
      {"day_of_month", 0, "2026-03-01", "2026-03-01"},
      {"month_start", 0, "2026-03-20 10:15:00", "2026-03-01"},
      {"next_month_start", 0, "2026-12-20", "2027-01-01"},
      {"order_date", 0, "2026-03-20", "2026-03-20"},
      {"month_start", 0, "20.03.2026", "20.03.2026"},
  };
  for (const auto& f : faelle) EXPECT_EQ(StartDateFor(f.regel, f.tag, f.bestellt), f.start) << f.regel << " " << f.bestellt;
}

TEST(AboPerioden, ZeitraumEndenUndMindestlaufzeit) {
  EXPECT_EQ(zeitraumEnden("2026-01-01", "month", "2026-03-10", 0),
            (std::vector<std::string>{"2026-01-31", "2026-02-28", "2026-03-31"}));
  // The list runs up to the period holding the given date, then adds as many as the last argument
  // asks: one plus two.
  EXPECT_EQ(zeitraumEnden("2026-01-01", "month", "2026-01-10", 2).size(), 3u);
  EXPECT_EQ(zeitraumEndeNr("2026-01-01", "month", 4), "2026-04-30");
  // Numbers start at 1; 0 and a number beyond the accepted range give an empty string.
  EXPECT_EQ(zeitraumEndeNr("2026-01-01", "month", 0), "");
  EXPECT_EQ(zeitraumEndeNr("2026-01-01", "week", 601), "");
  // Four months end on 2026-04-30, inside the second quarter, so the end moves out to that
  // quarter's last day. When both keys are "month" nothing is rounded.
  EXPECT_EQ(mindestlaufzeitEnde("2026-01-01", "month", "quarter", 4), "2026-06-30");
  EXPECT_EQ(mindestlaufzeitEnde("2026-01-01", "month", "month", 4), "2026-04-30");
  EXPECT_EQ(mindestlaufzeitEnde("2026-01-01", "month", "quarter", 0), "");
  // A zero date counts as no agreed end. The second date then stands in only when the flag is
  // false.
  EXPECT_EQ(EffectiveTermEnd("0000-00-00", "2026-03-31", true), "");
  EXPECT_EQ(EffectiveTermEnd("0000-00-00", "2026-03-31", false), "2026-03-31");
  EXPECT_EQ(EffectiveTermEnd("2026-06-30", "", true), "2026-06-30");
}

}  // namespace
}  // namespace kh::betriebe
