/*
 * Answers ownership questions about vehicles, premises, contracts and premise documents, and lists
 * a business's vehicles and premises, each with one parameterised SELECT. The public functions
 * supply just the statement and the id; two local helpers run it and read the columns by position,
 * so the column order in the SQL text has to match what the helper reads.
 */
#include "betriebe/vertraege/zugehoerigkeit.h"

#include <string>

namespace kh::betriebe {
namespace {

// The statement needs one placeholder and the business id as its first column. No row gives
// nullopt, so an unknown id can't be mistaken for a business.
std::optional<int64_t> betriebDerZeile(const db::DB& db, const char* sql, int64_t id) {
  auto rows = db.query(sql, {id});
  if (rows.empty()) return std::nullopt;
  return rows[0].get<int64_t>(0);
}

}  // namespace

std::optional<int64_t> BetriebDesFahrzeugs(const db::DB& db, int64_t vehicleID) {
  return betriebDerZeile(db, "SELECT `betrieb_id` FROM `betrieb_vehicles` WHERE `id` = ?", vehicleID);
}

std::optional<int64_t> BetriebDerRaeumlichkeit(const db::DB& db, int64_t premiseID) {
  return betriebDerZeile(db, "SELECT `betrieb_id` FROM `betrieb_premises` WHERE `id` = ?", premiseID);
}

std::optional<int64_t> BetriebDesVertrags(const db::DB& db, int64_t contractID) {
  return betriebDerZeile(db, "SELECT `betrieb_id` FROM `betrieb_contracts` WHERE `id` = ?", contractID);
}

std::optional<int64_t> BetriebDesRaumdokuments(const db::DB& db, int64_t documentID) {
  return betriebDerZeile(db, "SELECT `betrieb_id` FROM `betrieb_premise_documents` WHERE `id` = ?", documentID);
}

namespace {

// Keeps the order of the rows, so sorting rests with the ORDER BY in the caller's statement.
std::vector<std::pair<int64_t, std::string>> zurWahl(const db::DB& db, const char* sql, int64_t betriebID) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const auto& row : db.query(sql, {betriebID})) out.emplace_back(row.get<int64_t>(0), row.get<std::string>(1));
  return out;
}

}  // namespace

std::vector<std::pair<int64_t, std::string>> FahrzeugeZurWahl(const db::DB& db, int64_t betriebID) {
  return zurWahl(db, "SELECT `id`, `name` FROM `betrieb_vehicles` WHERE `betrieb_id` = ? ORDER BY `is_active` DESC, `name`",
                 betriebID);
}

std::vector<std::pair<int64_t, std::string>> RaeumlichkeitenZurWahl(const db::DB& db, int64_t betriebID) {
  return zurWahl(db, "SELECT `id`, `name` FROM `betrieb_premises` WHERE `betrieb_id` = ? ORDER BY `is_active` DESC, `name`",
                 betriebID);
}

}  // namespace kh::betriebe
