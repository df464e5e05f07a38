#include "users/suchtreffer.h"

#include "db/woertersuche.h"

namespace kh::users {

std::vector<BenutzerTreffer> BenutzerZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [bed, p] = db::woerterBedingung({"`username`", "`display_name`", "`email`"}, woerter);
  std::vector<BenutzerTreffer> out;
  if (bed.empty()) return out;
  for (const auto& row : db.query("SELECT `id`, `username`, `display_name` FROM `users` WHERE `is_active` = 1 AND (" +
                                      bed +
                                      ") ORDER BY CASE WHEN TRIM(`display_name`) = '' THEN `username` ELSE "
                                      "TRIM(`display_name`) END LIMIT 15",
                                  p))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1), db::textOderLeer(row, 2)});
  return out;
}

}  // namespace kh::users
