/*
 * Counts a customer's projects per status with one grouped query, limited to the permitted
 * businesses and projects without one.
 */
#include "projects/kundenprojekte.h"

#include "db/woertersuche.h"

namespace kh::projects {

std::map<std::string, int64_t> ProjekteDesKundenJeStatus(const db::DB& db, int64_t kunde,
                                                         const betriebe::BetriebFreigabe& erlaubt) {
  std::map<std::string, int64_t> out;
  // NULL and an empty status are separate groups in SQL but share the key "", so counts are added,
  // not assigned.
  for (const auto& row : db.query("SELECT `status`, COUNT(*) FROM `erp_projects` WHERE `customer_id` = ? AND (" +
                                      erlaubt.sql("`betrieb_id`") + " OR `betrieb_id` IS NULL) GROUP BY `status`",
                                  {kunde}))
    out[db::textOderLeer(row, 0)] += row.get<int64_t>(1);
  return out;
}

}  // namespace kh::projects
