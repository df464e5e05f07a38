#pragma once
// The period, business and links of the EÜR detail pages.
#include <map>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

struct euerPeriode {
  int Year = 0, Month = 0, Quarter = 0;
  std::string Mode;  // "custom", "month", "quarter" or "annual"
  std::string From, To;
};
// year 1990..2100 (else this year); both dates given: custom, unchecked;
// else mode month / quarter / the whole year.
euerPeriode euerResolvePeriod(httpd::Request& r);
// "betrieb" when the user may see it, else the current business (its error).
betriebe::Betrieb euerBetrieb(Server& s, httpd::Request& r);

struct euerURLs {
  std::string Seite;    // page base ending in "&"
  std::string Export;   // with export=ods
  std::string Zurueck;  // the EÜR tab of the statistics page
};
euerURLs euerDetailURLs(const std::string& basisPfad, int64_t betrieb, int year, const std::string& selektor,
                        const std::string& wert, const std::string& von, const std::string& bis);
std::string euerCategoryLabel(const std::string& key);
// "euer_pruefung_<slug|name|id>_<year>.ods", runs outside [A-Za-z0-9_-] as "_".
std::string euerAuditDateiname(const betriebe::Betrieb& b, int year);
const std::map<std::string, std::string>& euerIncomeBucketLabels();
const std::map<std::string, std::string>& euerExpenseKeyLabels();

}  // namespace kh::web
