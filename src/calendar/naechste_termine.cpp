/*
 * Reads upcoming appointments together with their projects in one query, earliest first, and
 * copies the columns into plain structs. The inner join drops appointments without a project, and
 * cancelled ones are filtered out.
 */
#include <algorithm>

#include "calendar/calendar.h"
#include "db/inliste.h"

namespace kh::calendar {

std::vector<Repository::Naechster> Repository::NaechsteTermineFuerStartseite(
    const std::string& ab, int limit, const std::optional<std::vector<int64_t>>& erlaubt) const {
  // The values in p must follow the placeholders in the SQL: the start, then whatever the filter
  // of nurBetriebe adds, and the limit last.
  db::Params p{ab};
  const std::string w = db::nurBetriebe(erlaubt, "a.betrieb_id", p);
  p.emplace_back(int64_t(limit));
  std::vector<Naechster> out;
  for (const auto& row :
       DB.query("SELECT a.id, a.title, a.location, a.start_at, a.all_day, a.project_id, p.project_number, p.name "
                "FROM erp_appointments a JOIN erp_projects p ON p.id = a.project_id "
                "WHERE a.start_at >= ? AND a.status <> 'cancelled'" +
                    w + " ORDER BY a.start_at ASC LIMIT ?",
                p)) {
    Naechster n;
    n.ID = row.get<int64_t>(0);
    n.Titel = row.opt<std::string>(1).value_or("");
    n.Ort = row.opt<std::string>(2);
    // DATETIME columns come as text or, from some drivers, as bytes.
    const db::Value& beginn = row.at(3);
    if (const auto* t = std::get_if<std::string>(&beginn.storage())) {
      // Cuts to the minute: "2026-03-09 08:00:00" becomes "2026-03-09 08:00".
      n.Beginn = t->substr(0, 16);
    } else if (const auto* b = std::get_if<db::Blob>(&beginn.storage())) {
      // Iterators do not stop at the end as substr does, hence the cap.
      n.Beginn.assign(b->begin(), b->begin() + long(std::min<size_t>(16, b->size())));
    }
    n.GanzerTag = row.opt<int64_t>(4).value_or(0) != 0;
    n.ProjektID = row.opt<int64_t>(5).value_or(0);
    n.ProjektNummer = row.opt<std::string>(6);
    n.ProjektName = row.opt<std::string>(7);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace kh::calendar
