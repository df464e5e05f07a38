// The project entries of a done project appointment: the main time entry,
// the travel entry and one time entry per further employee; the project's
// site address from a typed location, and the form's proposals.
#include <algorithm>
#include <ctime>
#include <regex>

#include "betriebe/artikel/standardsaetze.h"
#include "common/log.h"
#include "calendar/calendar.h"
#include "calendar/intern.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "projects/projects.h"

namespace kh::calendar {

using money::RoundN;

namespace {

// An entry counts as billed with its flag or with an invoice that exists.
std::string abgerechnet(const std::string& e) {
  // The alias e is pasted into the SQL, so pass a literal, not input. An entry whose flag is 0 and
  // whose `billed_document_id` names a deleted document counts as not billed.
  return "(" + e + ".`billed` = 1 OR (" + e + ".`billed_document_id` IS NOT NULL AND EXISTS (SELECT 1 FROM "
         "`documents` bd WHERE bd.`id` = " + e + ".`billed_document_id`)))";
}
// An entry is fixed once it is billed or approved. The outer parentheses let callers put the
// condition behind an AND without the OR breaking out of it.
std::string fest(const std::string& e) { return "(" + abgerechnet(e) + " OR " + e + ".`approved_at` IS NOT NULL)"; }

// Seconds of a local "YYYY-MM-DD HH:MM:SS"; nullopt when it cannot be read.
std::optional<std::time_t> ortszeit(const std::string& s) {
  // Fewer than 19 characters means that the seconds are missing; such a text is refused, and so is
  // one where sscanf fills fewer than six fields.
  std::tm t{};
  if (s.size() < 19 || std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                                   &t.tm_min, &t.tm_sec) != 6)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2026-03 becomes 126 and 2.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // With -1 mktime works out itself whether daylight time applies. The duration is then elapsed
  // time: where the clock jumps from 02:00 to 03:00, an appointment from 01:00 to 04:00 counts two
  // hours.
  t.tm_isdst = -1;
  const std::time_t x = std::mktime(&t);
  if (x == std::time_t(-1)) return std::nullopt;
  return x;
}

// A result of 0 means "no time to book": all day, no end, unreadable times, or an end not after
// the start. Hours are rounded before any amount is worked out: 08:00 to 09:20 is 4800 seconds, so
// 1.33 hours, and at 65 the amount is 86.45.
double appointmentDurationHours(const Appointment& a) {
  if (a.AllDay || !a.EndAt) return 0;
  const auto von = ortszeit(a.StartAt), bis = ortszeit(*a.EndAt);
  if (!von || !bis || *bis <= *von) return 0;
  return RoundN(double(*bis - *von) / 3600.0, 2);
}

// The defaults hold when the project names nothing: no rate id, price 0 and 19 percent tax.
struct Satz {
  db::Value RateID;
  double Stundensatz = 0, Steuer = 19;
};

// A tax rate of 0 stored in the project is kept; null alone leaves the default. If the named rate
// row no longer exists, the rate id stays null and the price 0.
Satz projectDefaultRate(db::Session& tx, int64_t projectID) {
  Satz s;
  auto p = tx.queryOpt("SELECT `default_rate_id`, `default_tax_rate` FROM `erp_projects` WHERE `id` = ?", {projectID});
  if (!p) return s;
  if (!p->at(1).isNull()) s.Steuer = p->get<double>(1);
  const int64_t rate = p->at(0).isNull() ? 0 : p->get<int64_t>(0);
  if (rate > 0) {
    if (auto r = tx.queryOpt("SELECT `id`, `hourly_rate` FROM `erp_project_rates` WHERE `id` = ?", {rate})) {
      s.RateID = r->get<int64_t>(0);
      s.Stundensatz = r->get<double>(1);
    }
  }
  return s;
}

// Looks at the main entry and its direct children together, so one approved employee entry is
// enough to fix the whole group.
bool terminpositionFest(db::Session& tx, int64_t hauptID) {
  return tx.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE (e.`id` = ? OR e.`parent_entry_id` = ?) AND " +
                         fest("e"),
                     {hauptID, hauptID})
             .get<int64_t>(0) > 0;
}

// The project's own cost wins if it is above 0; null and 0 fall through to the lookup by customer,
// business and date. An empty date stands for today. The result is nullopt when the project is
// missing or the lookup finds nothing, which callers must keep apart from a cost of 0.
std::optional<double> resolveTravelCost(db::Session& tx, int64_t projectID, std::string datum) {
  auto p = tx.queryOpt("SELECT `travel_cost`, `customer_id`, `betrieb_id` FROM `erp_projects` WHERE `id` = ?",
                       {projectID});
  if (!p) return std::nullopt;
  if (!p->at(0).isNull() && p->get<double>(0) > 0) return p->get<double>(0);
  if (datum.empty()) datum = uhr::heuteISO();
  auto [ok, betrag] = betriebe::anfahrtNachRangfolgeTx(tx, p->at(1).isNull() ? 0 : p->get<int64_t>(1),
                                                      p->at(2).isNull() ? 0 : p->get<int64_t>(2), datum);
  if (!ok) return std::nullopt;
  return betrag;
}

// Brings the one travel entry under the main entry in line with the appointment: update, insert or
// delete. Approval is not tested here, because SyncProjectEntryTx has already thrown for a group
// with an approved entry. The main entry must exist, as the new row points to it.
void syncTravelEntry(db::Session& tx, int64_t haupt, int64_t projectID, const std::string& datum,
                     const Appointment& a, int64_t userID) {
  auto reise = tx.queryOpt("SELECT e.`id`, " + abgerechnet("e") +
                               ", e.`quantity` FROM `erp_project_entries` e WHERE e.`parent_entry_id` = ? AND "
                               "e.`is_travel` = 1 ORDER BY e.`id` LIMIT 1",
                           {haupt});
  // A billed travel entry is left alone, even when the appointment no longer has travel.
  if (reise && reise->get<int64_t>(1) != 0) return;
  if (projectID > 0 && a.HasTravel) {
    // A cost typed into the appointment wins, even 0. If there is none and no cost can be
    // resolved, the entry is still written, with price 0.
    double proFahrt = 0;
    if (a.TravelCost) proFahrt = *a.TravelCost;
    else if (auto t = resolveTravelCost(tx, projectID, datum)) proFahrt = *t;
    const double steuer = projectDefaultRate(tx, projectID).Steuer;
    if (reise) {
      // The stored quantity may have been changed since the insert and is respected: with quantity
      // 2 and a cost of 10 the unit price is 10 and the amount 20. Null or a value not above 0
      // counts as 1 in the amount.
      double menge = reise->at(2).isNull() ? 0 : reise->get<double>(2);
      if (menge <= 0) menge = 1;
      tx.exec("UPDATE `erp_project_entries` SET `project_id` = ?, `entry_date` = ?, `unit_price` = ?, `amount` = ?, "
              "`tax_rate` = ? WHERE `id` = ?",
              {projectID, datum, RoundN(proFahrt, 4), RoundN(menge * proFahrt, 2), steuer, reise->get<int64_t>(0)});
      return;
    }
    // A new travel entry takes over the billable flag of the main entry, so travel for a
    // fixed-price project is not billable either. Null counts as billable.
    auto b = tx.queryOpt("SELECT `billable` FROM `erp_project_entries` WHERE `id` = ?", {haupt});
    const int64_t abrechenbar = b && !b->at(0).isNull() ? b->get<int64_t>(0) : 1;
    tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `is_travel`, `parent_entry_id`, "
            "`entry_date`, `title`, `description`, `quantity`, `unit_code`, `rate_id`, `unit_price`, `amount`, "
            "`cost_amount`, `tax_rate`, `billable`, `billed`, `created_by`) "
            "VALUES (?, 'time', 1, ?, ?, 'Anfahrt', NULL, 1, 'LS', NULL, ?, ?, 0, ?, ?, 0, ?)",
            {projectID, haupt, datum, RoundN(proFahrt, 4), RoundN(proFahrt, 2), steuer, abrechenbar,
             idOderNull(userID)});
    return;
  }
  // Reached without a project or without travel. Callers pass project 0 to get here on purpose.
  if (reise) tx.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {reise->get<int64_t>(0)});
}

// Deletes the employee entries of the main entry that are not fixed and
// whose employee is not kept.
void mitarbeiterPositionenEntfernen(db::Session& tx, int64_t haupt, const std::vector<int64_t>& behalten) {
  // Travel entries and children without an employee are left out of the query; syncTravelEntry
  // looks after the travel.
  for (const auto& r : tx.query("SELECT e.`id`, e.`employee_id`, " + fest("e") +
                                    " FROM `erp_project_entries` e WHERE e.`parent_entry_id` = ? AND "
                                    "COALESCE(e.`is_travel`, 0) = 0 AND e.`employee_id` IS NOT NULL",
                                {haupt})) {
    // A fixed entry stays even if its employee is no longer assigned.
    if (r.get<int64_t>(2) != 0) continue;
    if (std::find(behalten.begin(), behalten.end(), r.get<int64_t>(1)) != behalten.end()) continue;
    tx.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {r.get<int64_t>(0)});
  }
}

// Takes the characters 11 to 15, so "2026-03-09 08:00:00" gives "08:00"; a shorter text gives SQL
// null.
db::Value uhrzeitAus(const std::string& s) { return s.size() >= 16 ? db::Value(s.substr(11, 5)) : db::Value(); }

// The first employee by name goes into the main entry itself, and each further one gets a child
// entry that copies the main entry's text, price and tax with its own cost. The main entry must
// therefore be written before this runs.
void syncMitarbeiter(const Repository& repo, db::Session& tx, int64_t haupt, const Appointment& a, int64_t userID,
                     double stunden) {
  auto ma = repo.MitarbeiterDerTermineTx(tx, {a.ID})[a.ID];
  // Sorting by name makes the choice of the first employee independent of the order in which they
  // were assigned.
  std::stable_sort(ma.begin(), ma.end(), [](const auto& x, const auto& y) { return x.Name < y.Name; });
  const db::Value von = uhrzeitAus(a.StartAt), bis = a.EndAt ? uhrzeitAus(*a.EndAt) : db::Value();
  if (ma.empty()) {
    // With nobody assigned the main entry still carries the hours of the appointment, but no
    // employee.
    tx.exec("UPDATE `erp_project_entries` SET `employee_id` = NULL, `start_time` = ?, `end_time` = ? WHERE `id` = ? "
            "AND `approved_at` IS NULL",
            {von, bis, haupt});
    mitarbeiterPositionenEntfernen(tx, haupt, {});
    return;
  }
  tx.exec("UPDATE `erp_project_entries` SET `employee_id` = ?, `start_time` = ?, `end_time` = ?, `cost_amount` = ? "
          "WHERE `id` = ? AND `approved_at` IS NULL",
          {ma[0].ID, von, bis, RoundN(ma[0].Kosten * stunden, 2), haupt});
  // Read back instead of passed in: on an unchanged project the main entry keeps its stored price
  // and rate, and the employee entries have to follow those and not the project's present default.
  const db::Row h = tx.queryRow("SELECT `project_id`, `entry_date`, `title`, `description`, `rate_id`, `unit_price`, "
                                "`tax_rate`, `billable` FROM `erp_project_entries` WHERE `id` = ?",
                                {haupt});
  const db::Value projekt = h.at(0), titel = h.at(2), beschreibung = h.at(3), rate = h.at(4), billable = h.at(7);
  const std::string datum = ersteZeichen(normalizeDateTimeCalendar(h.at(1)), 10);
  const double preis = h.get<double>(5), steuer = h.get<double>(6);
  // Collects employees from the second one on. The first belongs to the main entry, so a child
  // entry left over for that person must not be kept.
  std::vector<int64_t> behalten;
  for (size_t i = 1; i < ma.size(); ++i) {
    const auto& m = ma[i];
    behalten.push_back(m.ID);
    const double kosten = RoundN(m.Kosten * stunden, 2);
    // Looked up by employee, so an existing child row is reused and keeps its id when the
    // appointment is saved again.
    auto e = tx.queryOpt("SELECT e.`id`, " + abgerechnet("e") +
                             " FROM `erp_project_entries` e WHERE e.`parent_entry_id` = ? AND "
                             "COALESCE(e.`is_travel`, 0) = 0 AND e.`employee_id` = ? ORDER BY e.`id` LIMIT 1",
                         {haupt, m.ID});
    if (!e) {
      // Each employee's entry is linked to the appointment like the main
      // entry: it is the appointment's work as much as the first one's.
      tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `parent_entry_id`, `entry_date`, "
              "`title`, `description`, `quantity`, `unit_code`, `rate_id`, `unit_price`, `amount`, `cost_amount`, "
              "`tax_rate`, `billable`, `billed`, `created_by`, `employee_id`, `start_time`, `end_time`, "
              "`appointment_id`) VALUES (?, 'time', ?, ?, ?, ?, ?, 'HUR', ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
              {projekt, haupt, datum, titel, beschreibung, RoundN(stunden, 4), rate, preis,
               RoundN(preis * stunden, 2), kosten, steuer, billable, idOderNull(userID), m.ID, von, bis, a.ID});
    } else if (e->get<int64_t>(1) == 0) {
      tx.exec("UPDATE `erp_project_entries` SET `project_id` = ?, `entry_date` = ?, `title` = ?, `description` = ?, "
              "`quantity` = ?, `rate_id` = ?, `unit_price` = ?, `amount` = ?, `cost_amount` = ?, `tax_rate` = ?, "
              "`start_time` = ?, `end_time` = ? WHERE `id` = ? AND `approved_at` IS NULL",
              {projekt, datum, titel, beschreibung, RoundN(stunden, 4), rate, preis, RoundN(preis * stunden, 2),
               kosten, steuer, von, bis, e->get<int64_t>(0)});
    }
  }
  // Example: E1 is in the main entry, E2 and E3 have children. When E1 is taken off, E2 moves into
  // the main entry, the list holds just E3, and E2's old child is deleted here, so E2's hours are
  // not booked twice.
  mitarbeiterPositionenEntfernen(tx, haupt, behalten);
}

// The separator appears only between two parts that are not blank: "Weg" and "" give "Weg",
// without a trailing space or comma.
std::string joinNonEmpty(const std::string& a, const std::string& b, const std::string& sep) {
  const std::string x = trim(a), y = trim(b);
  if (x.empty()) return y;
  if (y.empty()) return x;
  return x + sep + y;
}

std::string joinNonEmptyComma(const std::string& a, const std::string& b) { return joinNonEmpty(a, b, ", "); }

// Yields "Hauptstr. 5, 12345 Berlin", or just "Berlin" if nothing else is filled.
// BackfillProjectLocationTx takes the same form apart again.
std::string anschrift(const std::string& strasse, const std::string& nr, const std::string& plz,
                      const std::string& ort) {
  return joinNonEmptyComma(joinNonEmpty(strasse, nr, " "), joinNonEmpty(plz, ort, " "));
}

}  // namespace

// Variant with its own transaction. terminSperren comes ahead of the reads on which the sync bases
// its choice between insert and update.
void Repository::SyncProjectEntry(int64_t id, int64_t userID) const {
  db::mitWiederholung([&] {
    DB.transaction([&](db::Session& tx) {
      terminSperren(tx, id);
      SyncProjectEntryTx(tx, id, userID);
    });
  });
}

// Makes the entries match the stored appointment, so the appointment and its assignments must be
// written earlier in the same transaction. It either leaves a billed main entry as it is, throws
// for a fixed group, removes the group, or writes the main entry and then its children.
void Repository::SyncProjectEntryTx(db::Session& tx, int64_t id, int64_t userID) const {
  const Appointment a = GetTx(tx, id);
  auto haupt = tx.queryOpt("SELECT e.`id`, e.`project_id`, " + abgerechnet("e") +
                               ", e.`unit_price` FROM `erp_project_entries` e WHERE e.`appointment_id` = ? AND "
                               "e.`parent_entry_id` IS NULL ORDER BY e.`id` LIMIT 1",
                           {id});
  // A billed main entry ends the sync quietly, without ErrTerminpositionFest.
  if (haupt && haupt->get<int64_t>(2) != 0) return;
  const int64_t projectID = a.ProjectID.value_or(0);
  const double stunden = appointmentDurationHours(a);
  // Time is booked only for a done appointment with a project and a duration above 0. Setting it
  // back to planned, making it all-day or taking its project away removes entries that were booked
  // before.
  const bool zaehlt = projectID > 0 && stunden > 0 && !a.AllDay && a.Status == "done";
  const int64_t hauptID = haupt ? haupt->get<int64_t>(0) : 0;
  // Must stay ahead of the first write: Speichern and Erledigt catch this exception and let their
  // transaction go on, so a half-changed group would be committed.
  if (haupt && terminpositionFest(tx, hauptID)) throw ErrTerminpositionFest();

  if (!zaehlt) {
    if (!haupt) return;
    // Project 0 steers syncTravelEntry into its delete branch. The children go before the main
    // entry, so no row is left pointing to a missing parent.
    syncTravelEntry(tx, hauptID, 0, "", a, userID);
    mitarbeiterPositionenEntfernen(tx, hauptID, {});
    tx.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {hauptID});
    return;
  }
  const std::string datum = a.StartDate();
  const std::string ort = a.Location ? trim(*a.Location) : "";
  // "Montage" at "Baustelle" becomes "Montage (Baustelle)"; a blank location adds no brackets.
  const std::string titel = ort.empty() ? a.Title : a.Title + " (" + *a.Location + ")";
  const db::Value beschreibung = a.Notes && !trim(*a.Notes).empty() ? db::Value(*a.Notes) : db::Value();
  const double menge = RoundN(stunden, 4);
  int64_t neu = hauptID;
  // On the same project the price, rate and tax are left as stored, so a price changed by hand
  // survives: at 70, cutting the time to one hour gives the amount 70.
  if (haupt && haupt->get<int64_t>(1) == projectID) {
    tx.exec("UPDATE `erp_project_entries` SET `project_id` = ?, `entry_date` = ?, `title` = ?, `description` = ?, "
            "`quantity` = ?, `amount` = ? WHERE `id` = ?",
            {projectID, datum, titel, beschreibung, menge, RoundN(haupt->get<double>(3) * stunden, 2), hauptID});
  } else if (haupt) {
    // Time is never booked billable at 0,00 without a word: the project
    // names its rate first.
    if (std::string fehlt = projects::StandardsatzFehlt(tx, projectID); !fehlt.empty()) throw Invalid(fehlt);
    // After a change of project the row keeps its id but takes rate, price and tax from the new
    // project, as the old ones belonged to another agreement.
    const Satz s = projectDefaultRate(tx, projectID);
    tx.exec("UPDATE `erp_project_entries` SET `project_id` = ?, `entry_date` = ?, `title` = ?, `description` = ?, "
            "`quantity` = ?, `rate_id` = ?, `unit_price` = ?, `amount` = ?, `tax_rate` = ? WHERE `id` = ?",
            {projectID, datum, titel, beschreibung, menge, s.RateID, RoundN(s.Stundensatz, 4),
             RoundN(s.Stundensatz * stunden, 2), s.Steuer, hauptID});
  } else {
    if (std::string fehlt = projects::StandardsatzFehlt(tx, projectID); !fehlt.empty()) throw Invalid(fehlt);
    const Satz s = projectDefaultRate(tx, projectID);
    auto modus = tx.queryOpt("SELECT `billing_mode` FROM `erp_projects` WHERE `id` = ?", {projectID});
    // For a fixed-price project the hours are recorded but not billable. The child entries copy
    // this flag when they are inserted.
    const bool festpreis = modus && modus->get<std::string>(0) == "fixed_price";
    neu = tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, "
                  "`description`, `quantity`, `unit_code`, `rate_id`, `unit_price`, `amount`, `tax_rate`, "
                  "`billable`, `billed`, `appointment_id`, `created_by`) "
                  "VALUES (?, 'time', ?, ?, ?, ?, 'HUR', ?, ?, ?, ?, ?, 0, ?, ?)",
                  {projectID, datum, titel, beschreibung, menge, s.RateID, RoundN(s.Stundensatz, 4),
                   RoundN(s.Stundensatz * stunden, 2), s.Steuer, festpreis ? 0 : 1, id, idOderNull(userID)})
              .lastInsertId;
  }
  // Both calls need the finished main entry: the travel entry reads its billable flag, the
  // employee entries its text, price and tax.
  syncTravelEntry(tx, neu, projectID, datum, a, userID);
  syncMitarbeiter(*this, tx, neu, a, userID, stunden);
}

// Removes the appointment, its assignments and the entries that are not fixed, in one transaction.
// If anything in the group is billed or approved, the whole group stays and just loses its link to
// the appointment.
void Repository::Delete(int64_t id) const {
  try {
    db::mitWiederholung([&] {
      DB.transaction([&](db::Session& tx) {
        auto haupt = tx.queryOpt("SELECT e.`id`, " + abgerechnet("e") +
                                     " FROM `erp_project_entries` e WHERE e.`appointment_id` = ? AND "
                                     "e.`parent_entry_id` IS NULL ORDER BY e.`id` LIMIT 1",
                                 {id});
        if (haupt) {
          const int64_t h = haupt->get<int64_t>(0);
          if (haupt->get<int64_t>(1) != 0 || terminpositionFest(tx, h)) {
            // The main entry is kept even if only a child is fixed; otherwise that child would
            // lose its parent.
            tx.exec("UPDATE `erp_project_entries` SET `appointment_id` = NULL WHERE `id` = ?", {h});
          } else {
            tx.exec("DELETE FROM `erp_project_entries` WHERE `parent_entry_id` = ? AND `is_travel` = 1 AND `billed` = 0 "
                    "AND NOT EXISTS (SELECT 1 FROM `documents` bd WHERE bd.`id` = `erp_project_entries`.`billed_document_id`)",
                    {h});
            // Comes before the main entry is deleted, because the children are found through its
            // id.
            mitarbeiterPositionenEntfernen(tx, h, {});
            tx.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {h});
          }
        }
        // What stays (billed or approved) no longer points at the appointment.
        tx.exec("UPDATE `erp_project_entries` SET `appointment_id` = NULL WHERE `appointment_id` = ?", {id});
        tx.exec("DELETE FROM `appointment_employees` WHERE `appointment_id` = ?", {id});
        tx.exec("DELETE FROM `appointment_vehicles` WHERE `appointment_id` = ?", {id});
        tx.exec("DELETE FROM `erp_appointments` WHERE `id` = ?", {id});
      });
    });
  } catch (...) {
    // The wrapping stands outside db::mitWiederholung, which therefore still sees the original
    // exception.
    rethrowWrapped("Termin konnte nicht gelöscht werden");
  }
}

void Repository::BackfillProjectLocation(int64_t projectID, const std::string& location) const {
  db::mitWiederholung(
      [&] { DB.transaction([&](db::Session& tx) { BackfillProjectLocationTx(tx, projectID, location); }); });
}

// Fills the project's address only while street, zip and city are all blank; a single one of them
// is enough to leave everything as it is. The last part between commas gives zip and city,
// whatever stands before it the street and house number.
void Repository::BackfillProjectLocationTx(db::Session& tx, int64_t projectID, const std::string& location) const {
  const std::string ort = trim(location);
  if (projectID <= 0 || ort.empty()) return;
  auto p = tx.queryOpt("SELECT `project_street`, `project_zip`, `project_city` FROM `erp_projects` WHERE `id` = ?",
                       {projectID});
  if (!p) return;
  for (size_t i = 0; i < 3; ++i)
    if (!trim(p->get<std::string>(i)).empty()) return;
  std::vector<std::string> teile;
  for (const auto& t : split(ort, ',')) teile.push_back(trim(t));
  std::string strasse, nr, plz, stadt;
  // Four or five digits, a gap, then the city: "1234  Wien" gives "1234" and "Wien". Without such
  // digits the whole part is taken as the city.
  static const std::regex plzOrt(R"(^(\d{4,5})\s+(.+)$)");
  // The number must stand at the end, with at most one letter after it: "Weg 7b" gives "Weg" and
  // "7b". "Lange Straße 12 a, Nord" does not match and stays whole as the street.
  static const std::regex strasseNr(R"(^(.*?)\s+(\d+\s*[a-zA-Z]?)$)");
  std::smatch m;
  if (std::regex_match(teile.back(), m, plzOrt)) {
    plz = m[1];
    stadt = trim(m[2].str());
  } else {
    stadt = teile.back();
  }
  if (teile.size() > 1) {
    // A named string, because the matches in m point into it and must not outlive it.
    const std::string rest = trim(join(std::vector<std::string>(teile.begin(), teile.end() - 1), ", "));
    if (std::regex_match(rest, m, strasseNr)) {
      strasse = trim(m[1].str());
      nr = trim(m[2].str());
    } else {
      strasse = rest;
    }
  }
  strasse = ersteZeichen(strasse, 200);
  nr = ersteZeichen(nr, 20);
  plz = ersteZeichen(plz, 10);
  stadt = ersteZeichen(stadt, 120);
  tx.exec("UPDATE `erp_projects` SET `project_street` = ?, `project_house_number` = ?, `project_zip` = ?, "
          "`project_city` = ? WHERE `id` = ?",
          {textOderNull(strasse), textOderNull(nr), textOderNull(plz), stadt, projectID});
}

// Tries three sources in order: the project's own address, the location of its latest appointment,
// then an address of its customer. A failed read is logged and never thrown, since this is just a
// proposal for the form; the result is then empty or comes from the next source.
std::string Repository::LocationSuggestion(const projects::Repository& projects, int64_t projectID) const {
  if (projectID <= 0) return "";
  std::optional<projects::Project> p;
  try {
    // Has its own try block, so a project that cannot be read still leaves the appointments as a
    // source. In that case p stays empty and the customer step is skipped.
    p = projects.Get(projectID);
    const std::string s = anschrift(p->ProjectStreet.value_or(""), p->ProjectHouseNumber.value_or(""),
                                    p->ProjectZip.value_or(""), p->ProjectCity.value_or(""));
    if (!s.empty()) return s;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Ortsvorschlag: Projekt " + std::to_string(projectID) + " lesen: " + e.what());
  }
  try {
    if (auto r = DB.queryOpt("SELECT `location` FROM `erp_appointments` WHERE `project_id` = ? AND `location` IS NOT "
                             "NULL AND TRIM(`location`) <> '' ORDER BY `start_at` DESC, `id` DESC LIMIT 1",
                             {projectID}))
      return trim(r->get<std::string>(0));
    if (!p || !p->CustomerID) return "";
    // The address type is sorted before the default flag, so a shipping address beats a billing
    // address marked as default.
    auto a = DB.queryOpt("SELECT `street`, `house_number`, `zip_code`, `city` FROM `customer_addresses` WHERE "
                         "`customer_id` = ? ORDER BY CASE WHEN `address_type` = 'shipping' THEN 0 ELSE 1 END, "
                         "`is_default` DESC, `id` LIMIT 1",
                         {*p->CustomerID});
    if (!a) return "";
    return anschrift(a->get<std::string>(0), a->get<std::string>(1), a->get<std::string>(2),
                     a->get<std::string>(3));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Ortsvorschlag für Projekt " + std::to_string(projectID) + ": " + e.what());
    return "";
  }
}

// Gives nullopt when no project is chosen, no cost applies or the lookup fails; a failure is
// logged so that the form can still open. A cost of 0 that applies is returned as 0.
std::optional<double> TravelCostSuggestion(const projects::Repository& projects, int64_t projectID,
                                           const std::string& date) {
  if (projectID <= 0) return std::nullopt;
  try {
    const auto [betrag, gilt] = projects.ResolveTravelCost(projects.Get(projectID), date);
    if (gilt) return betrag;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Anfahrtsvorschlag für Projekt " + std::to_string(projectID) + ": " + e.what());
  }
  return std::nullopt;
}

// Saves the appointment, its assignments, its entries and the project's address in one
// transaction, so a failure at any step undoes the earlier ones. A list that is nullopt leaves the
// assignments as they are, while an empty list is passed on and clears them.
Gespeichert Repository::Speichern(int64_t id, const AppointmentInput& in,
                                  const std::optional<std::vector<int64_t>>& mitarbeiter,
                                  const std::optional<std::vector<int64_t>>& fahrzeuge, int64_t userID) const {
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Session& tx) {
      Gespeichert g;
      g.ID = SaveWithIDTx(tx, id, in);
      // The assignments must be set before the sync, which reads them back to choose the employees
      // for the entries.
      if (mitarbeiter) MitarbeiterSetzenTx(tx, g.ID, *mitarbeiter);
      if (fahrzeuge) FahrzeugeSetzenTx(tx, g.ID, *fahrzeuge);
      try {
        SyncProjectEntryTx(tx, g.ID, userID);
      } catch (const ErrTerminpositionFest&) {
        g.PositionFest = true;  // nothing of the entries changed; the appointment is saved
      }
      BackfillProjectLocationTx(tx, in.ProjectID, in.Location);
      return g;
    });
  });
}

// Returns true if the appointment is now done but its fixed entries were left unchanged, false
// otherwise. A cancelled appointment raises Conflict and keeps its status.
bool Repository::Erledigt(int64_t id, int64_t userID) const {
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Session& tx) {
      terminSperren(tx, id);
      if (GetTx(tx, id).Status == "cancelled")
        throw Conflict("Ein abgesagter Termin kann nicht als erledigt markiert werden.");
      // The status is written first, because the sync reads the appointment anew and books time
      // only if it finds "done".
      StatusSetzenTx(tx, id, "done");
      try {
        SyncProjectEntryTx(tx, id, userID);
      } catch (const ErrTerminpositionFest&) {
        // the entry is fixed: the appointment is done, its entry stays as it is
        return true;
      }
      return false;
    });
  });
}

}  // namespace kh::calendar
