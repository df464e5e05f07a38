#pragma once
// The list of all SEPA mandates across customers, with search.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// One mandate with its customer and business.
struct MandatsZeile {
  int64_t ID = 0;
  std::string Referenz, IBAN, BIC, Kontoinhaber;
  std::string Unterschrieben;  // year-month-day, "" when none
  std::string Status;
  int64_t CustomerID = 0;
  std::string KundenNummer, Firma, Vorname, Nachname;
  int64_t BetriebID = 0;  // 0: for every business
  std::string BetriebName;
};
// The mandates of the allowed businesses and those for every business,
// whose reference, IBAN, customer last name or company contains the search;
// by status, newest signature first, then highest id; at most 2000.
std::vector<MandatsZeile> MandateListe(const db::DB& db, const BetriebFreigabe& erlaubt, const std::string& suche);

}  // namespace kh::betriebe
