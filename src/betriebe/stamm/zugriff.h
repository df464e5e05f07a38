#pragma once
// Which businesses a user may see: the role's permission keys combined with
// the user's own selection in `user_betrieb_access`.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Restricted false: every business; restricted true: exactly IDs (none
// when empty). A default-made one allows nothing: every business is given
// only on purpose (Alle()).
struct BetriebFreigabe {
  std::vector<int64_t> IDs;
  bool Restricted = true;

  static BetriebFreigabe Alle() { return {{}, false}; }
  static BetriebFreigabe Nur(std::vector<int64_t> ids) { return {std::move(ids), true}; }

  bool erlaubt(int64_t betriebID) const;
  // The one SQL condition limiting `column` (a fixed expression of the
  // caller, never request data) to the allowed businesses: "1=1" without
  // restriction, "1=0" for none, else "column IN (1, 2)". The ids are
  // integers written as numbers, so the condition needs no parameters.
  std::string sql(std::string_view column) const;
};

using PermissionCheck = std::function<bool(const std::string& key)>;

// The businesses a user may reach; a restriction that cannot be read throws
// (it never widens nor empties the answer silently).
BetriebFreigabe AllowedBetriebIDs(const db::DB& db, int64_t userID, const PermissionCheck& can);
// The same from what was read before: the user's own selection
// (UserBetriebIDs) and the ids of every business (AlleBetriebIDs).
BetriebFreigabe FreigabeAus(const BetriebFreigabe& eigene, const std::vector<int64_t>& alleBetriebe,
                            const PermissionCheck& can);
BetriebFreigabe UserBetriebIDs(const db::DB& db, int64_t userID);
// The own selection of every user that has one, in one statement.
std::map<int64_t, BetriebFreigabe> AlleUserBetriebIDs(const db::DB& db);
// The users that carry a selection of their own (restricted whatever their
// role grants); one statement for all of them.
std::set<int64_t> BenutzerMitBetriebsauswahl(const db::DB& db);
// The ids a restriction allows, spelled out: its own list, or the id of
// every business when it restricts nothing (for statements that take a
// list of businesses).
std::vector<int64_t> ErlaubteBetriebIDs(const db::DB& db, const BetriebFreigabe& f);
// Replaces the user's rows in one transaction (an empty list lifts the
// per-user restriction).
void SetUserBetriebIDs(const db::DB& db, int64_t userID, const std::vector<int64_t>& ids);

// A restriction to no business at all: one marker row with the id 0, which
// no business has. UserBetriebIDs reads it as restricted with no ids.
inline constexpr int64_t kKeinBetrieb = 0;
void SetUserKeinBetrieb(const db::DB& db, int64_t userID);
// The ids of every business, by id.
std::vector<int64_t> AlleBetriebIDs(const db::DB& db);
// Whether a business has the slug.
bool BetriebMitSlugVorhanden(const db::DB& db, const std::string& slug);

}  // namespace kh::betriebe
