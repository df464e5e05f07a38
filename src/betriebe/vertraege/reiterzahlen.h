#pragma once
// The figures the vehicle, premise and contract tabs of a business show
// beside their records: cost positions per kind, the EÜR key of a contract's
// account and what was booked on the contracts in a year.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Per cost kind of the premise: the positions due (else valid from) within
// [von, bis), and those due, valid or starting their period within it.
struct KostenartZahlen {
  int64_t NachFaelligkeit = 0, NachZeitraum = 0;
};
std::map<std::string, KostenartZahlen> KostenpositionenJeArt(const db::DB& db, int64_t premiseID,
                                                             const std::string& von, const std::string& bis);

// The account's number and name with the business's EÜR key for it, else
// its report key ("" when neither).
struct KontoMitEuerSchluessel {
  std::string Nummer, Name, Schluessel;
};
std::optional<KontoMitEuerSchluessel> KontoMitEuerSchluesselLesen(const db::DB& db, int64_t betriebID,
                                                                  int64_t accountID);

// Sum and count of the business's expense postings dated von..bis
// (inclusive) per reference among the given ones, without VAT rows,
// cancelled, reversed and reversal postings; in one query per 200.
std::map<std::string, std::pair<double, int64_t>> GebuchteAufwaendeJeReferenz(
    const db::DB& db, const std::vector<std::string>& referenzen, const std::string& von, const std::string& bis,
    int64_t betriebID);

}  // namespace kh::betriebe
