/*
 * Searches active assets by typed words: the words become a bound condition on inventory number
 * and name, an optional business filter is added, and the rows are copied into hits.
 */
#include "finance/anlagen/suchtreffer.h"

#include "db/inliste.h"
#include "db/woertersuche.h"

namespace kh::finance {

std::vector<AnlageTreffer> AktiveAnlagenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                   const std::optional<std::vector<int64_t>>& erlaubt) {
  auto [bed, p] = db::woerterBedingung({"a.`inventory_number`", "a.`name`"}, woerter);
  std::vector<AnlageTreffer> out;
  if (bed.empty()) return out;
  std::string filter;
  // The ids join p after the search words, so the filter must also follow the condition in the
  // SQL. With a list given, assets without a business drop out, because NULL matches no IN list.
  if (erlaubt) filter = erlaubt->empty() ? " AND 1=0" : " AND a.`betrieb_id` IN (" + db::inListe(*erlaubt, p) + ")";
  for (const auto& row : db.query("SELECT a.`id`, a.`inventory_number`, a.`name`, a.`current_book_value` FROM "
                                  "`assets` a WHERE (" +
                                      bed + ")" + filter +
                                      " AND a.`status` = 'active' ORDER BY a.`inventory_number` LIMIT 15",
                                  p))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1), db::textOderLeer(row, 2),
                   row.opt<double>(3).value_or(0.0)});
  return out;
}

}  // namespace kh::finance
