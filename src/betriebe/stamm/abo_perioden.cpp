/*
 * Calculates the billing periods, start dates and term ends of subscriptions on dates held as
 * YYYY-MM-DD text. Each calculation reads its text with datumLesen, works on calendar types and
 * writes it back with datumText; a date that cannot be read gives an empty result or comes back
 * unchanged. Periods include both their first and last day, so the next one starts the day after.
 * InitialPeriod makes the first period and RenewalPeriodAb each following one, with the start of
 * the subscription passed along as the anchor for the day of the month.
 */
#include "betriebe/stamm/abo_perioden.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "common/strings.h"
#include "schema/regel.h"
#include "common/uhr.h"

namespace kh::betriebe {

// The map sorts by key, so it gives no order for display; PeriodSpecs sets that. The entry "month"
// has to stay, because PeriodSpecFor falls back on it.
std::map<std::string, PeriodSpec> BillingPeriods() {
  return {{"week", {"week", 1, 52, 0.25, "wöchentlich"}},
          {"biweek", {"week", 2, 26, 0.5, "zweiwöchentlich"}},
          {"month", {"month", 1, 12, 1, "monatlich"}},
          {"bimonth", {"month", 2, 6, 2, "zweimonatlich"}},
          {"quarter", {"month", 3, 4, 3, "quartalsweise"}},
          {"halfyear", {"month", 6, 2, 6, "halbjährlich"}},
          {"year", {"month", 12, 1, 12, "jährlich"}}};
}

namespace {

// The keys of the periods and the start rules are the choices of the
// columns that hold them.
std::vector<std::string> periodenSchluessel() {
  std::vector<std::string> out;
  for (const auto& [k, p] : BillingPeriods()) out.push_back(k);
  return out;
}
std::vector<std::string> startregelSchluessel() {
  std::vector<std::string> out;
  for (const auto& o : StartRules()) out.push_back(o.Key);
  return out;
}
// Both period columns draw on the same function, so a key added to BillingPeriods becomes a choice
// in both. The spelling half_year, which PeriodKeyFor also accepts, is not among them.
const schema::AuswahlAusCode kAboPeriode{"subscriptions", "billing_period", &periodenSchluessel};
const schema::AuswahlAusCode kProduktPeriode{"subscription_products", "billing_period", &periodenSchluessel};
const schema::AuswahlAusCode kProduktStartregel{"subscription_products", "start_date_rule", &startregelSchluessel};

}  // namespace

// An unknown or empty key counts as monthly.
PeriodSpec PeriodSpecFor(const std::string& key) {
  auto alle = BillingPeriods();
  auto it = alle.find(key);
  return it == alle.end() ? alle.at("month") : it->second;
}

namespace {

// Accepts exactly ten characters in the form YYYY-MM-DD. Checking the digits first keeps std::stoi
// from throwing or accepting a sign, and ok() then refuses days such as 2026-02-30 or 0000-00-00.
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

// The leading zeros matter beyond the look: other functions compare these texts with < and >,
// which follows the calendar only at fixed width.
std::string datumText(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// Day `tag` of the month `monate` months after the month of d, clamped to
// that month's length.
std::chrono::year_month_day monateSpaeter(std::chrono::year_month_day d, int monate, unsigned tag) {
  using namespace std::chrono;
  // The months are added to year and month alone, so the day cannot make the date invalid on the
  // way. 2026-01-31 and one month give 2026-02-28 for day 31.
  const year_month ym = year_month(d.year(), d.month()) + months(monate);
  const unsigned letzter = unsigned((ym.year() / ym.month() / last).day());
  return ym.year() / ym.month() / day(std::min(tag, letzter));
}

}  // namespace

// The subscription's own key wins over the product's, and the duration in months decides when
// neither is known. An unknown key is passed over like an empty one: "abc", "" and 12 give "year".
// Durations without a period of their own, such as 4, give "month".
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

// Gives the first day of the next period, not the last day of this one. For months the day is
// clamped: 2026-01-31 gives 2026-02-28.
std::string addBillingPeriod(const std::string& datum, const PeriodSpec& p) {
  const auto d = datumLesen(datum);
  if (!d) return "";
  using namespace std::chrono;
  if (p.Unit == "week") return datumText(year_month_day(sys_days(*d) + days(7 * p.Count)));
  return datumText(monateSpaeter(*d, p.Count, unsigned(d->day())));
}

// The period that follows the one ending on ende. An unreadable ende gives two empty texts, which
// the loops of the callers take as their end.
std::pair<std::string, std::string> RenewalPeriodAb(const std::string& ende, const std::string& key,
                                                    const std::string& anker) {
  const auto e = datumLesen(ende);
  if (!e) return {"", ""};
  using namespace std::chrono;
  const year_month_day n{sys_days(*e) + days(1)};
  const PeriodSpec p = PeriodSpecFor(key);
  const auto a = datumLesen(anker);
  year_month_day bis;
  // Without the anchor a start on the 31st would slip to the 28th for good after February. With
  // anchor 2026-01-31 the period from 2026-02-28 ends on 2026-03-30, and the next starts on the
  // 31st again. Days up to 28 exist in every month and need no correction.
  if (a && p.Unit == "month" && unsigned(a->day()) > 28)
    bis = year_month_day(sys_days(monateSpaeter(n, p.Count, unsigned(a->day()))) - days(1));
  else
    bis = year_month_day(sys_days(*datumLesen(addBillingPeriod(datumText(n), p))) - days(1));
  return {datumText(n), datumText(bis)};
}

std::vector<PeriodOption> PeriodSpecs() {
  const auto alle = BillingPeriods();
  std::vector<PeriodOption> r;
  // Ordered by length. A new period has to be added here as well, and a key missing from
  // BillingPeriods makes at throw.
  for (const char* k : {"week", "biweek", "month", "bimonth", "quarter", "halfyear", "year"})
    r.push_back({k, alle.at(k).Label});
  return r;
}

bool istDatum(const std::string& s) { return datumLesen(s).has_value(); }

// A negative number of days goes back.
std::string datumPlusTage(const std::string& datum, int tage) {
  const auto d = datumLesen(datum);
  if (!d) return "";
  using namespace std::chrono;
  return datumText(year_month_day(sys_days(*d) + days(tage)));
}

// A monthly start on 2026-03-01 gives 2026-03-01 to 2026-03-31. An unreadable start gives an empty
// period, which CurrentPeriod recognises by its empty Start.
Period InitialPeriod(const std::string& start, const std::string& key) {
  const auto d = datumLesen(start);
  if (!d) return {};
  const std::string naechster = addBillingPeriod(start, PeriodSpecFor(key));
  using namespace std::chrono;
  return {start, datumText(year_month_day(sys_days(*datumLesen(naechster)) - days(1)))};
}

namespace {

// Digits only; anything else, or nothing, gives 0.
int positiveZahl(const std::string& s) {
  // Six digits at most keep the sum below far from the limit of int; longer input counts as 0.
  if (s.empty() || s.size() > 6) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// The first day on which a period starting on start may be billed, counted from the day before it.
// For 2026-04-01 that is 2026-03-31; "14" gives 2026-03-17, "+5" gives 2026-04-05, and an empty or
// unreadable lead leaves the 31st.
std::string BillingLeadEarliestDate(const std::string& start, const std::string& lead) {
  const auto s = datumLesen(start);
  if (!s) return start;
  using namespace std::chrono;
  const sys_days basis = sys_days(*s) - days(1);
  if (lead == "1m") {
    // The same day number one month earlier; days the earlier month lacks
    // run on into the following month (31 March gives 3 March).
    const year_month_day b{basis};
    const year_month ym = year_month(b.year(), b.month()) - months(1);
    return datumText(year_month_day(sys_days(ym.year() / ym.month() / day(1)) + days(unsigned(b.day()) - 1)));
  }
  if (!lead.empty() && lead[0] == '+') return datumText(year_month_day(basis + days(positiveZahl(lead.substr(1)))));
  const int n = positiveZahl(lead);
  return datumText(year_month_day(n > 0 ? basis - days(n) : basis));
}

// Moves on from the first period as long as the following one may already be billed on the given
// day, today when tag is empty. The result can therefore lie ahead: monthly from 2026-01-01 with
// lead "14", 2026-01-20 already gives February, billable since 2026-01-17. Before the start it is
// the first period.
Period CurrentPeriod(const std::string& start, const std::string& key, const std::string& lead,
                     const std::string& tag) {
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  Period aktuell = InitialPeriod(start, key);
  if (aktuell.Start.empty()) return aktuell;
  for (int i = 0; i < 600; ++i) {
    auto [von, bis] = RenewalPeriodAb(aktuell.End, key, start);
    if (von.empty() || BillingLeadEarliestDate(von, lead) > t) break;
    aktuell = {von, bis};
  }
  return aktuell;
}

// The zero date counts as no end. A subscription that renews then has no end at all, and fallback
// applies only to one that does not.
std::string EffectiveTermEnd(const std::string& termEnd, const std::string& fallback, bool renews) {
  if (!termEnd.empty() && termEnd != "0000-00-00") return termEnd;
  if (renews) return "";
  return fallback;
}

// Whatever is not one of the three special rules, empty or misspelt, counts as order_date.
std::string NormalizeStartRule(const std::string& rule) {
  const std::string r = toLower(trim(rule));
  if (r == "month_start" || r == "next_month_start" || r == "day_of_month") return r;
  return "order_date";
}

// These keys have to match those NormalizeStartRule lets through and StartDateFor handles.
std::vector<StartRuleOption> StartRules() {
  return {{"order_date", "Bestell- bzw. Rechnungsdatum"},
          {"month_start", "1. des Bestell-Monats"},
          {"next_month_start", "1. des Folgemonats"},
          {"day_of_month", "bestimmter Tag im Monat"}};
}

std::string tagImMonat(int jahr, unsigned monat, unsigned tag) {
  using namespace std::chrono;
  const year_month ym{year(jahr), month(monat)};
  const unsigned letzter = unsigned((ym.year() / ym.month() / last).day());
  return datumText(ym.year() / ym.month() / day(std::min(tag, letzter)));
}

// Cuts a time behind the date before reading it. A text without a readable date is returned as it
// came, untrimmed.
std::string StartDateFor(const std::string& rule, int startDay, const std::string& bestellt) {
  const std::string t = trim(bestellt);
  const auto d = datumLesen(t.substr(0, 10));
  if (!d) return bestellt;
  using namespace std::chrono;
  const std::string r = NormalizeStartRule(rule);
  const year_month ym{d->year(), d->month()};
  const year_month folge = ym + months(1);
  if (r == "month_start") return datumText(ym.year() / ym.month() / day(1));
  if (r == "next_month_start") return datumText(folge.year() / folge.month() / day(1));
  if (r == "day_of_month") {
    const unsigned n = unsigned(std::clamp(startDay, 1, 31));
    const std::string kandidat = tagImMonat(int(ym.year()), unsigned(ym.month()), n);
    // The chosen day must not lie before the order. With day 15, an order of 2026-03-20 starts on
    // 2026-04-15, one of 2026-03-15 on the same day.
    if (kandidat < datumText(*d)) return tagImMonat(int(folge.year()), unsigned(folge.month()), n);
    return kandidat;
  }
  return datumText(*d);
}

// The ends of the periods up to the first one on or after grenze, and n more. Monthly from
// 2026-01-01 with grenze 2026-02-15 and n = 1 gives 31 January, 28 February and 31 March.
std::vector<std::string> zeitraumEnden(const std::string& start, const std::string& key, const std::string& grenze,
                                       int n) {
  std::vector<std::string> enden;
  Period p = InitialPeriod(start, key);
  int gezaehlt = 0;
  for (int i = 0; i < 600 && !p.End.empty(); ++i) {
    enden.push_back(p.End);
    if (p.End >= grenze && ++gezaehlt > n) break;
    auto [von, bis] = RenewalPeriodAb(p.End, key, start);
    p = {von, bis};
  }
  return enden;
}

// The end of period number n, counted from 1: quarterly from 2026-01-01, number 2 ends on
// 2026-06-30. Numbers outside 1 to 600 give an empty text.
std::string zeitraumEndeNr(const std::string& start, const std::string& key, int n) {
  if (n < 1 || n > 600) return "";
  Period p = InitialPeriod(start, key);
  for (int i = 1; i < n && !p.End.empty(); ++i) {
    auto [von, bis] = RenewalPeriodAb(p.End, key, start);
    p = {von, bis};
  }
  return p.End;
}

// The minimum term is counted in periods of the product and then extended to the end of the
// subscription's own period. Four months from 2026-01-01 end on 2026-04-30; billed quarterly, the
// term runs to 2026-06-30.
std::string mindestlaufzeitEnde(const std::string& start, const std::string& produktKey, const std::string& eigenerKey,
                                int perioden) {
  const std::string ende = zeitraumEndeNr(start, produktKey, perioden);
  if (ende.empty() || eigenerKey == produktKey) return ende;
  const auto enden = zeitraumEnden(start, eigenerKey, ende, 0);
  return enden.empty() ? ende : enden.back();
}

}  // namespace kh::betriebe
