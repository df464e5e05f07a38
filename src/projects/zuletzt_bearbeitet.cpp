/*
 * Lists active and paused projects with their customer, hours and amounts, the most recently
 * changed first. The database sums each project's entries, and the change time is then taken here
 * as the later of the project's own and that of its newest entry. Since the order rests on that
 * time, the limit can only cut the list after sorting.
 */
#include <algorithm>

#include "common/strings.h"
#include "db/inliste.h"
#include "projects/projects.h"

namespace kh::projects {
namespace {

// Date and time of a column of any driver form as "YYYY-MM-DD HH:MM".
std::string zeitText(const db::Value& v) {
  // Sixteen characters drop the seconds: "2026-03-14 09:05:59" becomes "2026-03-14 09:05". NULL or
  // a number ends as "".
  if (const auto* s = std::get_if<std::string>(&v.storage())) return s->substr(0, 16);
  if (const auto* b = std::get_if<db::Blob>(&v.storage()))
    return std::string(b->begin(), b->begin() + long(std::min<size_t>(16, b->size())));
  return "";
}

}  // namespace

std::vector<Repository::Stand> Repository::ZuletztBearbeiteteFuerStartseite(size_t limit,
                                                                           const Betriebsauswahl& erlaubt) const {
  db::Params p;
  // The returned condition is appended straight after the IN list, and its values go into p, so
  // this must run before the query.
  const std::string w = db::nurBetriebe(erlaubt, "p.betrieb_id", p);
  struct Zeile {
    Stand s;
    std::string geaendert;
  };
  std::vector<Zeile> zeilen;
  // The LEFT JOINs keep projects without a customer or entries, whose sums COALESCE turns into 0.
  for (const auto& row : DB.query(
           "SELECT p.id, p.project_number, p.name, p.status, p.budget, c.company_name, c.first_name, "
           "c.last_name, p.updated_at, "
           "COALESCE(SUM(CASE WHEN e.entry_type = 'time' AND COALESCE(e.is_travel, 0) = 0 THEN e.quantity "
           "ELSE 0 END), 0), "
           "COALESCE(SUM(CASE WHEN COALESCE(e.billed, 0) = 0 THEN e.amount ELSE 0 END), 0), "
           "COALESCE(SUM(e.amount), 0), MAX(e.updated_at) "
           "FROM erp_projects p LEFT JOIN customers c ON c.id = p.customer_id "
           "LEFT JOIN erp_project_entries e ON e.project_id = p.id "
           "WHERE p.status IN ('active', 'paused')" +
               w +
               " GROUP BY p.id, p.project_number, p.name, p.status, p.budget, c.company_name, c.first_name, "
               "c.last_name, p.updated_at",
           p)) {
    Zeile z;
    z.s.ID = row.get<int64_t>(0);
    z.s.Nummer = row.opt<std::string>(1).value_or("");
    z.s.Name = row.opt<std::string>(2).value_or("");
    z.s.Status = row.opt<std::string>(3).value_or("");
    z.s.Budget = row.opt<double>(4);
    z.s.Firma = row.opt<std::string>(5);
    z.s.Vorname = row.opt<std::string>(6);
    z.s.Nachname = row.opt<std::string>(7);
    // A billed time entry of 3 for 150 and an unbilled material entry of 40 give Stunden 3, Offen
    // 40, Gesamt 190.
    z.s.Stunden = row.get<double>(9);
    z.s.Offen = row.get<double>(10);
    z.s.Gesamt = row.get<double>(11);
    z.geaendert = zeitText(row.at(8));
    const std::string eintrag = zeitText(row.at(12));
    // Year-first text of fixed width compares like time.
    if (!eintrag.empty() && eintrag > z.geaendert) z.geaendert = eintrag;
    zeilen.push_back(std::move(z));
  }
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const Zeile& a, const Zeile& b) {
    // Changes within the same minute tie, so name without case and then number decide.
    if (a.geaendert != b.geaendert) return a.geaendert > b.geaendert;
    const std::string na = toLower(a.s.Name), nb = toLower(b.s.Name);
    if (na != nb) return na < nb;
    return a.s.Nummer < b.s.Nummer;
  });
  std::vector<Stand> out;
  for (size_t i = 0; i < zeilen.size() && i < limit; ++i) out.push_back(std::move(zeilen[i].s));
  return out;
}

}  // namespace kh::projects
