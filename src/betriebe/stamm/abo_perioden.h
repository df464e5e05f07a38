#pragma once
// The billing periods of subscriptions: unit, count, periods a year, months
// and the German label of each of the seven keys.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kh::betriebe {

struct PeriodSpec {
  std::string Unit;  // "week" or "month"
  int Count = 1;
  double PerYear = 12;
  double Months = 1;
  std::string Label;
};

// The seven keys week, biweek, month, bimonth, quarter, halfyear, year.
std::map<std::string, PeriodSpec> BillingPeriods();
// The spec of a key; the monthly one for a key it does not know.
PeriodSpec PeriodSpecFor(const std::string& key);

// The effective billing-period key of a subscription: its own key when known,
// else the product's ("half_year" read as "halfyear"), else the key for the
// product's duration of 1 to 12 months, else "month".
std::string PeriodKeyFor(const std::string& eigener, const std::string& produkt, int64_t dauerMonate);
// One period added to a date (months clamped to the target month's length).
std::string addBillingPeriod(const std::string& datum, const PeriodSpec& p);
// The period following one that ended on `ende`: from the day after to one
// period later less a day; month periods of a subscription that started
// after the 28th keep the start's day (clamped). Both empty when `ende` is no
// valid date.
std::pair<std::string, std::string> RenewalPeriodAb(const std::string& ende, const std::string& key,
                                                    const std::string& anker);

// A billing period: first and last day, both included; an empty Start means
// none could be computed.
struct Period {
  std::string Start, End;
};
struct PeriodOption {
  std::string Key, Label;
};
struct StartRuleOption {
  std::string Key, Label;
};

// The seven keys as options in the fixed order week … year.
std::vector<PeriodOption> PeriodSpecs();
// The first period of a subscription starting on `start`; empty for a start
// that is no date.
Period InitialPeriod(const std::string& start, const std::string& key);
// The earliest day on which a period starting on `start` may be billed with
// the billing lead code (0, 7, 14, 21, 1m, +3, +7); `start` unchanged when
// it is no date.
std::string BillingLeadEarliestDate(const std::string& start, const std::string& lead);
// The period to bill on `tag` (empty: today): the last one whose earliest
// billing day is on or before it, else the first.
Period CurrentPeriod(const std::string& start, const std::string& key, const std::string& lead,
                     const std::string& tag = "");
// The last day up to which a subscription may be billed: the term end when
// set, no limit (empty) when it renews, else the fallback.
std::string EffectiveTermEnd(const std::string& termEnd, const std::string& fallback, bool renews);
// One of the four start rules; every other text gives "order_date".
std::string NormalizeStartRule(const std::string& rule);
std::vector<StartRuleOption> StartRules();
// Day `tag` of a month, or its last day when the month is shorter.
std::string tagImMonat(int jahr, unsigned monat, unsigned tag);
// The start of a subscription ordered on `bestellt` under the rule;
// `bestellt` unchanged when its first ten characters are no date.
std::string StartDateFor(const std::string& rule, int startDay, const std::string& bestellt);
// The period ends from the end of the first period on, up to and including
// the (n+1)-th end on or after `grenze` (at most 600).
std::vector<std::string> zeitraumEnden(const std::string& start, const std::string& key, const std::string& grenze,
                                       int n);
// The end of the n-th period (the first is 1); empty below 1, above 600 or
// when a period cannot be computed.
std::string zeitraumEndeNr(const std::string& start, const std::string& key, int n);
// The last day of a minimum term of `perioden` periods of the product's
// key, moved to the first period end of the subscription's own key on or
// after it; empty without a minimum term.
std::string mindestlaufzeitEnde(const std::string& start, const std::string& produktKey, const std::string& eigenerKey,
                                int perioden);
// A date moved by whole days; "" for a text that is no date.
std::string datumPlusTage(const std::string& datum, int tage);
// Whether s is a valid date written year-month-day.
bool istDatum(const std::string& s);

}  // namespace kh::betriebe
