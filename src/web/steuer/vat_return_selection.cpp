/*
 * Turns loose request values into a reporting period with its first and last day, and finds the
 * business a tax page works on. Both ways of reading a period, from query or cookie and from form
 * values, end in resolveVatPeriodFromValues, which settles missing or invalid values and has
 * vatRange work out the dates. The query variant also stores the outcome in a cookie, so it must
 * run before the response headers are sent. For the business there is a lenient selection that
 * falls back to another one and a strict lookup that throws.
 */
#include "web/steuer/vat_return_selection.h"

#include <chrono>
#include <cstdio>

#include "auth/session.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "web/anfrage.h"
#include "web/faellig.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

int heuteJahr() { return int(uhr::heute().year()); }

// Keeps the narrowing to int from overflowing: beyond 100000 either way the value becomes 0, which
// the period code treats as not given. 250000 gives 0, 2025 stays.
int ganz(const std::string& s) {
  const int64_t v = formGanzzahl(s);
  return v > 100000 || v < -100000 ? 0 : int(v);
}

// A missing key and a key without values both give an empty string; of repeated keys the first
// value counts.
std::string ersterQueryWert(httpd::Request& r, const char* name) {
  const auto& q = r.query();
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

// "betrieb_id" is consulted only if "betrieb" is missing or blank after trimming.
std::string betriebSelektor(httpd::Request& r) {
  std::string sel = trim(r.formValue("betrieb"));
  if (sel.empty()) sel = trim(r.formValue("betrieb_id"));
  return sel;
}

}  // namespace

std::string monatsNameDE(int month) {
  // The empty entry at index 0 lets the month number serve directly as the index.
  static const char* namen[] = {"",       "Januar",    "Februar", "März",     "April",    "Mai",     "Juni",
                                "Juli",   "August",    "September", "Oktober", "November", "Dezember"};
  return month >= 1 && month <= 12 ? namen[month] : "";
}

std::string lastDayOfMonth(int year, int month) {
  // The first of the following month, one day back; month 13 is January of
  // the next year.
  using namespace std::chrono;
  // Calendar arithmetic takes care of leap years: for February 2024, 1 January plus two months is
  // 1 March, and one day back is 2024-02-29.
  const sys_days ersterFolgemonat{year_month_day{std::chrono::year(year) / January / 1} + months(month)};
  const year_month_day d{ersterFolgemonat - days(1)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// Month wins over quarter, and with neither the range is the whole year. Both ends are inclusive.
std::pair<std::string, std::string> vatRange(int year, int month, int quarter) {
  char buf[16];
  if (month > 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", year, month);
    return {buf, lastDayOfMonth(year, month)};
  }
  if (quarter > 0) {
    // Quarter 2 starts in month 3 * 2 - 2 = 4 and ends in month 3 * 2 = 6, so 2025 gives
    // 2025-04-01 to 2025-06-30.
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", year, 3 * quarter - 2);
    return {buf, lastDayOfMonth(year, 3 * quarter)};
  }
  std::snprintf(buf, sizeof buf, "%04d-01-01", year);
  // Copied out because the next snprintf overwrites the buffer.
  std::string von = buf;
  std::snprintf(buf, sizeof buf, "%04d-12-31", year);
  return {von, buf};
}

vatPeriod resolveVatPeriodFromValues(int year, int month, int quarter, std::string mode) {
  vatPeriod p;
  // A month or quarter that is not given is the one due now, the last that
  // has ended (on 1 January December of the year before): the same period
  // the DATEV export and the payroll open on. Without a year given, its
  // year comes with it.
  const auto fm = faelligerMonat();
  const int fMonat = int(unsigned(fm.month())), fMonatJahr = int(fm.year());
  const FaelligesQuartal fq = faelligesQuartal();
  // Used only if no year was given. Each default for month or quarter below replaces it, as the
  // period due in January lies in the previous year.
  int vorgabeJahr = heuteJahr();
  if (mode == "annual") mode = "year";
  if (mode == "year") {
    month = 0;
    quarter = 0;
  } else if (mode == "month") {
    if (month < 1 || month > 12) month = fMonat, vorgabeJahr = fMonatJahr;
    quarter = 0;
  } else if (mode == "quarter") {
    if (quarter < 1 || quarter > 4) quarter = fq.Quartal, vorgabeJahr = fq.Jahr;
    month = 0;
  } else if (month == 0 && quarter == 0) {
    month = fMonat;
    vorgabeJahr = fMonatJahr;
  }
  // A month or quarter out of range without a mode word would give no valid
  // day: it falls back to the month or quarter due now.
  if (month > 12 || month < 0) month = fMonat, vorgabeJahr = fMonatJahr;
  if (quarter > 4 || quarter < 0) {
    // A valid month makes the bad quarter irrelevant, so it is dropped; otherwise the quarter due
    // now steps in.
    quarter = month > 0 ? 0 : fq.Quartal;
    if (month <= 0) vorgabeJahr = fq.Jahr;
  }
  p.Year = year == 0 ? vorgabeJahr : year;
  p.Month = month;
  p.Quarter = quarter;
  // Derived from the settled values, so an unknown mode word is never passed on. Month and quarter
  // can both remain set if no mode word was given; the functions here test the month first.
  p.Mode = month > 0 ? "month" : quarter > 0 ? "quarter" : "year";
  std::tie(p.From, p.To) = vatRange(p.Year, p.Month, p.Quarter);
  return p;
}

vatPeriod resolveVatReturnPeriod(Server& s, httpd::Response& w, httpd::Request& r) {
  const auto& q = r.query();
  bool schluessel = false;
  // One of these keys in the URL, even with an empty value, makes the query count alone; it is
  // never mixed with the cookie.
  for (const char* k : {"period", "mode", "year", "month", "quarter"})
    if (q.count(k)) schluessel = true;
  int year = 0, month = 0, quarter = 0;
  std::string mode;
  if (!schluessel) {
    if (auto c = auth::requestCookie(r, kVatPeriodCookie)) {
      auto teile = split(*c, ':');
      // The cookie holds year, month, quarter and mode, such as 2025:2:0:month. With any other
      // number of parts it is ignored and year stays 0.
      if (teile.size() == 4) {
        year = ganz(teile[0]);
        month = ganz(teile[1]);
        quarter = ganz(teile[2]);
        mode = teile[3];
      }
    }
  }
  // Year 0 here means there was no usable cookie. The query then has no period keys either, so the
  // month due now results.
  if (schluessel || year == 0) {
    year = ganz(ersterQueryWert(r, "year"));
    month = ganz(ersterQueryWert(r, "month"));
    quarter = ganz(ersterQueryWert(r, "quarter"));
    mode = ersterQueryWert(r, "period");
    if (mode.empty()) mode = ersterQueryWert(r, "mode");
  }
  vatPeriod p = resolveVatPeriodFromValues(year, month, quarter, mode);
  // Stores the settled values and not the raw input, so an invalid choice is not remembered.
  // Max-Age is 365 days in seconds.
  std::string c = std::string(kVatPeriodCookie) + "=" + std::to_string(p.Year) + ":" + std::to_string(p.Month) + ":" +
                  std::to_string(p.Quarter) + ":" + p.Mode + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax";
  if (s.SecureCookie) c += "; Secure";
  w.header().add("Set-Cookie", c);
  return p;
}

// With nothing given this yields the whole year, unlike the query variant with its month due now.
// A month of 13 still selects month mode and so becomes the month due now. The cookie is neither
// read nor written, so a download leaves the remembered choice alone.
vatPeriod vatPeriodFromRequest(httpd::Request& r) {
  const int year = ganz(r.formValue("year"));
  const int month = ganz(r.formValue("month"));
  const int quarter = ganz(r.formValue("quarter"));
  std::string mode;
  if (month > 0) {
    mode = "month";
  } else if (quarter > 0) {
    mode = "quarter";
  } else {
    mode = r.formValue("period");
    if (mode.empty()) mode = r.formValue("mode");
    if (mode == "annual" || mode.empty()) mode = "year";
  }
  return resolveVatPeriodFromValues(year, month, quarter, mode);
}

// For display: Februar 2025, 2025 / Q1 or 2025.
std::string vatPeriodLabel(const vatPeriod& p) {
  if (p.Month > 0) return monatsNameDE(p.Month) + " " + std::to_string(p.Year);
  if (p.Quarter > 0) return std::to_string(p.Year) + " / Q" + std::to_string(p.Quarter);
  return std::to_string(p.Year);
}

// For file names, without spaces or slashes: 2025-02, 2025-Q1 or 2025.
std::string vatPeriodFile(const vatPeriod& p) {
  char buf[32];
  if (p.Month > 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d", p.Year, p.Month);
  else if (p.Quarter > 0)
    std::snprintf(buf, sizeof buf, "%04d-Q%d", p.Year, p.Quarter);
  else
    std::snprintf(buf, sizeof buf, "%d", p.Year);
  return buf;
}

vatBetriebAuswahl vatReturnBetriebSelection(Server& s, httpd::Request& r) {
  vatBetriebAuswahl a;
  try {
    a.Betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    // The page goes on without businesses; it then shows its hint.
    log::line(log::kFehler, std::string("UStVA: Betriebe laden: ") + e.what());
  }
  const std::string sel = betriebSelektor(r);
  if (sel == "all") {
    // With "all" no single business is set, so callers have to check Alle before they use Betrieb.
    a.Alle = true;
    return a;
  }
  int64_t id = formGanzzahl(sel);
  // The cookie is asked only if the request names no positive ID.
  if (id <= 0) {
    id = 0;
    if (auto c = auth::requestCookie(r, kBetriebCookie)) id = formGanzzahl(*c);
  }
  // An ID counts only if it is in the loaded list; one from an old cookie that is no longer there
  // falls through to the first business.
  for (const auto& b : a.Betriebe)
    if (b.ID == id) a.Betrieb = b;
  if (!a.Betrieb && !a.Betriebe.empty()) a.Betrieb = a.Betriebe.front();
  return a;
}

// Unlike the selection above, this has no fallback to cookie or first business. Unexpected errors
// are logged and then reported as NotFound too, so callers have one case to handle.
betriebe::Betrieb vatReturnRequiredBetrieb(Server& s, httpd::Request& r) {
  const int64_t id = formGanzzahl(betriebSelektor(r));
  if (id <= 0) throw NotFound("Betrieb nicht gefunden");
  try {
    return s.Betriebe->Get(id);
  } catch (const NotFound&) {
    throw NotFound("Betrieb nicht gefunden");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betrieb laden: ") + e.what());
    throw NotFound("Betrieb nicht gefunden");
  }
}

std::vector<int> vatJahre() {
  std::vector<int> out;
  // Newest year first: in 2026 the list is 2026, 2025, 2024. It is empty if the clock stands
  // before 2024.
  for (int y = heuteJahr(); y >= 2024; --y) out.push_back(y);
  return out;
}

}  // namespace kh::web
