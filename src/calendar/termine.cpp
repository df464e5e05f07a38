// The appointment store: validation, reading, listing, search, status and
// the assignments of employees and vehicles.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "calendar/calendar.h"
#include "calendar/intern.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::calendar {

namespace {

// The order of these columns is a contract: scanAppt reads them by position from 0, and the ORDER
// BY 10, 1 in ListRange counts them from 1, so start_at is index 9 there and column 10 here. A new
// column belongs at the end. The LEFT JOINs keep appointments that have no project or no betrieb.
const char* const kSpalten =
    "SELECT a.`id`, a.`betrieb_id`, b.`name`, a.`project_id`, p.`project_number`, p.`name`, a.`title`, "
    "a.`location`, a.`notes`, a.`start_at`, a.`end_at`, a.`all_day`, a.`has_travel`, a.`travel_cost`, a.`status` "
    "FROM `erp_appointments` a LEFT JOIN `erp_projects` p ON p.`id` = a.`project_id` "
    "LEFT JOIN `betriebe` b ON b.`id` = a.`betrieb_id` ";

// True if the n characters from von on are all ASCII digits. A text that ends too early gives
// false instead of a read past its end.
bool ziffern(const std::string& s, size_t von, size_t n) {
  for (size_t i = von; i < von + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Needs a stretch that ziffern has accepted, because std::stoi throws on a text without digits.
// The callers check first and rely on the short circuit of && and ||.
int zahl(const std::string& s, size_t von, size_t n) { return std::stoi(s.substr(von, n)); }

// Four digits, "-", two, "-", two, and a day that exists.
bool istDatum(const std::string& s) {
  if (s.size() != 10 || !ziffern(s, 0, 4) || s[4] != '-' || !ziffern(s, 5, 2) || s[7] != '-' || !ziffern(s, 8, 2))
    return false;
  using namespace std::chrono;
  // ok() checks the day against the length of the month, leap years included: 2026-02-31 has the
  // right form and is still refused.
  return year_month_day{year(zahl(s, 0, 4)), month(unsigned(zahl(s, 5, 2))), day(unsigned(zahl(s, 8, 2)))}.ok();
}

// Two digits, ":", two, as a clock time of the day.
bool istUhrzeit(const std::string& s) {
  // The hours end at 23 and the minutes at 59, so "23:59" passes while "24:00" and "9:00" do not.
  return s.size() == 5 && ziffern(s, 0, 2) && s[2] == ':' && ziffern(s, 3, 2) && zahl(s, 0, 2) < 24 &&
         zahl(s, 3, 2) < 60;
}

// Turns one row of kSpalten into an Appointment; the indexes follow the order of its SELECT list.
Appointment scanAppt(const db::Row& r) {
  Appointment a;
  a.ID = r.get<int64_t>(0);
  a.BetriebID = r.opt<int64_t>(1);
  a.BetriebName = r.opt<std::string>(2);
  a.ProjectID = r.opt<int64_t>(3);
  // The label hangs on the project name: where it is NULL, as in a row without a project,
  // ProjectLabel stays unset. Number "P-77" and name "Dach" give "P-77 – Dach"; with an empty
  // number the name stands alone.
  if (!r.at(5).isNull()) {
    std::string label = trim(r.get<std::string>(5));
    const std::string nr = trim(r.get<std::string>(4));
    if (!nr.empty()) label = nr + " – " + label;
    if (!label.empty()) a.ProjectLabel = label;
  }
  a.Title = r.get<std::string>(6);
  a.Location = r.opt<std::string>(7);
  a.Notes = r.opt<std::string>(8);
  a.StartAt = normalizeDateTimeCalendar(r.at(9));
  const std::string ende = normalizeDateTimeCalendar(r.at(10));
  // An open end stays an unset optional and not an empty text; EndDate and EndTime build on that.
  if (!ende.empty()) a.EndAt = ende;
  a.AllDay = !r.at(11).isNull() && r.get<int64_t>(11) == 1;
  a.HasTravel = !r.at(12).isNull() && r.get<int64_t>(12) == 1;
  a.TravelCost = r.opt<double>(13);
  a.Status = r.get<std::string>(14);
  return a;
}

// Drops zero, negative and repeated ids and keeps the first occurrence in its place: {3, 0, 3, -1,
// 5} becomes {3, 5}.
std::vector<int64_t> eindeutigPositiv(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  std::set<int64_t> gesehen;
  for (int64_t id : ids)
    if (id > 0 && gesehen.insert(id).second) out.push_back(id);
  return out;
}

// Replaces the whole set of assignments: delete all, then insert the cleaned list, so an empty
// list clears them. It has to run inside a transaction, or a failed insert would leave the set
// partly written. Table and column names cannot be bound as parameters and go into the SQL text as
// they are, so pass fixed names here.
void zuordnungSetzen(db::Session& tx, const char* tabelle, const char* spalte, int64_t id,
                     const std::vector<int64_t>& ids) {
  tx.exec(std::string("DELETE FROM `") + tabelle + "` WHERE `appointment_id` = ?", {id});
  for (int64_t x : eindeutigPositiv(ids))
    tx.exec(std::string("INSERT INTO `") + tabelle + "` (`appointment_id`, `" + spalte + "`) VALUES (?, ?)", {id, x});
}

// Yields one parameter per id, repeats included, so the count fits a placeholder list made for
// ids.size().
db::Params idParams(const std::vector<int64_t>& ids) {
  db::Params p;
  for (int64_t id : ids) p.emplace_back(id);
  return p;
}

}  // namespace

// Brings a date column to trimmed text whether it arrives as text or as bytes; NULL becomes "".
// The format itself is not checked or changed.
std::string normalizeDateTimeCalendar(const db::Value& v) {
  if (v.isNull()) return "";
  if (const auto* b = std::get_if<db::Blob>(&v.storage())) return trim(std::string(b->begin(), b->end()));
  return trim(v.asString());
}

ErrTerminpositionFest::ErrTerminpositionFest()
    : Conflict(
          "die Zeitposition des Termins ist bereits abgerechnet oder im Stundenzettel freigegeben – sie wurde nicht "
          "geändert; bitte bei Bedarf die Freigabe zurücknehmen") {}

std::string Appointment::StartDate() const { return StartAt.substr(0, std::min<size_t>(10, StartAt.size())); }

// An appointment without a stored end finishes on its start day, which is the case for an all-day
// appointment of one day.
std::string Appointment::EndDate() const {
  if (EndAt && !EndAt->empty()) return EndAt->substr(0, std::min<size_t>(10, EndAt->size()));
  return StartDate();
}

// Cuts "09:00" out of "2026-03-09 09:00:00": five characters from index 11, hence the minimum
// length of 16. An all-day appointment is stored from midnight and gives "00:00".
std::string Appointment::StartTime() const { return StartAt.size() >= 16 ? StartAt.substr(11, 5) : ""; }

std::string Appointment::EndTime() const {
  return EndAt && EndAt->size() >= 16 ? EndAt->substr(11, 5) : "";
}

namespace {

// The day before a date, "0000-01-01" for a text that is no date (the
// range then reads without a lower bound on the start, correct but slow).
std::string tagDavor(const std::string& datum) {
  if (!istDatum(datum)) return "0000-01-01";
  using namespace std::chrono;
  // Counting in days carries the step over the ends of months and years: 2026-03-01 gives
  // 2026-02-28.
  const sys_days d = year_month_day{year(zahl(datum, 0, 4)), month(unsigned(zahl(datum, 5, 2))),
                                    day(unsigned(zahl(datum, 8, 2)))};
  const year_month_day v{d - days{1}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(v.year()), unsigned(v.month()), unsigned(v.day()));
  return buf;
}

}  // namespace

std::vector<Appointment> Repository::ListRange(const std::string& from, const std::string& to) const {
  // A range read of the start alone ends at "to" but has no start: every
  // earlier appointment might still reach into the range. So it is read in
  // two disjoint halves, each bounded by an index: those that start at most
  // one day before the range (every appointment of one or two days that
  // touches it), and the few that span more days, by their end. The marker
  // of the latter is an indexed expression on SQLite and a hidden generated
  // column on MariaDB; both say the same.
  const bool maria = DB.dialect() == db::kMariaDB;
  // True if the end date lies more than one day after the start date: from the 7th to the 9th
  // counts, from the 8th to the 9th does not, and an open end never does. SQLite uses an index on
  // an expression only if the query repeats that expression, so this text must stay in step with
  // the schema.
  const std::string mehrtaegig =
      maria ? "a.`multi_day` = 1"
            : "(date(COALESCE(a.`end_at`, a.`start_at`)) > date(a.`start_at`, '+1 day')) = 1";
  // For the range 2026-03-09 to 2026-03-15, bis is the 15th at 23:59:59, ab the 9th at 00:00:00
  // and frueh the 8th at 00:00:00.
  const std::string bis = to + " 23:59:59", ab = from + " 00:00:00", frueh = tagDavor(from) + " 00:00:00";
  try {
    std::vector<Appointment> out;
    // frueh is the seam: the first half takes starts from it on, the second those before it. UNION
    // ALL removes no duplicates, so the two conditions must stay exact opposites. Whatever starts
    // before frueh without the marker has ended before the range begins and can be left out. The
    // six parameters follow the order of the question marks, and the ORDER BY sorts both halves
    // together by start and id.
    for (const auto& r : DB.query(std::string(kSpalten) +
                                      "WHERE a.`start_at` >= ? AND a.`start_at` <= ? "
                                      "AND COALESCE(a.`end_at`, a.`start_at`) >= ? UNION ALL " + kSpalten +
                                      "WHERE " + mehrtaegig + " AND a.`end_at` >= ? AND a.`start_at` < ? "
                                      "AND a.`start_at` <= ? ORDER BY 10, 1",
                                  {frueh, bis, ab, ab, frueh, bis}))
      out.push_back(scanAppt(r));
    return out;
  } catch (...) {
    rethrowWrapped("Termine konnten nicht geladen werden");
  }
}

std::pair<std::vector<Appointment>, bool> Repository::Search(const std::string& term, int64_t projectID) const {
  try {
    const std::string muster = "%" + term + "%";
    // One pattern for each of the five LIKEs; the project id is appended last because its
    // condition comes last in the SQL.
    db::Params p{muster, muster, muster, muster, muster};
    std::string sql = std::string(kSpalten) +
                      "WHERE (a.`title` LIKE ? OR a.`location` LIKE ? OR a.`notes` LIKE ? OR p.`name` LIKE ? OR "
                      "p.`project_number` LIKE ?)";
    if (projectID > 0) {
      sql += " AND a.`project_id` = ?";
      p.emplace_back(projectID);
    }
    sql += " ORDER BY a.`start_at` DESC, a.`id` DESC LIMIT 200";
    std::vector<Appointment> out;
    for (const auto& r : DB.query(sql, p)) out.push_back(scanAppt(r));
    // A full page of 200 sets the flag, which tells the caller that there may be more matches; 199
    // rows leave it false. The size is read before the list is moved into the result.
    const bool gekappt = out.size() == 200;
    return {std::move(out), gekappt};
  } catch (...) {
    rethrowWrapped("Terminsuche fehlgeschlagen");
  }
}

Appointment Repository::Get(int64_t id) const {
  return scanAppt(DB.queryRow(std::string(kSpalten) + "WHERE a.`id` = ?", {id}));
}

// Reads through the session of the running transaction and so sees its changes before they are
// committed.
Appointment Repository::GetTx(db::Session& tx, int64_t id) const {
  return scanAppt(tx.queryRow(std::string(kSpalten) + "WHERE a.`id` = ?", {id}));
}

// Makes sure that the appointment exists and, on MariaDB, holds its row until the transaction
// ends, so others cannot change it in between. SQLite does not know FOR UPDATE, so the clause is
// left out there.
void terminSperren(db::Session& tx, int64_t id) {
  const std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
  if (!tx.queryOpt("SELECT `id` FROM `erp_appointments` WHERE `id` = ?" + sperre, {id}))
    throw NotFound("Termin nicht gefunden.");
}

int64_t Repository::SaveWithID(int64_t id, AppointmentInput in) const {
  // The inner call takes its own copy of the input, so each run of the lambda starts from the
  // values as they were handed in.
  return db::mitWiederholung([&] { return DB.transaction([&](db::Session& tx) { return SaveWithIDTx(tx, id, in); }); });
}

// Inserts for id 0, otherwise updates that appointment, and returns its id either way. The whole
// input is checked before the first statement, so refused input has written nothing.
int64_t Repository::SaveWithIDTx(db::Session& tx, int64_t id, AppointmentInput in) const {
  in.Title = trim(in.Title);
  in.Location = trim(in.Location);
  in.Notes = trim(in.Notes);
  if (in.Title.empty()) throw Invalid("Bitte einen Titel für den Termin angeben.");
  if (!istDatum(in.Date)) throw Invalid("Bitte ein gültiges Datum angeben.");
  if (!in.AllDay && !istUhrzeit(in.TimeFrom)) throw Invalid("Bitte eine Uhrzeit \"von\" angeben.");
  if (!in.AllDay && !istUhrzeit(in.TimeTo)) throw Invalid("Bitte eine Uhrzeit \"bis\" angeben.");
  std::string bis = trim(in.DateTo);
  // An end date that cannot be read counts as not given and is not an error: "morgen" or
  // 2026-02-30 leads to a one-day appointment.
  if (!istDatum(bis)) bis.clear();
  // Both texts are checked YYYY-MM-DD dates here, so comparing them as text compares the days.
  if (!bis.empty() && bis < in.Date) throw Invalid("Das Enddatum darf nicht vor dem Startdatum liegen.");
  if (bis.empty()) bis = in.Date;
  const bool mehrtaegig = bis != in.Date;

  std::string start;
  db::Value ende;
  if (in.AllDay) {
    start = in.Date + " 00:00:00";
    // An all-day appointment of a single day gets no end; only one over several days ends at the
    // last second of its last day.
    if (mehrtaegig) ende = bis + " 23:59:59";
  } else {
    start = in.Date + " " + in.TimeFrom + ":00";
    // The end is compared with its date: from the 9th at 09:00 to the 10th at 08:00 is valid
    // although 08:00 is the earlier clock time.
    const std::string e = bis + " " + in.TimeTo + ":00";
    // Both have the same fixed form, so the text order is the time order.
    if (e <= start)
      throw Invalid(mehrtaegig ? "Der Endzeitpunkt muss nach dem Startzeitpunkt liegen."
                               : "Die Uhrzeit \"bis\" muss nach der Uhrzeit \"von\" liegen.");
    ende = e;
  }
  // Saving falls back to "planned" for an unknown status, while StatusSetzenTx refuses it.
  const std::string status =
      (in.Status == "planned" || in.Status == "done" || in.Status == "cancelled") ? in.Status : "planned";
  // The cost stays NULL unless the input marks it as set, so "no amount" and an amount of 0 remain
  // distinct. Amounts are rounded to two decimals: 12.345 becomes 12.35.
  db::Value reise;
  if (in.TravelCostSet) reise = std::round(in.TravelCost * 100) / 100;

  // These eleven values serve both statements, whose column lists must keep this order. The
  // twelfth differs: the id for the UPDATE, the creator for the INSERT.
  db::Params p{idOderNull(in.BetriebID), idOderNull(in.ProjectID), in.Title, textOderNull(in.Location),
               textOderNull(in.Notes),   start,  ende,  in.AllDay ? 1 : 0, in.HasTravel ? 1 : 0, reise, status};
  try {
    if (id != 0) {
      // An UPDATE that meets no row is no error in SQL; this call turns a vanished appointment
      // into NotFound before anything is written.
      terminSperren(tx, id);
      p.emplace_back(id);
      tx.exec("UPDATE `erp_appointments` SET `betrieb_id` = ?, `project_id` = ?, `title` = ?, `location` = ?, "
              "`notes` = ?, `start_at` = ?, `end_at` = ?, `all_day` = ?, `has_travel` = ?, `travel_cost` = ?, "
              "`status` = ?, `updated_at` = CURRENT_TIMESTAMP WHERE `id` = ?",
              p);
      return id;
    }
    p.emplace_back(idOderNull(in.CreatedBy));
    return tx
        .exec("INSERT INTO `erp_appointments` (`betrieb_id`, `project_id`, `title`, `location`, `notes`, `start_at`, "
              "`end_at`, `all_day`, `has_travel`, `travel_cost`, `status`, `created_by`) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              p)
        .lastInsertId;
  } catch (const NotFound&) {
    // NotFound leaves unwrapped so that the caller can still tell a missing appointment from a
    // failed statement.
    throw;
  } catch (...) {
    rethrowWrapped("Termin konnte nicht gespeichert werden");
  }
}

void Repository::StatusSetzen(int64_t id, const std::string& status) const {
  db::mitWiederholung([&] { DB.transaction([&](db::Session& tx) { StatusSetzenTx(tx, id, status); }); });
}

void Repository::StatusSetzenTx(db::Session& tx, int64_t id, const std::string& status) const {
  // Stands outside the try, so the caller gets this Invalid as it is, without the general save
  // message.
  if (status != "planned" && status != "done" && status != "cancelled") throw Invalid("unbekannter Terminstatus");
  try {
    tx.exec("UPDATE `erp_appointments` SET `status` = ?, `updated_at` = CURRENT_TIMESTAMP WHERE `id` = ?",
            {status, id});
  } catch (...) {
    rethrowWrapped("Termin konnte nicht gespeichert werden");
  }
}

void Repository::MitarbeiterSetzen(int64_t id, const std::vector<int64_t>& ids) const {
  db::mitWiederholung([&] { DB.transaction([&](db::Session& tx) { MitarbeiterSetzenTx(tx, id, ids); }); });
}

// For callers with a transaction of their own, which can thereby commit the appointment and its
// assignments together. The list given is the complete new set, not an addition.
void Repository::MitarbeiterSetzenTx(db::Session& tx, int64_t id, const std::vector<int64_t>& ids) const {
  zuordnungSetzen(tx, "appointment_employees", "employee_id", id, ids);
}

void Repository::FahrzeugeSetzen(int64_t id, const std::vector<int64_t>& ids) const {
  db::mitWiederholung([&] { DB.transaction([&](db::Session& tx) { FahrzeugeSetzenTx(tx, id, ids); }); });
}

void Repository::FahrzeugeSetzenTx(db::Session& tx, int64_t id, const std::vector<int64_t>& ids) const {
  zuordnungSetzen(tx, "appointment_vehicles", "vehicle_id", id, ids);
}

namespace {

// The employees of n appointments by name. Past 200 ids MariaDB no longer
// looks into the index for the list and guesses from its statistics; it
// then starts from the few employees and reads every assignment of each
// (all 300,000 of a large calendar instead of the page's 1,500). The
// assignments of the listed appointments come first there.
std::string mitarbeiterSQL(const db::Dialect& d, size_t n) {
  // STRAIGHT_JOIN makes MariaDB read the tables in the order written, assignments first. The inner
  // join drops assignments whose employee no longer exists. n must be above 0 and equal to the
  // number of ids bound.
  return std::string(d == db::kMariaDB ? "SELECT STRAIGHT_JOIN " : "SELECT ") +
         "ae.`appointment_id`, e.`id`, e.`name`, COALESCE(e.`color`, ''), e.`cost_rate` "
         "FROM `appointment_employees` ae JOIN `employees` e ON e.`id` = ae.`employee_id` "
         "WHERE ae.`appointment_id` IN (" + db::platzhalter(n) + ") ORDER BY e.`name`, e.`id`";
}

// Groups the rows by appointment and keeps their order, so each list stays sorted by name. An
// appointment without employees has no entry in the map.
std::map<int64_t, std::vector<TerminMitarbeiter>> mitarbeiterAus(const db::Rows& rows) {
  std::map<int64_t, std::vector<TerminMitarbeiter>> out;
  for (const auto& r : rows) {
    TerminMitarbeiter m;
    m.Termin = r.get<int64_t>(0);
    m.ID = r.get<int64_t>(1);
    m.Name = r.get<std::string>(2);
    m.Farbe = r.get<std::string>(3);
    m.Kosten = r.at(4).isNull() ? 0 : r.get<double>(4);
    out[m.Termin].push_back(std::move(m));
  }
  return out;
}

}  // namespace

// Before the personnel tables are installed there are no employees to name:
// the assignments stay stored and show once the table is there.
std::map<int64_t, std::vector<TerminMitarbeiter>> Repository::MitarbeiterDerTermine(
    const std::vector<int64_t>& ids) const {
  if (ids.empty() || !DB.tableExists("employees")) return {};
  return mitarbeiterAus(
      DB.query(mitarbeiterSQL(DB.dialect(), ids.size()), idParams(ids)));
}

std::map<int64_t, std::vector<TerminMitarbeiter>> Repository::MitarbeiterDerTermineTx(
    db::Session& tx, const std::vector<int64_t>& ids) const {
  // Asks on the transaction's own session, like the query that follows.
  if (ids.empty() || !db::tableExistsOn(tx, "employees")) return {};
  return mitarbeiterAus(
      tx.query(mitarbeiterSQL(tx.dialect(), ids.size()), idParams(ids)));
}

std::map<int64_t, std::vector<TerminFahrzeug>> Repository::FahrzeugeDerTermine(const std::vector<int64_t>& ids) const {
  std::map<int64_t, std::vector<TerminFahrzeug>> out;
  // Without ids the IN list would be empty, which MariaDB does not accept.
  if (ids.empty()) return out;
  for (const auto& r :
       DB.query("SELECT av.`appointment_id`, v.`id`, v.`name`, COALESCE(v.`license_plate`, '') "
                "FROM `appointment_vehicles` av JOIN `betrieb_vehicles` v ON v.`id` = av.`vehicle_id` "
                "WHERE av.`appointment_id` IN (" +
                    db::platzhalter(ids.size()) + ") ORDER BY v.`name`, v.`id`",
                idParams(ids))) {
    TerminFahrzeug f;
    f.Termin = r.get<int64_t>(0);
    f.ID = r.get<int64_t>(1);
    f.Name = r.get<std::string>(2);
    const std::string kennzeichen = r.get<std::string>(3);
    // The licence plate becomes part of the name shown: "Sprinter" with "B-KH 1" gives "Sprinter ·
    // B-KH 1".
    if (!kennzeichen.empty()) f.Name += " · " + kennzeichen;
    out[f.Termin].push_back(std::move(f));
  }
  return out;
}

// The ids come in the order of the names, not of the numbers. A failed read is logged and gives an
// empty list, the same result as for an appointment with no employees.
std::vector<int64_t> Repository::TerminMitarbeiterIDs(int64_t id) const {
  std::vector<int64_t> out;
  try {
    const auto alle = MitarbeiterDerTermine({id});
    if (auto it = alle.find(id); it != alle.end())
      for (const auto& m : it->second) out.push_back(m.ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Termin " + std::to_string(id) + " Mitarbeiter laden: " + e.what());
  }
  return out;
}

// Follows the same path as TerminMitarbeiterIDs, over the vehicles: sorted by name, and a failed
// read ends in the log and an empty list.
std::vector<int64_t> Repository::TerminFahrzeugIDs(int64_t id) const {
  std::vector<int64_t> out;
  try {
    const auto alle = FahrzeugeDerTermine({id});
    if (auto it = alle.find(id); it != alle.end())
      for (const auto& f : it->second) out.push_back(f.ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Termin " + std::to_string(id) + " Fahrzeuge laden: " + e.what());
  }
  return out;
}

}  // namespace kh::calendar
