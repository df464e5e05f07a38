/*
 * Decides which businesses a user may see, by combining the rows of user_betrieb_access with the
 * permissions of the role. A user without rows is unrestricted and any row restricts, so reading
 * and writing must both keep a restriction to nothing distinct from none. Failed reads of the
 * access rows are thrown on, never taken as an empty result.
 */
#include "betriebe/stamm/zugriff.h"

#include <algorithm>

#include "db/kept.h"
#include "common/error.h"

namespace kh::betriebe {

bool BetriebFreigabe::erlaubt(int64_t betriebID) const {
  return !Restricted || std::find(IDs.begin(), IDs.end(), betriebID) != IDs.end();
}

// Gives a condition for a WHERE clause: IDs 3 and 7 with column "b.id" yield "b.id IN (3, 7)". No
// ids need a condition of their own, since MySQL rejects an empty IN list.
std::string BetriebFreigabe::sql(std::string_view column) const {
  if (!Restricted) return "1=1";
  if (IDs.empty()) return "1=0";
  std::string s = std::string(column) + " IN (";
  for (size_t i = 0; i < IDs.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(IDs[i]);
  }
  return s + ")";
}

BetriebFreigabe UserBetriebIDs(const db::DB& db, int64_t userID) {
  BetriebFreigabe f = BetriebFreigabe::Alle();
  try {
    auto rows = db.query("SELECT `betrieb_id` FROM `user_betrieb_access` WHERE `user_id` = ?", {userID});
    for (const auto& row : rows) {
      // the marker row of a restriction to no business carries no id
      if (int64_t id = row.get<int64_t>(0); id > 0) f.IDs.push_back(id);
    }
    // Any row restricts, also one without a usable id.
    f.Restricted = !rows.empty();
  } catch (const std::exception&) {
    // A restriction that cannot be read grants nothing and is a failure of
    // the request, not an empty list of businesses.
    rethrowWrapped("Betriebs-Freigaben von Benutzer " + std::to_string(userID) + " konnten nicht gelesen werden");
  }
  return f;
}

std::set<int64_t> BenutzerMitBetriebsauswahl(const db::DB& db) {
  std::set<int64_t> out;
  try {
    for (const auto& row : db.query("SELECT DISTINCT `user_id` FROM `user_betrieb_access`"))
      out.insert(row.get<int64_t>(0));
  } catch (const std::exception&) {
    rethrowWrapped("Betriebs-Freigaben der Benutzer konnten nicht gelesen werden");
  }
  return out;
}

std::vector<int64_t> ErlaubteBetriebIDs(const db::DB& db, const BetriebFreigabe& f) {
  // A restriction to nothing returns an empty list here; it must not fall through to the full
  // list.
  if (f.Restricted) return f.IDs;
  return AlleBetriebIDs(db);
}

std::map<int64_t, BetriebFreigabe> AlleUserBetriebIDs(const db::DB& db) {
  std::map<int64_t, BetriebFreigabe> out;
  try {
    for (const auto& row : db.query("SELECT `user_id`, `betrieb_id` FROM `user_betrieb_access`")) {
      // The entry is created by the first row, before its id is looked at, so a user with just the
      // marker row appears too. Users without rows are missing from the map, which means
      // unrestricted.
      BetriebFreigabe& f = out.try_emplace(row.get<int64_t>(0), BetriebFreigabe::Nur({})).first->second;
      // the marker row of a restriction to no business carries no id
      if (int64_t id = row.get<int64_t>(1); id > 0) f.IDs.push_back(id);
    }
  } catch (const std::exception&) {
    rethrowWrapped("Betriebs-Freigaben der Benutzer konnten nicht gelesen werden");
  }
  return out;
}

BetriebFreigabe AllowedBetriebIDs(const db::DB& db, int64_t userID, const PermissionCheck& can) {
  std::vector<int64_t> alle;
  // The list is read only when the role is limited, the one case in which FreigabeAus uses it.
  // Both conditions must stay the same, or a limited role would be checked against an empty list.
  if (!(can("*") || can("betriebe"))) {
    try {
      alle = AlleBetriebIDs(db);
    } catch (const std::exception&) {
      rethrowWrapped("Betriebsliste für die Rechteprüfung konnte nicht gelesen werden");
    }
  }
  return FreigabeAus(UserBetriebIDs(db, userID), alle, can);
}

// Intersects both limits; a side without a limit leaves the other as it is. A user restricted to 2
// and 5 whose role grants 5 and 9 gets 5 alone.
BetriebFreigabe FreigabeAus(const BetriebFreigabe& user, const std::vector<int64_t>& alleBetriebe,
                            const PermissionCheck& can) {
  const bool roleLimited = !(can("*") || can("betriebe"));
  std::vector<int64_t> grant;
  if (roleLimited)
    for (const int64_t id : alleBetriebe)
      if (can("betriebe.unit." + std::to_string(id))) grant.push_back(id);
  if (!user.Restricted) {
    if (!roleLimited) return BetriebFreigabe::Alle();
    return {grant, true};
  }
  if (!roleLimited) return user;
  BetriebFreigabe both{{}, true};
  for (int64_t id : grant)
    if (user.erlaubt(id)) both.IDs.push_back(id);
  return both;
}

// Replaces all rows in one transaction: a failure after the delete would otherwise leave the user
// without rows, and so unrestricted. An empty list does lift the restriction; SetUserKeinBetrieb
// is the way to grant nothing.
void SetUserBetriebIDs(const db::DB& db, int64_t userID, const std::vector<int64_t>& ids) {
  db.transaction([&](db::Tx& tx) {
    tx.exec("DELETE FROM `user_betrieb_access` WHERE `user_id` = ?", {userID});
    for (int64_t id : ids)
      tx.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {userID, id});
  });
}

void SetUserKeinBetrieb(const db::DB& db, int64_t userID) { SetUserBetriebIDs(db, userID, {kKeinBetrieb}); }

std::vector<int64_t> AlleBetriebIDs(const db::DB& db) {
  // Asked by lists and the dashboard: kept while no business changed.
  static db::Kept<uint64_t, std::vector<int64_t>> gemerkt(8);
  // Taken before the query, so a change in between leaves a newer list under the older version,
  // not an outdated list under the new one.
  const auto v = db.version(daten::kBetriebe);
  return gemerkt.get(v, v ? v->source : 0, [&] {
    std::vector<int64_t> alle;
    for (const auto& row : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) alle.push_back(row.get<int64_t>(0));
    return alle;
  });
}

bool BetriebMitSlugVorhanden(const db::DB& db, const std::string& slug) {
  return db.queryOpt("SELECT `id` FROM `betriebe` WHERE `slug` = ?", {slug}).has_value();
}

}  // namespace kh::betriebe
