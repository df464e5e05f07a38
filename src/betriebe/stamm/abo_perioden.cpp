#include "betriebe/stamm/abo_perioden.h"

namespace kh::betriebe {

std::map<std::string, PeriodSpec> BillingPeriods() {
  return {{"week", {"week", 1, 52, 0.25, "wöchentlich"}},
          {"biweek", {"week", 2, 26, 0.5, "zweiwöchentlich"}},
          {"month", {"month", 1, 12, 1, "monatlich"}},
          {"bimonth", {"month", 2, 6, 2, "zweimonatlich"}},
          {"quarter", {"month", 3, 4, 3, "quartalsweise"}},
          {"halfyear", {"month", 6, 2, 6, "halbjährlich"}},
          {"year", {"month", 12, 1, 12, "jährlich"}}};
}

PeriodSpec PeriodSpecFor(const std::string& key) {
  auto alle = BillingPeriods();
  auto it = alle.find(key);
  return it == alle.end() ? alle.at("month") : it->second;
}

}  // namespace kh::betriebe
