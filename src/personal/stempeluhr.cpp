// The time clock: clocking in and out, breaks, corrections of finished
// stretches.
#include <chrono>
#include <cmath>

#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "personal/intern.h"

namespace kh::personal {

namespace {

// Runs the time clock on `time_clock_entries`: a stretch is opened without an end, may collect
// breaks, is closed at clock-out and can then be corrected or deleted. Clock actions take the
// employee's row lock before they look for a running stretch, while corrections and deletions lock
// the stretch itself and check approval and the payroll month first. A stretch can be linked to a
// project entry made by the caller's `position` inside the same transaction; from then on a
// correction is carried over to that entry and a deletion is refused.
const char* const kStempelSpalten =
    "t.`id`, t.`employee_id`, t.`project_id`, p.`project_number`, p.`name`, t.`started_at`, t.`ended_at`, "
    "t.`break_minutes`, t.`break_started_at`, t.`note`, t.`project_entry_id`, t.`approved_at` "
    "FROM `time_clock_entries` t LEFT JOIN `erp_projects` p ON p.`id` = t.`project_id`";

// Reads the columns by position, so it must change together with kStempelSpalten. Times that are
// NULL become empty texts, and that is what Laeuft, InPause and Freigegeben test.
Stempelung stempelungAus(const db::Row& r) {
  Stempelung s;
  s.ID = r.get<int64_t>(0);
  s.EmployeeID = r.get<int64_t>(1);
  s.ProjectID = r.opt<int64_t>(2);
  if (s.ProjectID) s.ProjectLabel = projektLabel(r.at(3), r.at(4));
  s.StartedAt = DatumZeit(r.at(5));
  s.EndedAt = DatumZeit(r.at(6));
  s.BreakMinutes = int(r.opt<int64_t>(7).value_or(0));
  s.BreakStartedAt = DatumZeit(r.at(8));
  s.Note = r.get<std::string>(9);
  s.ProjectEntryID = r.opt<int64_t>(10);
  s.ApprovedAt = DatumZeit(r.at(11));
  return s;
}

// Keeps fractions of a minute and turns negative when b lies before a; the callers round or cut to
// 0.
double minutenZwischen(uhr::Zeitpunkt a, uhr::Zeitpunkt b) {
  return std::chrono::duration<double>(b - a).count() / 60.0;
}

// Minutes of a running break up to now, whole minutes, never negative.
int pausenMinuten(const std::string& beginn, uhr::Zeitpunkt jetzt) {
  auto b = lokalAus(beginn);
  // A begin that cannot be read adds no break.
  if (!b) return 0;
  // 12:00:00 to 12:10:40 are 10.67 minutes and count as 11.
  const double m = std::round(minutenZwischen(*b, jetzt));
  return m < 0 ? 0 : int(m);
}

// mitPosition: the change also reaches the project entry the stretch made
// (a correction does; a deletion would leave the entry without its source).
void stempelungAenderbar(const Stempelung& s, bool mitPosition = false) {
  // The order decides which message appears: running, then approved, then linked. An approved
  // stretch is refused even when its entry would follow.
  if (s.Laeuft()) throw Conflict("die Stempelung läuft noch");
  if (s.Freigegeben()) throw Conflict("die Zeit ist freigegeben – bitte zuerst die Freigabe der Woche zurücknehmen");
  if (s.ProjectEntryID && !mitPosition)
    throw Conflict("aus der Stempelung ist eine Projekt-Position entstanden – bitte die Position im Projekt ändern");
}

// Reads through tx, so that after mitarbeiterSperren the answer still holds at the write. Should
// several stretches be open, the one with the highest id is taken.
std::optional<Stempelung> laufendIn(db::Session& tx, int64_t employeeID) {
  auto r = tx.queryOpt(std::string("SELECT ") + kStempelSpalten +
                           " WHERE t.`employee_id` = ? AND t.`ended_at` IS NULL ORDER BY t.`id` DESC LIMIT 1",
                       {employeeID});
  if (!r) return std::nullopt;
  return stempelungAus(*r);
}

// The employee's row lock: clock actions of one employee run one after the
// other, so that the test for a running stretch holds until the write.
void mitarbeiterSperren(db::Session& tx, int64_t employeeID) {
  // Only the lock matters, the row read is dropped. It has to come before laufendIn in each clock
  // action and lasts until the transaction ends.
  tx.queryOpt("SELECT `id` FROM `employees` WHERE `id` = ?" + sperre(tx.dialect()), {employeeID});
}

// Locks the stretch, so that the checks for approval and link still hold when it is written.
// Stempelung(id) reads the same row without a lock and reports a missing one as db::NoRows.
Stempelung stempelungIn(db::Session& tx, int64_t id) {
  auto r = tx.queryOpt(std::string("SELECT ") + kStempelSpalten + " WHERE t.`id` = ?" + sperre(tx.dialect()), {id});
  if (!r) throw NotFound("Stempelung nicht gefunden");
  return stempelungAus(*r);
}

}  // namespace

// In "YYYY-MM-DD HH:MM:SS" the clock time stands at characters 11 to 15; a text too short to hold
// it, such as the end of a running stretch, gives "".
std::string Stempelung::Beginn() const { return StartedAt.size() < 16 ? "" : StartedAt.substr(11, 5); }
std::string Stempelung::Ende() const { return EndedAt.size() < 16 ? "" : EndedAt.substr(11, 5); }

double Stempelung::Stunden(uhr::Zeitpunkt jetzt) const {
  auto start = lokalAus(StartedAt);
  if (!start) return 0;
  uhr::Zeitpunkt ende = jetzt;
  // An end that cannot be read leaves `jetzt` in place.
  if (!EndedAt.empty())
    if (auto e = lokalAus(EndedAt)) ende = *e;
  double pause = BreakMinutes;
  // Unlike pausenMinuten this keeps the seconds of the running break, so the figure shown during a
  // break can differ slightly from the one after it, when whole minutes are stored.
  if (Laeuft() && InPause())
    if (auto b = lokalAus(BreakStartedAt)) pause += minutenZwischen(*b, jetzt);
  // 07:00 to 15:10 with 25 minutes of break: 490 - 25 = 465 minutes, or 7.75 hours.
  const double h = (minutenZwischen(*start, ende) - pause) / 60.0;
  return h < 0 ? 0 : runden(h, 2);
}

// Reads outside a transaction, so the answer may be outdated by the time something is written;
// Kommen, Pause and Gehen ask laufendIn under the lock instead.
std::optional<Stempelung> Repository::Laufend(int64_t employeeID) const {
  auto r = DB.queryOpt(std::string("SELECT ") + kStempelSpalten +
                           " WHERE t.`employee_id` = ? AND t.`ended_at` IS NULL ORDER BY t.`id` DESC LIMIT 1",
                       {employeeID});
  if (!r) return std::nullopt;
  return stempelungAus(*r);
}

std::set<int64_t> Repository::LaufendVon(const std::vector<int64_t>& ids, const std::string& bis) const {
  std::set<int64_t> out;
  // The ids are queried in blocks, each with its own placeholders and parameters; the set brings
  // the results together.
  jeBlock(ids, [&](const std::string& in, db::Params p) {
    // Its placeholder stands after the IN list, so it must be the last parameter. The added time
    // includes the whole day `bis`.
    p.push_back(bis + " 23:59:59");
    for (const auto& r : DB.query("SELECT DISTINCT `employee_id` FROM `time_clock_entries` WHERE `employee_id` IN (" + in +
                                      ") AND `ended_at` IS NULL AND `started_at` <= ?",
                                  p))
      out.insert(r.get<int64_t>(0));
  });
  return out;
}

// Newest first, with the id settling equal start times, so that the cut at `max` drops the oldest.
// A plain date as `ab` includes that day from midnight.
std::vector<Stempelung> Repository::Stempelungen(int64_t employeeID, const std::string& ab, int max) const {
  std::vector<personal::Stempelung> out;
  for (const auto& r : DB.query(std::string("SELECT ") + kStempelSpalten +
                                    " WHERE t.`employee_id` = ? AND t.`started_at` >= ? ORDER BY t.`started_at` DESC, "
                                    "t.`id` DESC LIMIT ?",
                                {employeeID, ab, max}))
    out.push_back(stempelungAus(r));
  return out;
}

Stempelung Repository::Stempelung(int64_t id) const {
  auto r = DB.queryOpt(std::string("SELECT ") + kStempelSpalten + " WHERE t.`id` = ?", {id});
  if (!r) throw db::NoRows();
  return stempelungAus(*r);
}

void Repository::Kommen(int64_t employeeID, int64_t projectID, const std::string& note, int64_t userID,
                        uhr::Zeitpunkt jetzt) const {
  // The body may run more than once, so the lock, the check and the write all belong inside it.
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Of two simultaneous clock-ins the second waits here, then finds the stretch of the first and
    // is refused, so no second open stretch arises.
    mitarbeiterSperren(tx, employeeID);
    if (auto l = laufendIn(tx, employeeID))
      throw Conflict("es läuft bereits eine Stempelung seit " + l->Beginn() + " Uhr");
    tx.exec("INSERT INTO `time_clock_entries` (`employee_id`, `project_id`, `started_at`, `note`, `created_by`) "
            "VALUES (?, ?, ?, ?, ?)",
            {employeeID, nzi(projectID), lokalText(jetzt), nzs(note), nzi(userID)});
    tx.commit();
  });
}

bool Repository::Pause(int64_t employeeID, uhr::Zeitpunkt jetzt) const {
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    mitarbeiterSperren(tx, employeeID);
    auto l = laufendIn(tx, employeeID);
    if (!l) throw Conflict("es läuft keine Stempelung");
    bool begonnen;
    // The stored break start alone decides whether this call ends a break or begins one.
    if (l->InPause()) {
      // Finished breaks add up in one number: 15 minutes stored and a break of 30 give 45.
      // Clearing the start lets the next call begin a new break.
      tx.exec("UPDATE `time_clock_entries` SET `break_minutes` = ?, `break_started_at` = NULL WHERE `id` = ?",
              {l->BreakMinutes + pausenMinuten(l->BreakStartedAt, jetzt), l->ID});
      begonnen = false;
    } else {
      tx.exec("UPDATE `time_clock_entries` SET `break_started_at` = ? WHERE `id` = ?", {lokalText(jetzt), l->ID});
      begonnen = true;
    }
    tx.commit();
    return begonnen;
  });
}

Stempelung Repository::Gehen(int64_t employeeID, uhr::Zeitpunkt jetzt,
                             const std::function<int64_t(db::Session&, const personal::Stempelung&)>& position,
                             std::exception_ptr* positionsFehler) const {
  return db::mitWiederholung([&] {
    // Each attempt starts clean, so a failure from an attempt that was repeated does not reach the
    // caller.
    if (positionsFehler) *positionsFehler = nullptr;
    auto tx = DB.begin();
    mitarbeiterSperren(tx, employeeID);
    auto l = laufendIn(tx, employeeID);
    if (!l) throw Conflict("es läuft keine Stempelung");
    // Clocking out ends a running break as well. This comes before `position`, which must see the
    // final break minutes.
    if (l->InPause()) {
      l->BreakMinutes += pausenMinuten(l->BreakStartedAt, jetzt);
      l->BreakStartedAt.clear();
    }
    // The object is changed along with the row, because `position` and the caller both work with
    // it and it is not read again.
    l->EndedAt = lokalText(jetzt);
    tx.exec("UPDATE `time_clock_entries` SET `ended_at` = ?, `break_minutes` = ?, `break_started_at` = NULL "
            "WHERE `id` = ?",
            {l->EndedAt, l->BreakMinutes, l->ID});
    if (position) {
      // Marks the point up to which a failing `position` is undone; the clock-out written above
      // stays.
      tx.exec("SAVEPOINT `stempel_position`");
      try {
        // An id of 0 or less means no entry was made, and the stretch stays unlinked.
        if (const int64_t entry = position(tx, *l); entry > 0) {
          tx.exec("UPDATE `time_clock_entries` SET `project_entry_id` = ? WHERE `id` = ?", {entry, l->ID});
          l->ProjectEntryID = entry;
        }
        tx.exec("RELEASE SAVEPOINT `stempel_position`");
      } catch (const std::exception& e) {
        // A lost transaction cannot be partly kept; it is repeated whole.
        if (db::isTransient(e)) throw;
        tx.exec("ROLLBACK TO SAVEPOINT `stempel_position`");
        // The failure is not thrown on, because the commit below must still run; this pointer is
        // the caller's only sign of it.
        if (positionsFehler) *positionsFehler = std::current_exception();
      }
    }
    tx.commit();
    return *l;
  });
}

// Sets the link in a single statement, outside a transaction and without the checks of a
// correction; an earlier link is overwritten.
void Repository::PositionVermerken(int64_t stempelID, int64_t entryID) const {
  DB.exec("UPDATE `time_clock_entries` SET `project_entry_id` = ? WHERE `id` = ?", {entryID, stempelID});
}

namespace {

// The project entry a stretch made follows the stretch's correction: date,
// times, hours and with them amount and own cost at the entry's prices. An
// entry billed, reserved by an invoice draft or approved is not changed,
// and then neither is the stretch.
void positionNachziehen(db::Session& tx, int64_t entryID, const std::string& tag, const std::string& beginn,
                        const std::string& ende, int pause, double stunden) {
  // The second column is 1 only while the linked document still exists, so a link to a deleted
  // draft does not block the correction.
  auto r = tx.queryOpt(
      "SELECT e.`billed`, CASE WHEN e.`billed_document_id` IS NOT NULL AND EXISTS (SELECT 1 FROM `documents` d WHERE "
      "d.`id` = e.`billed_document_id`) THEN 1 ELSE 0 END, CASE WHEN e.`approved_at` IS NULL THEN 0 ELSE 1 END, "
      "e.`unit_price`, e.`cost_amount`, e.`quantity` FROM `erp_project_entries` e WHERE e.`id` = ?",
      {entryID});
  // an entry deleted in the project leaves the stretch on its own
  if (!r) return;
  if (r->get<int64_t>(0) != 0)
    throw Conflict("die Projekt-Position der Stempelung ist bereits abgerechnet – die Stempelung kann nicht mehr "
                   "geändert werden");
  if (r->get<int64_t>(1) != 0)
    throw Conflict("die Projekt-Position der Stempelung steht in einem Rechnungsentwurf – bitte sie zuerst aus dem "
                   "Entwurf nehmen");
  if (r->get<int64_t>(2) != 0)
    throw Conflict("die Projekt-Position der Stempelung ist freigegeben – bitte zuerst die Freigabe der Woche "
                   "zurücknehmen");
  const double preis = r->get<double>(3), kosten = r->get<double>(4), alt = r->get<double>(5);
  // The cost per hour is taken from the entry before its quantity is overwritten: 240 for 8 hours
  // are 30 per hour, so 7.5 hours cost 225. An entry with quantity 0 has no rate to derive and
  // gets cost 0.
  const double kostenJeStunde = alt != 0 ? kosten / alt : 0;
  tx.exec("UPDATE `erp_project_entries` SET `entry_date` = ?, `start_time` = ?, `end_time` = ?, `break_minutes` = ?, "
          "`quantity` = ?, `amount` = ?, `cost_amount` = ? WHERE `id` = ?",
          {tag, beginn, ende, int64_t(pause), stunden, runden(stunden * preis, 2),
           runden(stunden * kostenJeStunde, 2), entryID});
}

}  // namespace

int64_t Repository::StempelungKorrigieren(int64_t id, const std::string& datum, const std::string& beginn,
                                          const std::string& ende, int pause, const std::string& note,
                                          const std::function<int64_t(db::Session&, const personal::Stempelung&)>&
                                              position) const {
  return db::mitWiederholung([&]() -> int64_t {
    auto tx = DB.begin();
    personal::Stempelung s;
    try {
      s = stempelungIn(tx, id);
    } catch (const std::exception&) {
      throw NotFound("Stempelung nicht gefunden", std::current_exception());
    }
    // A linked entry is no obstacle here, since it is changed further down in the same
    // transaction.
    stempelungAenderbar(s, true);
    const std::string tag = trim(datum);
    if (!fmtde::isoDatumGueltig(tag)) throw Invalid("bitte ein gültiges Datum angeben");
    // The lock is read in the transaction that writes: a month closed
    // after the form was shown still refuses.
    for (const std::string& d : {tag, s.StartedAt.substr(0, std::min<size_t>(10, s.StartedAt.size()))}) {
      // Both the new and the old day are asked, so a stretch can be moved neither into a closed
      // month nor out of one.
      const std::string t = lohnsperreIn(&tx, DB, s.EmployeeID, d, d);
      if (!t.empty()) throw Conflict(t + " – die Stempelung kann nicht mehr geändert werden");
    }
    const auto b = Uhrzeit(beginn), e = Uhrzeit(ende);
    // Uhrzeit accepts empty text, so emptiness is tested separately from an invalid time.
    if (!b || !e || b->empty() || e->empty()) throw Invalid("bitte Beginn und Ende als Uhrzeit angeben (z. B. 7:30)");
    const int p = pause < 0 ? 0 : pause;
    const auto stunden = StundenAusZeiten(*b, *e, p);
    if (!stunden) throw Invalid("Beginn, Ende und Pause ergeben keine Arbeitszeit");
    const std::string start = tag + " " + *b + ":00";
    // An end not after the begin falls on the next day: 22:00 to 06:00 on 31 March ends on 1
    // April. Comparing as text works because Uhrzeit always writes two-digit hours; equal times
    // were refused above.
    const std::string endeTag = *e <= *b ? tagPlus(tag, 1) : tag;
    tx.exec("UPDATE `time_clock_entries` SET `started_at` = ?, `ended_at` = ?, `break_minutes` = ?, "
            "`break_started_at` = NULL, `note` = ? WHERE `id` = ?",
            {start, endeTag + " " + *e + ":00", p, nzs(note), id});
    int64_t neu = 0;
    if (s.ProjectEntryID) {
      // If this refuses, the exception leaves before the commit and the stretch keeps its old
      // times too.
      positionNachziehen(tx, *s.ProjectEntryID, tag, *b, *e, p, runden(*stunden, 2));
    } else if (s.ProjectID && position) {
      // `position` gets a copy with the values just written, since `s` still holds those from
      // before the correction.
      personal::Stempelung korrigiert = s;
      korrigiert.StartedAt = start;
      korrigiert.EndedAt = endeTag + " " + *e + ":00";
      korrigiert.BreakMinutes = p;
      korrigiert.BreakStartedAt.clear();
      korrigiert.Note = note;
      // There is no savepoint here, unlike in Gehen: a failure of `position` leaves the function
      // before the commit and the correction does not stand.
      neu = position(tx, korrigiert);
      if (neu > 0) tx.exec("UPDATE `time_clock_entries` SET `project_entry_id` = ? WHERE `id` = ?", {neu, id});
    }
    tx.commit();
    return neu;
  });
}

void Repository::StempelungLoeschen(int64_t id) const {
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    personal::Stempelung s;
    try {
      s = stempelungIn(tx, id);
    } catch (const std::exception&) {
      throw NotFound("Stempelung nicht gefunden", std::current_exception());
    }
    // Without mitPosition a stretch linked to an entry is refused, so the entry does not lose its
    // source.
    stempelungAenderbar(s);
    // The day of the start decides the payroll month, also for a stretch that runs past midnight.
    const std::string d = s.StartedAt.substr(0, std::min<size_t>(10, s.StartedAt.size()));
    const std::string t = lohnsperreIn(&tx, DB, s.EmployeeID, d, d);
    if (!t.empty()) throw Conflict(t + " – die Stempelung kann nicht mehr gelöscht werden");
    tx.exec("DELETE FROM `time_clock_entries` WHERE `id` = ?", {id});
    tx.commit();
  });
}

}  // namespace kh::personal
