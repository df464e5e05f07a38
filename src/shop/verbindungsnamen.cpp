/*
 * Answers small questions about shop connections straight from the tables, with one query per
 * function and nothing kept between calls.
 */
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
  // The permission object writes the condition on the business column itself, so filtering happens
  // in the database.
  for (const auto& row : db.query("SELECT `id` FROM `shop_connections` WHERE " + erlaubt.sql("`betrieb_id`")))
    out.insert(row.get<int64_t>(0));
  return out;
}

std::vector<AktiveVerbindung> AktiveVerbindungenMitBetrieb(const db::DB& db) {
  std::vector<AktiveVerbindung> out;
  // The columns arrive as id, name, business name, business id, which is why they are read as 0,
  // 3, 1, 2 to match the struct. The inner join leaves out a connection without a business row.
  for (const auto& row : db.query("SELECT sc.`id`, sc.`name`, b.`name`, sc.`betrieb_id` FROM `shop_connections` sc JOIN "
                                  "`betriebe` b ON b.`id` = sc.`betrieb_id` WHERE sc.`is_active` = 1 ORDER BY b.`name`, "
                                  "sc.`name`"))
    out.push_back({row.get<int64_t>(0), row.get<int64_t>(3), row.get<std::string>(1), row.get<std::string>(2)});
  return out;
}

int64_t BestellungenDerVerbindung(const db::DB& db, int64_t verbindungID) {
  // COUNT returns a row even when nothing matches, so an unknown connection gives 0.
  return db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_connection_id` = ?", {verbindungID}).get<int64_t>(0);
}

}  // namespace kh::shop
