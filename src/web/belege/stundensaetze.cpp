/*
 * Answers with the hourly rates for a document as JSON, without changing anything. The document is
 * loaded first, because its business decides both the access and the rates. Customer and date from
 * the request take precedence over the document's own, so the editor can ask for values not saved
 * yet.
 */
#include "web/belege/stundensaetze.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <exception>
#include <string>

#include "betriebe/belege/belege.h"
#include "betriebe/artikel/standardsaetze.h"
#include "common/strings.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

// A valid calendar date written year-month-day.
bool stundenDatum(const std::string& s) {
  // Length and dashes come first: the indexes below need ten characters, and once the digits are
  // checked stoi can't throw.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const std::chrono::year_month_day d{std::chrono::year{std::stoi(s.substr(0, 4))},
                                      std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(s.substr(8, 2))))};
  // Rejects days the calendar lacks, such as 2026-02-30, which passes the digit check.
  return d.ok();
}

}  // namespace

void handleBelegStundensaetze(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  }
  // Only possible after loading, as the business is known from the document.
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::writeJSON(w, 403, boost::json::object{{"ok", false}});
  int64_t kunde = formGanzzahl(ersterWert(r, "customer_id"));
  if (kunde <= 0) kunde = d.CustomerID;
  std::string datum = trim(ersterWert(r, "date"));
  // A missing or invalid date falls back to the document's; the cut drops a time behind it, if
  // there is one.
  if (!stundenDatum(datum)) datum = d.DocumentDate.substr(0, std::min<size_t>(d.DocumentDate.size(), 10));
  boost::json::array saetze;
  for (const auto& satz : betriebe::BetriebDefaultPriceRepository(s.DB).ResolveHourlyRates(kunde, d.BetriebID, datum))
    saetze.push_back(boost::json::object{{"name", satz.Name},
                                         {"price_net", satz.HourlyRate},
                                         {"unit_code", "HUR"},
                                         {"quelle", satz.Quelle},
                                         {"is_default", satz.IsDefault}});
  httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"saetze", saetze}});
}

}  // namespace kh::web
