// Daily and Regie reports, acceptance protocols with their warranty
// reminder, and the on-screen signatures of both. A signature file is
// written before its row and removed again when another signature won, so
// that no signed record lacks its file.
#include <chrono>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/nach_commit.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "uploadpath/uploadpath.h"

namespace kh::projects {

namespace {

// scanBericht reads these columns by position, so both must change together. COALESCE turns NULL
// texts into "", while the two dates stay raw for the normalising functions. The author's name
// falls back from a blank display name to the user name and then to ""; the LEFT JOIN keeps
// reports without a matching user.
const char* const kBerichtSpalten =
    "SELECT b.`id`, b.`project_id`, b.`report_type`, b.`report_date`, COALESCE(b.`weather`, ''), "
    "COALESCE(b.`temperature`, ''), COALESCE(b.`present_persons`, ''), COALESCE(b.`work_done`, ''), "
    "COALESCE(b.`obstacles`, ''), COALESCE(b.`notes`, ''), COALESCE(b.`signer_name`, ''), "
    "COALESCE(b.`signature_path`, ''), b.`signed_at`, COALESCE(NULLIF(TRIM(u.`display_name`), ''), u.`username`, '') "
    "FROM `project_reports` b LEFT JOIN `users` u ON u.`id` = b.`created_by`";

// The two empty lists at the end are the photos and files. They need a query of their own, which
// BerichtLaden makes; the list from Berichte leaves them empty.
Bericht scanBericht(const db::Row& r) {
  return {r.get<int64_t>(0),        r.get<int64_t>(1),        r.get<std::string>(2),  normalizeProjectDate(r.at(3)),
          r.get<std::string>(4),    r.get<std::string>(5),    r.get<std::string>(6),  r.get<std::string>(7),
          r.get<std::string>(8),    r.get<std::string>(9),    r.get<std::string>(10), r.get<std::string>(11),
          normalizeDateTime(r.at(12)), r.get<std::string>(13), {},                     {}};
}

// The order is fixed by scanAbnahme, which reads by index. `task_id` is left without COALESCE
// because NULL means that no reminder task is linked.
const char* const kAbnahmeSpalten =
    "SELECT `id`, `project_id`, `acceptance_date`, `acceptance_type`, COALESCE(`participants`, ''), "
    "COALESCE(`defects`, ''), COALESCE(`reservations`, ''), `warranty_years`, `warranty_end`, "
    "COALESCE(`signer_name`, ''), COALESCE(`signature_path`, ''), `signed_at`, `task_id` FROM `project_acceptances`";

// The trailing lists stay empty in what Abnahmen and AbnahmeLaden return.
Abnahme scanAbnahme(const db::Row& r) {
  return {r.get<int64_t>(0),       r.get<int64_t>(1),           normalizeProjectDate(r.at(2)),
          r.get<std::string>(3),   r.get<std::string>(4),       r.get<std::string>(5),
          r.get<std::string>(6),   r.get<int64_t>(7),           normalizeProjectDate(r.at(8)),
          r.get<std::string>(9),   r.get<std::string>(10),      normalizeDateTime(r.at(11)),
          r.opt<int64_t>(12),      {},                          {}};
}

// Expects yyyy-mm-dd: the parts are cut at fixed positions, and std::stoi throws where no number
// stands. Whether the day exists in that month is not checked here; AbnahmeSpeichern runs
// validISODate first.
std::chrono::year_month_day isoDatum(const std::string& s) {
  return std::chrono::year_month_day(std::chrono::year(std::stoi(s.substr(0, 4))),
                                     std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                                     std::chrono::day(unsigned(std::stoi(s.substr(8, 2)))));
}

// y/m/d moved by the months in one step; a day past the month's end rolls
// over into the next month (31 May + 57 months: 3 March).
std::string monateSpaeter(const std::string& iso, int monate) {
  auto d = isoDatum(iso);
  // Months are counted from year 0 with January as 0, so that division and remainder give year and
  // month back. For 31 May 2024 plus 57 months: 2024 * 12 + 4 + 57 = 24349, which is year 2029,
  // remainder 1, so February.
  int gesamt = int(d.year()) * 12 + int(unsigned(d.month())) - 1 + monate;
  std::chrono::year_month_day z{std::chrono::year(gesamt / 12), std::chrono::month(unsigned(gesamt % 12 + 1)), d.day()};
  // Counting days from the first of the month makes the overflow well defined: 1 February 2029
  // plus 30 days is 3 March. In the same way 29 February 2024 plus 60 months becomes 1 March 2029.
  std::chrono::year_month_day n{std::chrono::sys_days(z.year() / z.month() / 1) + (z.day() - std::chrono::day(1))};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(n.year()), unsigned(n.month()), unsigned(n.day()));
  return buf;
}

// Reorders by position, 2029-03-15 to 15.03.2029, and drops a time behind the date. A text shorter
// than ten characters, such as an empty date, comes back unchanged.
std::string deutsch(const std::string& iso) {
  return iso.size() >= 10 ? iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) : iso;
}

// Signs a report or protocol: the file first, then the row while unsigned.
void unterschreiben(const db::DB& db, const std::string& uploadsDir, const char* tabelle, const char* art, int64_t id,
                    const std::string& name, const std::string& dataURL, const char* schonText) {
  // The name is checked before anything is written, so a missing name leaves no file behind.
  const std::string n = trim(name);
  if (n.empty()) throw Invalid("bitte den Namen des Unterzeichners angeben");
  const std::string rel = UnterschriftSpeichern(uploadsDir, art, id, dataURL);
  int64_t geaendert = 0;
  try {
    // The condition on `signature_path` lets the database decide between two signatures arriving
    // together: the first fills the column, the second matches no row. The table name is joined
    // into the statement as text and must therefore be a constant, as it is in both callers.
    geaendert = db.exec(std::string("UPDATE `") + tabelle +
                            "` SET `signer_name` = ?, `signature_path` = ?, `signed_at` = ? WHERE `id` = ? AND "
                            "`signature_path` IS NULL",
                        {n, rel, uhr::jetztText(), id})
                    .rowsAffected;
  } catch (const std::exception&) {
    // No row points to the new file after a failed update, so it is removed before the error goes
    // on to the caller.
    dateienEntfernen(uploadsDir, {rel});
    throw;
  }
  // Zero rows means that another signature is already stored, or that the id does not exist; both
  // end in the same Conflict.
  if (geaendert == 0) {
    dateienEntfernen(uploadsDir, {rel});
    throw Conflict(schonText);
  }
}

}  // namespace

// Decodes the picture from the signature field and stores it as a file, returning the path
// relative to the uploads directory. No row is written here: the caller has to record the path, or
// remove the file if that fails.
std::string UnterschriftSpeichern(const std::string& uploadsDir, const std::string& art, int64_t id,
                                  const std::string& dataURL) {
  const std::string kopf = "data:image/png;base64,";
  // rfind with start 0 only looks at the beginning, so a data URL of another type or an empty
  // field is refused here.
  if (dataURL.rfind(kopf, 0) != 0) throw Invalid("bitte im Feld unterschreiben");
  auto bytes = base64Decode(std::string_view(dataURL).substr(kopf.size()));
  static const std::string_view png("\x89PNG\r\n\x1a\n", 8);
  // The order matters: a failed decoding must be caught before the bytes are read. Fewer than 100
  // bytes count as an empty signature, and the PNG header is compared because the type named in
  // the data URL is only the sender's word.
  if (!bytes || bytes->size() < 100 || std::string_view(*bytes).substr(0, 8) != png)
    throw Invalid("die Unterschrift ist leer oder unlesbar");
  // The limit of 1 MiB applies to the decoded bytes, not to the longer base64 text; exactly
  // 1048576 bytes still pass.
  if (bytes->size() > 1048576) throw Invalid("die Unterschrift ist zu groß");
  // Kind, id, time and a random part, as in bericht_7_20290315101500_a1b2c3.png. The random part
  // keeps two attempts within the same second apart.
  const std::string name = art + "_" + std::to_string(id) + "_" + uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S") + "_" +
                           randomHex6() + ".png";
  const std::string rel = uploadpath::Dated("projects/unterschriften", name, std::chrono::system_clock::now());
  uploadpath::Anlegen(uploadsDir, rel, *bytes, 0640);
  return rel;
}

std::vector<Bericht> Repository::Berichte(int64_t projectID, const std::string& typ) const {
  db::Params p{projectID};
  std::string w = " WHERE b.`project_id` = ?";
  // An empty type lists both daily and Regie reports.
  if (!typ.empty()) {
    w += " AND b.`report_type` = ?";
    p.push_back(typ);
  }
  db::Rows rows;
  try {
    rows = DB.query(std::string(kBerichtSpalten) + w + " ORDER BY b.`report_date` DESC, b.`id` DESC", p);
  } catch (const std::exception&) {
    rethrowWrapped("Berichte konnten nicht geladen werden");
  }
  std::vector<Bericht> out;
  for (const auto& r : rows) out.push_back(scanBericht(r));
  return out;
}

Bericht Repository::BerichtLaden(int64_t id) const {
  Bericht b = scanBericht(DB.queryRow(std::string(kBerichtSpalten) + " WHERE b.`id` = ?", {id}));
  // FotosUndDateien returns pictures first and other files second, which std::tie spreads over the
  // two lists.
  std::tie(b.Fotos, b.Dateien) = FotosUndDateien(b.ProjectID, "report", b.ID);
  return b;
}

// A reportID of 0 creates a report, any other value changes that report; the id is returned in
// both cases. A signed report can no longer be changed.
int64_t Repository::BerichtSpeichern(int64_t projectID, int64_t reportID, int64_t userID,
                                     const BerichtEingabe& in) const {
  if (!validISODate(in.Datum)) throw Invalid("bitte ein gültiges Datum angeben");
  // Anything other than "regie" is stored as "daily", so an unknown type from the form raises no
  // error.
  const std::string typ = in.Typ == "regie" ? "regie" : "daily";
  if (trim(in.Arbeiten).empty()) throw Invalid("bitte die ausgeführten Arbeiten beschreiben");
  // These eight values stand in the column order shared by INSERT and UPDATE. Each branch adds
  // only what its own statement needs at the ends, so a new column has to go into both statements
  // at the same place.
  db::Params werte{typ,
                   in.Datum,
                   textOderNull(in.Wetter),
                   textOderNull(in.Temperatur),
                   textOderNull(in.Anwesende),
                   in.Arbeiten,
                   textOderNull(in.Behinderungen),
                   textOderNull(in.Notizen)};
  try {
    if (reportID == 0) {
      // `project_id` is the first placeholder of the INSERT and `created_by` the last.
      werte.insert(werte.begin(), projectID);
      werte.push_back(idOderNull(userID));
      return DB
          .exec("INSERT INTO `project_reports` (`project_id`, `report_type`, `report_date`, `weather`, `temperature`, "
                "`present_persons`, `work_done`, `obstacles`, `notes`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?)",
                werte)
          .lastInsertId;
    }
    werte.push_back(reportID);
    werte.push_back(projectID);
    // The project is part of the condition, so an id from another project cannot be changed
    // through this one. The check for a signature sits in the statement itself, which leaves no
    // gap between checking and writing.
    if (DB.exec("UPDATE `project_reports` SET `report_type` = ?, `report_date` = ?, `weather` = ?, `temperature` = ?, "
                "`present_persons` = ?, `work_done` = ?, `obstacles` = ?, `notes` = ? WHERE `id` = ? AND "
                "`project_id` = ? AND `signature_path` IS NULL",
                werte)
            .rowsAffected == 0)
      throw Conflict("der Bericht ist unterschrieben und kann nicht mehr geändert werden");
  } catch (const Conflict&) {
    // Passed on as it is, so that the next handler does not wrap it as a failed save.
    throw;
  } catch (const std::exception&) {
    rethrowWrapped("Bericht konnte nicht gespeichert werden");
  }
  return reportID;
}

void Repository::BerichtUnterschreiben(const std::string& uploadsDir, int64_t reportID, const std::string& name,
                                       const std::string& dataURL) const {
  unterschreiben(DB, uploadsDir, "project_reports", "bericht", reportID, name, dataURL,
                 "der Bericht ist bereits unterschrieben");
}

void Repository::BerichtLoeschen(const std::string& uploadsDir, int64_t reportID) const {
  const Bericht b = BerichtLaden(reportID);
  // This early check spares the transaction; the condition in the DELETE below is the one that
  // counts, since a signature may arrive in between.
  if (b.Unterschrieben()) throw Refused("unterschriebene Berichte bleiben als Nachweis erhalten");
  // The transaction begins inside the lambda, so a repeated run starts with a fresh one.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    DokumenteLoeschenVon(tx, uploadsDir, b.ProjectID, "report", reportID);
    // Throwing here skips the commit. The documents' rows then stay, and so do their files, whose
    // removal waits for the commit.
    if (tx.exec("DELETE FROM `project_reports` WHERE `id` = ? AND `signature_path` IS NULL", {reportID}).rowsAffected == 0)
      throw Refused("unterschriebene Berichte bleiben als Nachweis erhalten");
    tx.commit();
  });
}

std::vector<Entry> Repository::PositionenAmTag(int64_t projectID, const std::string& datum) const {
  EntryFilter f;
  f.From = f.To = datum;
  std::vector<Entry> out;
  for (auto& e : ListEntriesFiltered(projectID, f))
    if (e.EntryType == "time" || e.EntryType == "material" || e.EntryType == "expense") out.push_back(std::move(e));
  return out;
}

std::vector<Abnahme> Repository::Abnahmen(int64_t projectID) const {
  std::vector<Abnahme> out;
  for (const auto& r : DB.query(std::string(kAbnahmeSpalten) +
                                    " WHERE `project_id` = ? ORDER BY `acceptance_date` DESC, `id` DESC",
                                {projectID}))
    out.push_back(scanAbnahme(r));
  return out;
}

Abnahme Repository::AbnahmeLaden(int64_t id) const {
  return scanAbnahme(DB.queryRow(std::string(kAbnahmeSpalten) + " WHERE `id` = ?", {id}));
}

// Writes the protocol and a task that reminds of the end of the warranty in one transaction, so
// neither exists without the other. The task belongs to the project and is assigned to the user
// who saves.
int64_t Repository::AbnahmeSpeichern(const Project& p, int64_t userID, const std::string& datum, const std::string& art,
                                     const std::string& teilnehmer, const std::string& maengel,
                                     const std::string& vorbehalte, int64_t jahre) const {
  if (!validISODate(datum)) throw Invalid("bitte das Datum der Abnahme angeben");
  const std::string typ = art == "partial" ? "partial" : "full";
  // Years outside 1 to 30 become 5 instead of an error: 0 and 31 both end as 5. This also keeps
  // the conversions to int below in range.
  if (jahre < 1 || jahre > 30) jahre = 5;
  const std::string ende = monateSpaeter(datum, int(jahre) * 12);
  // Three months before the end, counted from the acceptance date: 15 March 2024 with 5 years ends
  // on 15 March 2029 and reminds on 15 December 2028.
  const std::string erinnerung = monateSpaeter(datum, int(jahre) * 12 - 3);
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    const int64_t id = tx.exec("INSERT INTO `project_acceptances` (`project_id`, `acceptance_date`, "
                               "`acceptance_type`, `participants`, `defects`, `reservations`, `warranty_years`, "
                               "`warranty_end`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               {p.ID, datum, typ, textOderNull(teilnehmer), textOderNull(maengel),
                                textOderNull(vorbehalte), jahre, ende, idOderNull(userID)})
                           .lastInsertId;
    const int64_t task =
        tx.exec("INSERT INTO `tasks` (`title`, `description`, `priority`, `status`, `assigned_to`, `created_by`, "
                "`due_date`, `reminder_date`, `related_entity_type`, `related_entity_id`, `betrieb_id`) VALUES (?, ?, "
                "'medium', 'open', ?, ?, ?, ?, 'project', ?, ?)",
                {"Gewährleistung endet am " + deutsch(ende) + " \u2013 Projekt " + p.ProjectNumber + " " + p.Name,
                 "Abnahme vom " + deutsch(datum) + " (" + (typ == "partial" ? "Teilabnahme" : "Gesamtabnahme") +
                     "). Vor Ablauf der Frist: Mängelbegehung durchführen, Sicherheiten "
                     "(Gewährleistungseinbehalt/Bürgschaft) freigeben.",
                 idOderNull(userID), idOderNull(userID), ende, erinnerung, p.ID, idOderNull(p.BetriebID.value_or(0))})
            .lastInsertId;
    // The two rows refer to each other's surroundings, so the link can only be set once the task
    // has its id. AbnahmeLoeschen needs it to find the task.
    tx.exec("UPDATE `project_acceptances` SET `task_id` = ? WHERE `id` = ?", {task, id});
    tx.commit();
    return id;
  });
}

void Repository::AbnahmeUnterschreiben(const std::string& uploadsDir, int64_t id, const std::string& name,
                                       const std::string& dataURL) const {
  unterschreiben(DB, uploadsDir, "project_acceptances", "abnahme", id, name, dataURL,
                 "das Protokoll ist bereits unterschrieben");
}

void Repository::AbnahmeLoeschen(const std::string& uploadsDir, int64_t id) const {
  const Abnahme a = AbnahmeLaden(id);
  if (a.Unterschrieben()) throw Refused("unterschriebene Abnahmeprotokolle bleiben als Nachweis erhalten");
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    DokumenteLoeschenVon(tx, uploadsDir, a.ProjectID, "acceptance", id);
    // A completed task is kept as a record of work done; an open one would remind of a protocol
    // that no longer exists.
    if (a.TaskID) tx.exec("DELETE FROM `tasks` WHERE `id` = ? AND `status` <> 'completed'", {*a.TaskID});
    // If a signature came first, the throw also undoes the deletion of the task, because both
    // belong to the same transaction.
    if (tx.exec("DELETE FROM `project_acceptances` WHERE `id` = ? AND `signature_path` IS NULL", {id}).rowsAffected == 0)
      throw Refused("unterschriebene Abnahmeprotokolle bleiben als Nachweis erhalten");
    tx.commit();
  });
}

}  // namespace kh::projects
