/*
 * Turns a filter into parameterized SQL over the audit log and returns one page of entries with
 * the counts a pager needs. List builds one WHERE text and one argument list, uses both for the
 * count and again for the page query, and clamps the requested page in between. Filter values
 * travel as bound arguments, so a placeholder added to the text needs its argument at the same
 * position in the list.
 */
#include "gdpr/gdpr.h"

#include "common/error.h"
#include "db/inliste.h"

namespace kh::gdpr {

ListResult Repository::List(Filter f) const {
  if (f.Page < 1) f.Page = 1;
  std::string where = "1=1";
  db::Params args;
  if (!f.Query.empty()) {
    std::string pattern = "%" + f.Query + "%";
    std::string alt =
        "a.`action` LIKE ? OR a.`entity_type` LIKE ? OR a.`entity_id` LIKE ? OR a.`user_name` LIKE ?";
    for (int i = 0; i < 4; ++i) args.push_back(pattern);
    auto in = [&](const char* col, const std::vector<std::string>& keys) {
      // An empty key list adds nothing, because IN () is not valid SQL on MariaDB.
      if (keys.empty()) return;
      alt += std::string(" OR a.`") + col + "` IN (" + db::platzhalter(keys.size()) + ")";
      args.insert(args.end(), keys.begin(), keys.end());
    };
    in("action", f.QueryAktionen);
    in("entity_type", f.QueryObjekte);
    where += " AND (" + alt + ")";
  }
  if (!f.EntityType.empty()) {
    where += " AND a.`entity_type` = ?";
    args.push_back(f.EntityType);
  }
  if (f.UserID > 0) {
    where += " AND a.`user_id` = ?";
    args.push_back(f.UserID);
  }
  if (!f.DateFrom.empty()) {
    where += " AND a.`created_at` >= ?";
    args.push_back(f.DateFrom + " 00:00:00");
  }
  if (!f.DateTo.empty()) {
    where += " AND a.`created_at` <= ?";
    // Both days count in full: from 2026-03-31 to 2026-03-31 covers 00:00:00 through 23:59:59.
    args.push_back(f.DateTo + " 23:59:59");
  }

  ListResult res;
  try {
    res.Total = DB.queryRow("SELECT COUNT(*) FROM `audit_log` a WHERE " + where, args).get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Audit-Log zählen fehlgeschlagen");
  }
  res.PerPage = 50;
  // Rounds up: 120 rows give (120 + 49) / 50 = 3 pages, and an empty result still has page 1.
  res.TotalPages = std::max<int64_t>(1, (res.Total + 49) / 50);
  // Clamped before the offset is computed, so page 9 of 3 shows the last page (offset 100) and not
  // an empty list.
  if (f.Page > res.TotalPages) f.Page = res.TotalPages;
  res.Page = f.Page;

  db::Rows rows;
  db::Params pageArgs = args;
  pageArgs.push_back(int64_t(50));
  pageArgs.push_back((f.Page - 1) * 50);
  try {
    // The id breaks ties between equal timestamps and so keeps the order fixed across pages. The
    // LEFT JOIN keeps entries that have no matching user.
    rows = DB.query(
        "SELECT a.`id`, a.`user_id`, a.`user_name`, u.`display_name`, a.`action`, a.`entity_type`, a.`entity_id`, "
        "a.`ip_address`, a.`created_at`, a.`new_values`, a.`old_values` FROM `audit_log` a "
        "LEFT JOIN `users` u ON u.`id` = a.`user_id` WHERE " +
            where + " ORDER BY a.`created_at` DESC, a.`id` DESC LIMIT ? OFFSET ?",
        pageArgs);
  } catch (const std::exception&) {
    rethrowWrapped("Audit-Log laden fehlgeschlagen");
  }
  for (const auto& r : rows) {
    Entry e;
    e.ID = r.get<int64_t>(0);
    e.UserID = r.opt<int64_t>(1);
    e.UserName = r.opt<std::string>(2);
    e.UserDisplay = r.opt<std::string>(3);
    e.Action = r.get<std::string>(4);
    e.EntityType = r.get<std::string>(5);
    e.EntityID = r.opt<std::string>(6);
    e.IPAddress = r.opt<std::string>(7);
    e.CreatedAt = r.get<std::string>(8);
    e.NewValues = r.opt<std::string>(9);
    e.OldValues = r.opt<std::string>(10);
    res.Entries.push_back(std::move(e));
  }
  return res;
}

std::vector<std::string> Repository::EntityTypes() const {
  std::vector<std::string> out;
  for (const auto& r : DB.query(
           "SELECT DISTINCT `entity_type` FROM `audit_log` WHERE `entity_type` IS NOT NULL AND `entity_type` <> '' "
           "ORDER BY `entity_type`"))
    out.push_back(r.get<std::string>(0));
  return out;
}

}  // namespace kh::gdpr
