#include "shop/verbindungsnamen.h"

#include "db/woertersuche.h"

namespace kh::shop {

std::vector<VerbindungsName> VerbindungsnamenDesBetriebs(const db::DB& db, int64_t betriebID) {
  std::vector<VerbindungsName> out;
  for (const auto& row : db.query("SELECT `id`, `name` FROM `shop_connections` WHERE `betrieb_id` = ? ORDER BY `name` ASC",
                                  {betriebID}))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1)});
  return out;
}

std::set<int64_t> VerbindungenDerBetriebe(const db::DB& db, const betriebe::BetriebFreigabe& erlaubt) {
  std::set<int64_t> out;
  for (const auto& row : db.query("SELECT `id` FROM `shop_connections` WHERE " + erlaubt.sql("`betrieb_id`")))
    out.insert(row.get<int64_t>(0));
  return out;
}

}  // namespace kh::shop
