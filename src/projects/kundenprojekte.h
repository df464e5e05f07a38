#pragma once
// How many projects a customer has in each status.
#include <cstdint>
#include <map>
#include <string>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::projects {

// The customer's projects of the allowed businesses and those without one,
// counted per stored status ("" for none).
std::map<std::string, int64_t> ProjekteDesKundenJeStatus(const db::DB& db, int64_t kunde,
                                                         const betriebe::BetriebFreigabe& erlaubt);

}  // namespace kh::projects
