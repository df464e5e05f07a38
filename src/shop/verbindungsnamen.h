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

// An active connection with its business's name.
struct AktiveVerbindung {
  int64_t ID = 0, BetriebID = 0;
  std::string Name, BetriebName;
};
// The active connections of every business, by business name and name.
std::vector<AktiveVerbindung> AktiveVerbindungenMitBetrieb(const db::DB& db);

// How many orders were imported through the connection.
int64_t BestellungenDerVerbindung(const db::DB& db, int64_t verbindungID);

}  // namespace kh::shop
