#include "betriebe/stamm/abo_perioden.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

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

namespace {

std::optional<std::chrono::year_month_day> datumLesen(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(s.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(s.substr(8, 2))))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string datumText(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// Day `tag` of the month `monate` months after the month of d, clamped to
// that month's length.
std::chrono::year_month_day monateSpaeter(std::chrono::year_month_day d, int monate, unsigned tag) {
  using namespace std::chrono;
  const year_month ym = year_month(d.year(), d.month()) + months(monate);
  const unsigned letzter = unsigned((ym.year() / ym.month() / last).day());
  return ym.year() / ym.month() / day(std::min(tag, letzter));
}

}  // namespace

std::string PeriodKeyFor(const std::string& eigener, const std::string& produkt, int64_t dauerMonate) {
  auto norm = [](const std::string& k) { return k == "half_year" ? std::string("halfyear") : k; };
  const auto alle = BillingPeriods();
  if (const std::string e = norm(eigener); !e.empty() && alle.count(e)) return e;
  if (const std::string p = norm(produkt); !p.empty() && alle.count(p)) return p;
  switch (dauerMonate) {
    case 2: return "bimonth";
    case 3: return "quarter";
    case 6: return "halfyear";
    case 12: return "year";
    default: return "month";
  }
}

std::string addBillingPeriod(const std::string& datum, const PeriodSpec& p) {
  const auto d = datumLesen(datum);
  if (!d) return "";
  using namespace std::chrono;
  if (p.Unit == "week") return datumText(year_month_day(sys_days(*d) + days(7 * p.Count)));
  return datumText(monateSpaeter(*d, p.Count, unsigned(d->day())));
}

std::pair<std::string, std::string> RenewalPeriodAb(const std::string& ende, const std::string& key,
                                                    const std::string& anker) {
  const auto e = datumLesen(ende);
  if (!e) return {"", ""};
  using namespace std::chrono;
  const year_month_day n{sys_days(*e) + days(1)};
  const PeriodSpec p = PeriodSpecFor(key);
  const auto a = datumLesen(anker);
  year_month_day bis;
  if (a && p.Unit == "month" && unsigned(a->day()) > 28)
    bis = year_month_day(sys_days(monateSpaeter(n, p.Count, unsigned(a->day()))) - days(1));
  else
    bis = year_month_day(sys_days(*datumLesen(addBillingPeriod(datumText(n), p))) - days(1));
  return {datumText(n), datumText(bis)};
}

}  // namespace kh::betriebe
