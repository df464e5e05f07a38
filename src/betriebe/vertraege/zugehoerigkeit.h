#pragma once
// Which business a vehicle, premise, contract or premise document belongs
// to, asked before a form of one business may change the record.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The business of the record; none when there is no such record.
std::optional<int64_t> BetriebDesFahrzeugs(const db::DB& db, int64_t vehicleID);
std::optional<int64_t> BetriebDerRaeumlichkeit(const db::DB& db, int64_t premiseID);
std::optional<int64_t> BetriebDesVertrags(const db::DB& db, int64_t contractID);
std::optional<int64_t> BetriebDesRaumdokuments(const db::DB& db, int64_t documentID);

// The vehicles and premises of the business (id, name) as a contract form
// offers them: active ones first, then by name.
std::vector<std::pair<int64_t, std::string>> FahrzeugeZurWahl(const db::DB& db, int64_t betriebID);
std::vector<std::pair<int64_t, std::string>> RaeumlichkeitenZurWahl(const db::DB& db, int64_t betriebID);

}  // namespace kh::betriebe
