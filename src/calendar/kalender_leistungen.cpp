/*
 * Reads project time entries and vehicles for the calendar and writes nothing. The two entry
 * queries share one helper that turns the filter into SQL text and appends the matching values to
 * the same parameter list, so text and values have to grow in the same order. Access differs by
 * kind: entries of projects without a business pass every business filter, while vehicles must
 * belong to an allowed business as soon as a list is given.
 */
#include "calendar/kalender_leistungen.h"

#include "common/strings.h"
#include "db/inliste.h"

namespace kh::calendar {

namespace {

// Cuts a date that may carry a time to its day: "2026-03-10 00:00:00" gives "2026-03-10".
std::string tagAus(const db::Value& v) { return ersteZeichen(trim(v.asString()), 10); }

// The conditions of the filter after the range: projects without a
// business always count.
std::string bedingungen(const ProjektzeitFilter& f, db::Params& p) {
  std::string s;
  // Three cases: nullopt adds nothing, an empty list leaves only projects without a business, and
  // a filled list adds its businesses to those. The outer brackets keep the OR from loosening the
  // conditions around it.
  if (f.Betriebe) {
    s += " AND (p.`betrieb_id` IS NULL";
    if (!f.Betriebe->empty()) s += " OR p.`betrieb_id` IN (" + db::inListe(*f.Betriebe, p) + ")";
    s += ")";
  }
  if (f.ProjectID > 0) {
    s += " AND e.`project_id` = ?";
    p.emplace_back(f.ProjectID);
  }
  if (f.EmployeeID > 0) {
    s += " AND e.`employee_id` = ?";
    p.emplace_back(f.EmployeeID);
  }
  return s;
}

}  // namespace

// An entry is left out if it has an appointment itself or if its parent entry has one: entry 11
// under main entry 10 disappears when 10 is linked to an appointment. Entries without a parent
// stay, since the subquery finds nothing for them. The LEFT JOIN keeps projects without a
// customer, whose names come back empty.
std::vector<KalenderProjektzeit> ProjektzeitenOhneTermin(const db::DB& db, const ProjektzeitFilter& f) {
  db::Params p{f.Von, f.Bis};
  // Must run before the query, as it completes p. Von and Bis stand first in p because their
  // placeholders come first in the text.
  const std::string wo = bedingungen(f, p);
  std::vector<KalenderProjektzeit> out;
  for (const auto& row : db.query(
           "SELECT e.`entry_date`, e.`id`, e.`project_id`, e.`title`, COALESCE(e.`description`, ''), e.`quantity`, "
           "e.`unit_code`, COALESCE(e.`amount`, 0), e.`billable`, e.`billed`, COALESCE(e.`employee_id`, 0), "
           "COALESCE(p.`project_number`, ''), p.`name`, COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
           "COALESCE(c.`last_name`, '') FROM `erp_project_entries` e JOIN `erp_projects` p ON p.`id` = e.`project_id` "
           "LEFT JOIN `customers` c ON c.`id` = p.`customer_id` WHERE e.`entry_type` = 'time' AND e.`entry_date` >= ? "
           "AND e.`entry_date` <= ? AND e.`appointment_id` IS NULL AND e.`is_travel` = 0 AND NOT EXISTS (SELECT 1 "
           "FROM `erp_project_entries` h WHERE h.`id` = e.`parent_entry_id` AND h.`appointment_id` IS NOT NULL)" +
               wo + " ORDER BY e.`entry_date`, e.`id`",
           p)) {
    KalenderProjektzeit e;
    // The positions follow the SELECT list; a column inserted there shifts all indexes behind it.
    e.Tag = tagAus(row.at(0));
    e.ID = row.get<int64_t>(1);
    e.ProjectID = row.get<int64_t>(2);
    e.Title = row.get<std::string>(3);
    e.Description = row.get<std::string>(4);
    e.Quantity = row.get<double>(5);
    e.UnitCode = row.get<std::string>(6);
    e.Amount = row.get<double>(7);
    e.Billable = row.get<int64_t>(8) != 0;
    e.Billed = row.get<int64_t>(9) != 0;
    e.EmployeeID = row.get<int64_t>(10);
    e.ProjectNumber = row.get<std::string>(11);
    e.ProjectName = row.get<std::string>(12);
    e.Firma = row.get<std::string>(13);
    e.Vorname = row.get<std::string>(14);
    e.Nachname = row.get<std::string>(15);
    out.push_back(std::move(e));
  }
  return out;
}

// Sums travel and work in one pass per day, the CASE sending each entry to one side. Unlike
// ProjektzeitenOhneTermin it also counts entries that belong to an appointment.
std::vector<TagesLeistung> AbrechenbareLeistungJeTag(const db::DB& db, const ProjektzeitFilter& f) {
  db::Params p{f.Von, f.Bis};
  const std::string wo = bedingungen(f, p);
  std::vector<TagesLeistung> out;
  for (const auto& row : db.query(
           "SELECT e.`entry_date`, SUM(CASE WHEN e.`is_travel` = 1 THEN e.`quantity` ELSE 0 END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN e.`amount` ELSE 0 END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN 0 ELSE e.`quantity` END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN 0 ELSE e.`amount` END) FROM `erp_project_entries` e "
           "JOIN `erp_projects` p ON p.`id` = e.`project_id` WHERE e.`entry_type` = 'time' AND e.`billable` = 1 AND "
           "e.`entry_date` >= ? AND e.`entry_date` <= ?" +
               wo + " GROUP BY e.`entry_date`",
           p)) {
    TagesLeistung l;
    l.Tag = tagAus(row.at(0));
    // A sum is NULL when it had only NULL values to add, such as the work amount of a day whose
    // single entry has no amount; that counts as 0.
    l.Anfahrten = row.at(1).isNull() ? 0 : row.get<double>(1);
    l.AnfahrtenBetrag = row.at(2).isNull() ? 0 : row.get<double>(2);
    l.Stunden = row.at(3).isNull() ? 0 : row.get<double>(3);
    l.StundenBetrag = row.at(4).isNull() ? 0 : row.get<double>(4);
    out.push_back(l);
  }
  return out;
}

std::vector<FahrzeugWahl> AktiveFahrzeuge(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe) {
  std::string sql = "SELECT `id`, `name`, COALESCE(`license_plate`, '') FROM `betrieb_vehicles` WHERE `is_active` = 1";
  db::Params p;
  // An empty list must yield no vehicle, so it becomes a condition that is never true. A vehicle
  // without a business fails the IN and shows up only with nullopt.
  if (betriebe) sql += betriebe->empty() ? " AND 1=0" : " AND `betrieb_id` IN (" + db::inListe(*betriebe, p) + ")";
  std::vector<FahrzeugWahl> out;
  // Sorted by the bare name, before the plate is added.
  for (const auto& row : db.query(sql + " ORDER BY `name`, `id`", p)) {
    std::string name = row.get<std::string>(1);
    // A missing plate and an empty one look the same here, and both leave out the brackets.
    if (!row.get<std::string>(2).empty()) name += " (" + row.get<std::string>(2) + ")";
    out.push_back({row.get<int64_t>(0), name});
  }
  return out;
}

}  // namespace kh::calendar
