// The payroll archive: month close, correction files and revocation. Each
// archived file is stored with its content, its hash and one line per value,
// so that later changes show as differences to what was handed over.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "common/error.h"
#include "common/strings.h"
#include "lohn/lohn.h"

namespace kh::lohn {

namespace {

using Schluessel = std::tuple<int64_t, std::string, std::string>;

// Turns 0 and negative IDs into NULL, so that an entry without a user, which the callers pass as
// 0, refers to nobody.
db::Value nzInt(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

// SQLite has no FOR UPDATE clause, so the suffix stays empty there.
std::string sperre(const db::Dialect& d) { return d == db::kMariaDB ? " FOR UPDATE" : ""; }

// The order of the columns is a contract with scanExport, which reads them by position. The LEFT
// JOIN keeps files whose creator is NULL or no longer exists. The text ends after the join, so
// callers append their own WHERE. The file content is not selected, which keeps lists small;
// Export(id) fetches it separately.
const char* const kSpalten =
    "SELECT p.`id`, p.`betrieb_id`, p.`period`, p.`kind`, p.`format`, p.`file_name`, p.`file_hash`, "
    "p.`employee_count`, p.`line_count`, p.`total_hours`, p.`status`, p.`revoked_at`, p.`revoke_reason`, "
    "p.`created_at`, u.`display_name`, u.`username` FROM `payroll_exports` p "
    "LEFT JOIN `users` u ON u.`id` = p.`created_by` ";

// The indices follow kSpalten: a column inserted there shifts each one after it. Inhalt stays
// empty here.
lohn::Export scanExport(const db::Row& r) {
  lohn::Export e;
  e.ID = r.get<int64_t>(0);
  e.BetriebID = r.get<int64_t>(1);
  e.Periode = r.get<std::string>(2);
  e.Art = r.get<std::string>(3);
  e.Format = r.get<std::string>(4);
  e.Dateiname = r.get<std::string>(5);
  e.Hash = r.get<std::string>(6);
  e.Mitarbeiter = r.get<int64_t>(7);
  e.Zeilen = r.get<int64_t>(8);
  e.Stunden = r.get<double>(9);
  e.Status = r.get<std::string>(10);
  e.AufgehobenAm = personal::DatumZeit(r.at(11));
  e.Grund = r.opt<std::string>(12).value_or("");
  e.ErstelltAm = personal::DatumZeit(r.at(13));
  // A display name that is missing or blank falls back to the user name, and without a user to an
  // empty text.
  const std::string anzeige = trim(r.opt<std::string>(14).value_or(""));
  e.ErstelltVon = !anzeige.empty() ? anzeige : r.opt<std::string>(15).value_or("");
  return e;
}

// The sums handed over by the active files of a month, per employee,
// category and wage type.
template <class Q>
std::map<Schluessel, Position> uebergeben(Q& q, int64_t betriebID, const std::string& periode) {
  std::map<Schluessel, Position> out;
  for (const auto& r : q.query("SELECT l.`employee_id`, l.`category`, l.`wage_type`, l.`hours`, l.`days` "
                               "FROM `payroll_export_lines` l JOIN `payroll_exports` p ON p.`id` = l.`export_id` "
                               "WHERE p.`betrieb_id` = ? AND p.`period` = ? AND p.`status` = 'active' "
                               "ORDER BY l.`id`",
                               {betriebID, periode})) {
    // An empty wage type is stored as NULL and becomes an empty text again here. Otherwise the key
    // would not match the one differenz builds from the current positions.
    const Schluessel k{r.template get<int64_t>(0), r.template get<std::string>(1),
                       r.template opt<std::string>(2).value_or("")};
    auto& p = out[k];
    p.EmployeeID = std::get<0>(k);
    p.Kategorie = std::get<1>(k);
    p.Lohnart = std::get<2>(k);
    // Corrections hold signed differences, so adding them up gives the state last handed over: a
    // close with 10 and a correction of -1.99 make 8.01. Rounding after each addition keeps binary
    // remainders out of the exact comparison in gleich.
    p.Stunden = r2(p.Stunden + r.template get<double>(3));
    p.Tage = r2(p.Tage + r.template get<double>(4));
  }
  return out;
}

// Returns current minus handed over, first in the order of the current positions, then the keys
// that exist only in the archive, in key order. The wage type is part of the key, so changing it
// yields two entries: the full value under the new type and its negative under the old one.
std::vector<Position> differenz(const std::vector<Position>& aktuell, const std::map<Schluessel, Position>& alt) {
  std::vector<Position> out;
  std::set<Schluessel> gesehen;
  for (const auto& p : aktuell) {
    const Schluessel k{p.EmployeeID, p.Kategorie, p.Lohnart};
    gesehen.insert(k);
    auto it = alt.find(k);
    // A key that was never handed over counts as 0, so its whole value is the difference.
    const double h = r2(p.Stunden - (it == alt.end() ? 0 : it->second.Stunden));
    const double t = r2(p.Tage - (it == alt.end() ? 0 : it->second.Tage));
    // Both values are rounded to two decimals, so the smallest one that counts is 0.01. With 8.014
    // hours now and 10 handed over, h is -1.99; with 8.014 against 8.01 it is 0 and nothing is
    // reported.
    if (std::abs(h) >= 0.005 || std::abs(t) >= 0.005) {
      Position d = p;
      d.Stunden = h;
      d.Tage = t;
      // The copied absence days describe the whole month and not the difference, so they must not
      // travel along.
      d.Fehltage.clear();
      out.push_back(std::move(d));
    }
  }
  for (const auto& [k, a] : alt) {
    // Sums of zero were already taken back by an earlier correction; without this check they would
    // return as empty differences.
    if (gesehen.count(k) || (a.Stunden == 0 && a.Tage == 0)) continue;
    Position d;
    d.EmployeeID = a.EmployeeID;
    d.Kategorie = a.Kategorie;
    d.Lohnart = a.Lohnart;
    d.Stunden = -a.Stunden;
    d.Tage = -a.Tage;
    // The archive lines carry no unit, so it is derived: an entry without hours can only be one of
    // days.
    d.Einheit = a.Stunden == 0 ? "days" : "hours";
    out.push_back(std::move(d));
  }
  return out;
}

// Compares keys and amounts in order and leaves out name, payroll number and cost centre, because
// archivLaden adds those to one side later. Exact comparison of the doubles works as both sides
// come from the same rounding in differenz.
bool gleich(const std::vector<Position>& a, const std::vector<Position>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].EmployeeID != b[i].EmployeeID || a[i].Kategorie != b[i].Kategorie || a[i].Lohnart != b[i].Lohnart ||
        a[i].Stunden != b[i].Stunden || a[i].Tage != b[i].Tage)
      return false;
  return true;
}

// The business's payroll settings row is what close, correction and
// revocation serialise on: it is created with the defaults, before the
// transaction, when the business has none yet.
db::Tx gesperrt(const db::DB& db, int64_t betriebID) {
  // Two callers may both find no row; the IGNORE form lets the second insert pass without an
  // error.
  if (!db.queryOpt("SELECT `id` FROM `payroll_settings` WHERE `betrieb_id` = ?", {betriebID}))
    db.exec(std::string(db.isMariaDB() ? "INSERT IGNORE" : "INSERT OR IGNORE") +
                " INTO `payroll_settings` (`betrieb_id`) VALUES (?)",
            {betriebID});
  auto tx = db.begin();
  // On MariaDB the row stays locked until the transaction ends, so a second caller for the same
  // business waits here and afterwards sees what the first has committed. Checks that must hold
  // while writing therefore belong after this call.
  tx.queryRow("SELECT `id` FROM `payroll_settings` WHERE `betrieb_id` = ?" + sperre(tx.dialect()), {betriebID});
  return tx;
}

}  // namespace

// The qualification is needed: inside the member, the plain name would find the member itself and
// hide the free function.
std::string Export::FormatLabel() const { return lohn::FormatLabel(Format); }

// An empty period means all periods, and a limit of 0 means no limit. The newest file comes first
// within a period, which archivLaden relies on.
std::vector<lohn::Export> Repository::Exporte(int64_t betriebID, const std::string& periode, size_t hoechstens) const {
  std::string sql = std::string(kSpalten) + "WHERE p.`betrieb_id` = ?";
  db::Params p = {betriebID};
  if (!periode.empty()) {
    sql += " AND p.`period` = ?";
    p.push_back(periode);
  }
  sql += " ORDER BY p.`period` DESC, p.`id` DESC";
  if (hoechstens > 0) sql += " LIMIT " + std::to_string(hoechstens);
  std::vector<lohn::Export> out;
  for (const auto& r : DB.query(sql, p)) out.push_back(scanExport(r));
  return out;
}

// The return type is written with its namespace because Export names this method inside the class.
lohn::Export Repository::Export(int64_t id) const {
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt(std::string(kSpalten) + "WHERE p.`id` = ?", {id});
  } catch (const std::exception&) {
    // A failing query is reported like an unknown ID, with the cause attached.
    throw NotFound("Übergabe nicht gefunden", std::current_exception());
  }
  if (!r) throw NotFound("Übergabe nicht gefunden");
  lohn::Export e = scanExport(*r);
  e.Inhalt = DB.queryRow("SELECT `file_content` FROM `payroll_exports` WHERE `id` = ?", {id}).get<std::string>(0);
  return e;
}

// Fills the archive side of a month: its files, the active close and the differences since the
// last handover. The positions, wage types and settings of the month must be in place before,
// because the differences are computed from them.
void Repository::archivLaden(Monat& mo) const {
  mo.Exporte = Exporte(mo.BetriebID, mo.Periode);
  mo.Abschluss.reset();
  mo.Abweichungen.clear();
  for (const auto& e : mo.Exporte)
    if (e.Art == "final" && e.Aktiv()) {
      mo.Abschluss = e;
      break;
    }
  // Without an active close there is nothing to compare with, so the differences stay empty.
  if (!mo.Abschluss) return;
  mo.Abweichungen = differenz(mo.Positionen(), uebergeben(DB, mo.BetriebID, mo.Periode));
  personal::Repository pers(DB);
  for (auto& d : mo.Abweichungen) {
    // Entries known only from the archive have no absence code; it is taken from the settings of
    // their category. Korrektur needs it to recognise absences.
    if (d.Ausfall.empty())
      if (auto it = mo.Lohnarten.find(d.Kategorie); it != mo.Lohnarten.end()) d.Ausfall = it->second.Ausfall;
    // Entries copied from a current position normally carry the payroll number already; the lookup
    // serves those built from archive sums alone, which know just the employee ID.
    if (!d.Personalnr.empty()) continue;
    try {
      const auto e = pers.Get(d.EmployeeID);
      d.Name = e.Name;
      d.Personalnr = e.PayrollNumber;
      if (mo.Einstellungen.KostenstelleUeberg) d.Kostenstelle = e.CostCenter;
    } catch (const db::NoRows&) {
      // an employee removed since the handover: the difference stays without name
    }
  }
}

namespace {

// Writes one archived file with its lines inside the caller's locked
// transaction.
lohn::Export speichern(db::Tx& tx, const Monat& mo, const std::string& art, const std::vector<Position>& pos,
                       int64_t userID, int nummer) {
  const auto datei = Datei(mo, mo.Einstellungen.Format, pos, art, nummer);
  // The format goes into the hash input through Bytes, so a check has to convert the content in
  // the same way.
  const std::string hash = sha256Hex(Bytes(mo.Einstellungen.Format, datei.Inhalt));
  std::set<int64_t> leute;
  double stunden = 0;
  for (const auto& p : pos) {
    // The set counts people and not lines: one employee with "arbeit" and "sonntag" gives 1 here
    // and 2 in the line count.
    leute.insert(p.EmployeeID);
    stunden += p.Stunden;
  }
  int64_t id = 0;
  try {
    id = tx.exec("INSERT INTO `payroll_exports` (`betrieb_id`, `period`, `kind`, `format`, `file_name`, "
                 "`file_content`, `file_hash`, `employee_count`, `line_count`, `total_hours`, `status`, "
                 "`created_by`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?)",
                 {mo.BetriebID, mo.Periode, art, mo.Einstellungen.Format, datei.Name, datei.Inhalt, hash,
                  int64_t(leute.size()), int64_t(pos.size()), r2(stunden), nzInt(userID),
                  uhr::zeitText(uhr::jetzt(), "%Y-%m-%d %H:%M:%S")})
             .lastInsertId;
  } catch (const std::exception& e) {
    // Passed on unchanged, so that the repetition around the callers still sees a transient error
    // as such; wrapped in Error it would look final.
    if (db::isTransient(e)) throw;
    throw Error(std::string("Übergabe konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
  }
  // Written in the transaction of the header, so file and lines appear together or not at all.
  // These lines are what uebergeben adds up later.
  for (const auto& p : pos)
    tx.exec("INSERT INTO `payroll_export_lines` (`export_id`, `employee_id`, `category`, `wage_type`, `hours`, `days`) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {id, p.EmployeeID, p.Kategorie, p.Lohnart.empty() ? db::Value() : db::Value(p.Lohnart), r2(p.Stunden),
             r2(p.Tage)});
  // Holds nothing but the ID; the callers load the full record after the commit.
  return lohn::Export{id};
}

// Revoked corrections are counted too, so a number is not used twice: after a revoked first
// correction the next one is number 2. Needs the lock, or two callers could get the same number.
int naechsteKorrektur(db::Tx& tx, const Monat& mo) {
  return int(tx.queryRow("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ? AND `period` = ? AND "
                         "`kind` = 'correction'",
                         {mo.BetriebID, mo.Periode})
                 .get<int64_t>(0)) +
         1;
}

}  // namespace

// Closes the month as computed in mo. Since mo may be out of date, the check for an existing close
// is made twice: here for a quick answer, and again under the lock, where it decides.
lohn::Export Repository::Abschliessen(const Monat& mo, int64_t userID) const {
  if (mo.Abschluss)
    throw Conflict("der Monat " + mo.MonatLabel() + " ist bereits abgeschlossen – Änderungen bitte als Korrektur übergeben");
  if (mo.Fehler()) throw Invalid("der Monat kann nicht abgeschlossen werden – bitte zuerst die Fehler beheben");
  const auto pos = mo.Positionen();
  if (pos.empty()) throw Invalid("für " + mo.MonatLabel() + " gibt es nichts zu übergeben");
  // The whole block may run more than once, so it takes the lock and checks again on each attempt
  // and keeps nothing from the previous one.
  const int64_t id = db::mitWiederholung([&] {
    auto tx = gesperrt(DB, mo.BetriebID);
    if (tx.queryRow("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ? AND `period` = ? AND "
                    "`kind` = 'final' AND `status` = 'active'",
                    {mo.BetriebID, mo.Periode})
            .get<int64_t>(0) > 0)
      throw Conflict("der Monat wurde inzwischen abgeschlossen");
    const int64_t neu = speichern(tx, mo, "final", pos, userID, 0).ID;
    tx.commit();
    return neu;
  });
  return Export(id);
}

lohn::Export Repository::Korrektur(const Monat& mo, int64_t userID) const {
  if (!mo.Abschluss) throw Invalid("der Monat ist noch nicht abgeschlossen");
  if (mo.Abweichungen.empty()) throw Invalid("seit der letzten Übergabe gibt es keine Änderungen");
  if (mo.Fehler()) throw Invalid("die Korrektur kann nicht erstellt werden – bitte zuerst die Fehler beheben");
  const std::string& fmt = mo.Einstellungen.Format;
  for (const auto& d : mo.Abweichungen) {
    // This format cannot express a difference in days for an absence, so the user is sent to the
    // payroll program; the same difference in csv goes through.
    if (fmt == "datev_lug" && d.Einheit == "days" && !d.Ausfall.empty())
      throw Invalid(d.Name + ", " + d.KategorieLabel() +
                    ": Fehlzeiten im Kalendarium bitte direkt in Lohn und Gehalt korrigieren (die Datei enthält "
                    "keine tageweise Differenz)");
    // Only csv may go out without a wage type.
    if (d.Lohnart.empty() && fmt != "csv") throw Invalid(d.Name + ", " + d.KategorieLabel() + ": keine Lohnart");
  }
  const auto aktuell = mo.Positionen();
  const int64_t id = db::mitWiederholung([&] {
    auto tx = gesperrt(DB, mo.BetriebID);
    // Under the lock: the close must still stand, and no other correction
    // may have handed over these differences since the month was computed.
    if (tx.queryRow("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ? AND `period` = ? AND "
                    "`kind` = 'final' AND `status` = 'active'",
                    {mo.BetriebID, mo.Periode})
            .get<int64_t>(0) == 0)
      throw Conflict("der Monat wurde inzwischen wieder geöffnet");
    // The same current positions are compared with the sums as they stand now. If two callers hold
    // the same month, the second finds no difference left, the sizes differ and it is refused.
    // Time entries made after mo was computed are not noticed here; they show up as differences
    // when the month is next computed.
    if (!gleich(differenz(aktuell, uebergeben(tx, mo.BetriebID, mo.Periode)), mo.Abweichungen))
      throw Conflict("die Abweichungen wurden inzwischen übergeben – bitte den Monat neu laden");
    const int64_t neu = speichern(tx, mo, "correction", mo.Abweichungen, userID, naechsteKorrektur(tx, mo)).ID;
    tx.commit();
    return neu;
  });
  return Export(id);
}

lohn::Export Repository::Aufheben(int64_t id, const std::string& grund, int64_t userID) const {
  const std::string g = trim(grund);
  // Checked after trimming, so blanks do not count towards the five, which are bytes: an umlaut in
  // UTF-8 counts as two.
  if (g.size() < 5) throw Invalid("bitte einen Grund angeben (z. B. „Datei vom Lohnbüro nicht importiert“)");
  // Read before the lock, because the business to lock is known only from the record. The status
  // is therefore read again inside.
  const lohn::Export e = Export(id);
  if (!e.Aktiv()) throw Conflict("die Übergabe ist bereits aufgehoben");
  db::mitWiederholung([&] {
    auto tx = gesperrt(DB, e.BetriebID);
    const auto status = tx.queryRow("SELECT `status` FROM `payroll_exports` WHERE `id` = ?", {id}).get<std::string>(0);
    if (status != "active") throw Conflict("die Übergabe ist bereits aufgehoben");
    const db::Params werte = {uhr::zeitText(uhr::jetzt(), "%Y-%m-%d %H:%M:%S"), nzInt(userID), g};
    // Revoking a close takes all active files of the month along: a correction without its close
    // would be a difference to nothing. Revoking a correction touches that one file, and its
    // values become open differences again.
    if (e.Art == "final")
      tx.exec("UPDATE `payroll_exports` SET `status` = 'revoked', `revoked_at` = ?, `revoked_by` = ?, "
              "`revoke_reason` = ? WHERE `betrieb_id` = ? AND `period` = ? AND `status` = 'active'",
              {werte[0], werte[1], werte[2], e.BetriebID, e.Periode});
    else
      tx.exec("UPDATE `payroll_exports` SET `status` = 'revoked', `revoked_at` = ?, `revoked_by` = ?, "
              "`revoke_reason` = ? WHERE `id` = ?",
              {werte[0], werte[1], werte[2], id});
    tx.commit();
  });
  // This is the record as read before the update, so its Status is still "active". Callers who
  // need the revoked state must load it again.
  return e;
}

}  // namespace kh::lohn
