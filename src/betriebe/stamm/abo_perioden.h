#pragma once
// The billing periods of subscriptions: unit, count, periods a year, months
// and the German label of each of the seven keys.
#include <map>
#include <string>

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

}  // namespace kh::betriebe
