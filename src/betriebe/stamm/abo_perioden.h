#pragma once
// The billing periods of subscriptions: unit, count, periods a year, months
// and the German label of each of the seven keys.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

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

}  // namespace kh::betriebe
