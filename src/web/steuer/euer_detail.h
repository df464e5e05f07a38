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
  bool Ungueltig = false;  // custom dates that are no dates or in the wrong order
};
// The answer to a period that cannot be used, without the text typed.
inline constexpr const char* kEuerZeitraumUngueltig =
    "Ungültiger Zeitraum: bitte zwei Daten im Format JJJJ-MM-TT angeben, das erste nicht nach dem zweiten.";
// year 1990..2100 (else this year); both dates given: custom, checked as
// dates (Ungueltig when not); else mode month / quarter / the whole year.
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
