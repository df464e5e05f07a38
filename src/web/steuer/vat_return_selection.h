#pragma once
// The reporting period of the tax pages (a month, a quarter or a year of one
// calendar year), read from a request or from the remembered choice in the
// cookie "betriebe_vat_return_period", and the business those pages work on.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

inline constexpr const char* kVatPeriodCookie = "betriebe_vat_return_period";

struct vatPeriod {
  int Year = 0;
  int Month = 0;
  int Quarter = 0;
  std::string Mode;  // "month", "quarter" or "year"
  std::string From, To;
};

// Normalises the values (year 0 = current year; "annual" = "year"; a month
// or quarter out of range is defaulted only when its mode word asks for it).
vatPeriod resolveVatPeriodFromValues(int year, int month, int quarter, std::string mode);
std::pair<std::string, std::string> vatRange(int year, int month, int quarter);
// YYYY-MM-DD of the last day; a month beyond 12 rolls into the next year.
std::string lastDayOfMonth(int year, int month);
// From the URL query, else the cookie; always writes the cookie.
vatPeriod resolveVatReturnPeriod(Server& s, httpd::Response& w, httpd::Request& r);
// From the form values only; a month always wins over a quarter.
vatPeriod vatPeriodFromRequest(httpd::Request& r);
std::string vatPeriodLabel(const vatPeriod& p);
std::string vatPeriodFile(const vatPeriod& p);
// "Januar" … "Dezember" for 1 … 12, else "".
std::string monatsNameDE(int month);

struct vatBetriebAuswahl {
  std::vector<betriebe::Betrieb> Betriebe;
  std::optional<betriebe::Betrieb> Betrieb;
  bool Alle = false;
};
// Never fails; may select no business.
vatBetriebAuswahl vatReturnBetriebSelection(Server& s, httpd::Request& r);
// The business named by "betrieb" (else "betrieb_id"), active or not;
// throws NotFound "Betrieb nicht gefunden".
betriebe::Betrieb vatReturnRequiredBetrieb(Server& s, httpd::Request& r);
// The year choices of the tax pages: this year down to 2024.
std::vector<int> vatJahre();

}  // namespace kh::web
