#pragma once
// The chart accounts the live search of the pickers offers for the typed
// words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct KontoTreffer {
  int64_t ID = 0;
  std::string Nummer, Name, Typ;  // NULL reads as ""
};

// Up to 15 active accounts with every word in number or name, by number;
// with nurAufwand only expense accounts and the fixed-asset accounts
// (equipment, property, financial assets).
std::vector<KontoTreffer> KontenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter, bool nurAufwand);

// The active accounts of the type (e.g. "liability"), by number.
std::vector<KontoTreffer> AktiveKontenDesTyps(const db::DB& db, const std::string& typ);
// Number and name of an account of any state; none for an unknown id.
std::optional<KontoTreffer> KontoZu(const db::DB& db, int64_t id);

}  // namespace kh::finance
