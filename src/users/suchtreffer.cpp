/*
 * Finds active users by typed words and gives the name to show for one user id, both read from the
 * `users` table.
 */
#include "users/suchtreffer.h"

#include "db/woertersuche.h"

namespace kh::users {

std::vector<BenutzerTreffer> BenutzerZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [bed, p] = db::woerterBedingung({"`username`", "`display_name`", "`email`"}, woerter);
  std::vector<BenutzerTreffer> out;
  // Without a condition the statement would contain "AND ()", which is no valid SQL, so no words
  // means no hits.
  if (bed.empty()) return out;
  for (const auto& row : db.query("SELECT `id`, `username`, `display_name` FROM `users` WHERE `is_active` = 1 AND (" +
                                      bed +
                                      ") ORDER BY CASE WHEN TRIM(`display_name`) = '' THEN `username` ELSE "
                                      "TRIM(`display_name`) END LIMIT 15",
                                  p))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1), db::textOderLeer(row, 2)});
  return out;
}

std::optional<std::string> BenutzerAnzeigename(const db::DB& db, int64_t userID) {
  auto u = db.queryOpt("SELECT COALESCE(`display_name`, ''), `username` FROM `users` WHERE `id` = ?", {userID});
  if (!u) return std::nullopt;
  // COALESCE has already turned NULL into "", so one test covers both a missing and an empty
  // display name.
  return u->at(0).asString().empty() ? u->at(1).asString() : u->at(0).asString();
}

}  // namespace kh::users
