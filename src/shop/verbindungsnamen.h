#pragma once
// The shop connections by name only, for filters and links on pages that
// need neither their settings nor their secrets.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::shop {

struct VerbindungsName {
  int64_t ID = 0;
  std::string Name;  // NULL reads as ""
};

// The business's connections, by name.
std::vector<VerbindungsName> VerbindungsnamenDesBetriebs(const db::DB& db, int64_t betriebID);
// The ids of the connections of the allowed businesses.
std::set<int64_t> VerbindungenDerBetriebe(const db::DB& db, const betriebe::BetriebFreigabe& erlaubt);

}  // namespace kh::shop
