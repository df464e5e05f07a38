/*
 * Keeps the history of backup runs in the table backup_log. The end of a run is inserted at once;
 * if that fails, the entry is queued as JSON and inserted later by a registered handler, which
 * ListLogSeite sets going before it reads. Rows can also be taken out and put back unchanged. Rows
 * are read and written by column position, so each column list and the code that uses it must
 * change together.
 */
#include "backup/protokoll.h"

#include <ctime>
#include <filesystem>

#include "backup/sicherungszahlen.h"
#include "backup/teile.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/lauf.h"
#include "db/nachtrag.h"

#include <boost/json.hpp>
#include <mutex>

namespace kh::backup {

namespace {
// Local time with the year first, so that comparing these texts also orders them by time; the
// sorting and the MAX below rely on that.
std::string jetztText() {
  std::tm tm = uhr::lokal(std::time_t(uhr::jetztSekunden()));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}
// Optional texts are stored as NULL when empty, so that they read back as absent and not as empty
// text.
db::Value oderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
}  // namespace

namespace {
// Serves both the SELECT that takes rows out and the INSERT that puts them back: its 13 columns
// must match the 13 placeholders there. The id is included so that a restored row keeps it.
const char* const kZeilenSpalten =
    "id, backup_type, file_name, file_size, destination, encrypted, status, error_message, created_by, created_at, "
    "part_count, note, location";

// Reading and deleting share one condition and one transaction, so that what is deleted is also
// what the caller gets back. The condition is pasted into the SQL and must stay fixed text; values
// belong in werte.
EntnommeneZeilen entnehmen(const db::DB& db, const std::string& bedingung, const std::vector<db::Value>& werte) {
  EntnommeneZeilen z;
  auto tx = db.begin();
  z.Zeilen = tx.query(std::string("SELECT ") + kZeilenSpalten + " FROM backup_log WHERE " + bedingung, werte);
  tx.exec("DELETE FROM backup_log WHERE " + bedingung, werte);
  tx.commit();
  return z;
}
}  // namespace

EntnommeneZeilen ZeileEntnehmen(const db::DB& db, int64_t id) { return entnehmen(db, "id = ?", {id}); }

// Failed runs stay in the history. The destination must match as a whole, so a row for
// "local,sftp" is not found by "local".
EntnommeneZeilen ZeilenEntnehmen(const db::DB& db, const std::string& dateiName, const std::string& ziel) {
  return entnehmen(db, "file_name = ? AND destination = ? AND status = 'success'", {dateiName, ziel});
}

// Each row is inserted on its own: one that fails is logged and the rest still go back. The caller
// learns of a failure only through the log.
void ZeilenZurueckstellen(const db::DB& db, const EntnommeneZeilen& z) {
  for (const auto& r : z.Zeilen) {
    std::vector<db::Value> werte;
    for (size_t i = 0; i < r.columns().size(); ++i) werte.push_back(r.at(i));
    try {
      db.exec(std::string("INSERT INTO backup_log (") + kZeilenSpalten + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              werte);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Sicherungsprotokoll: Eintrag " + r.at(size_t(0)).asString() +
                                   " ließ sich nicht zurückstellen: " + e.what());
    }
  }
}

namespace {
int64_t eintragSchreiben(const db::DB& db, const ProtokollEintrag& e) {
  std::string typ = e.BackupType == "full" || e.BackupType == "database" || e.BackupType == "documents" ? e.BackupType
                                                                                                       : "full";
  // The file name alone decides the status; an error message beside a real file name still counts
  // as success.
  std::string status = e.FileName == "FAILED" ? "failed" : "success";
  // Missing values are filled in here: no destination becomes "local", fewer than one part becomes
  // 1, and a user id of 0 or less becomes NULL.
  auto r = db.exec(
      "INSERT INTO backup_log (backup_type, file_name, file_size, destination, encrypted, status, error_message, "
      "created_by, part_count, note, location, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {typ, e.FileName, e.FileSize, e.Destination.empty() ? std::string("local") : e.Destination,
       int64_t(e.Encrypted ? 1 : 0), status, oderNull(e.ErrorMessage),
       e.CreatedBy > 0 ? db::Value(e.CreatedBy) : db::Value(), e.PartCount < 1 ? int64_t(1) : e.PartCount,
       oderNull(e.Note), oderNull(e.Location), e.CreatedAt});
  return r.lastInsertId;
}
}  // namespace

namespace {

// Queued entries refer to their handler by this word, so changing it would cut off those still
// waiting.
constexpr const char* kNachtragsart = "sicherungsprotokoll";

// The keys must match those in eintragAus, which reads every one of them as required. A key added
// later needs a fallback there, or entries already queued would be refused.
boost::json::object eintragDaten(const ProtokollEintrag& e) {
  return {{"typ", e.BackupType},      {"datei", e.FileName}, {"ziel", e.Destination}, {"groesse", e.FileSize},
          {"teile", e.PartCount},     {"verschluesselt", e.Encrypted}, {"fehler", e.ErrorMessage},
          {"hinweis", e.Note},        {"von", e.CreatedBy},  {"ort", e.Location},     {"zeit", e.CreatedAt}};
}

// All or nothing: a missing key or a wrong type makes at() or the conversion throw, and that
// becomes a single Invalid error, so no half-filled entry is written.
ProtokollEintrag eintragAus(const boost::json::object& o) {
  try {
    ProtokollEintrag e;
    e.BackupType = std::string(o.at("typ").as_string());
    e.FileName = std::string(o.at("datei").as_string());
    e.Destination = std::string(o.at("ziel").as_string());
    e.FileSize = o.at("groesse").to_number<int64_t>();
    e.PartCount = o.at("teile").to_number<int64_t>();
    e.Encrypted = o.at("verschluesselt").as_bool();
    e.ErrorMessage = std::string(o.at("fehler").as_string());
    e.Note = std::string(o.at("hinweis").as_string());
    e.CreatedBy = o.at("von").to_number<int64_t>();
    e.Location = std::string(o.at("ort").as_string());
    e.CreatedAt = std::string(o.at("zeit").as_string());
    return e;
  } catch (const std::exception& ex) {
    throw Error(ErrorKind::Invalid, std::string("kein Eintrag des Sicherungsprotokolls: ") + ex.what());
  }
}

}  // namespace

void NachtragsartAnmelden() {
  // Called on every failed write, possibly from several threads, yet the handler is registered
  // once per process.
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    db::NachtragsartAnmelden(kNachtragsart,
                             [](const db::DB& db, const boost::json::object& o) { EintragNachtragen(db, eintragAus(o)); });
  });
}

void EintragNachtragen(const db::DB& db, const ProtokollEintrag& eintrag) {
  // The same replacement as in eintragSchreiben; without it, an entry with no destination would
  // never match its row stored as "local".
  const std::string ziel = eintrag.Destination.empty() ? "local" : eintrag.Destination;
  // A set written meanwhile by the retention's back-filling (which finds it
  // at its target without its row) is not written twice. (Two failures of
  // one second are two runs.)
  if (eintrag.FileName != "FAILED" &&
      db.queryOpt("SELECT 1 FROM backup_log WHERE file_name = ? AND destination = ? AND status = 'success'",
                  {eintrag.FileName, ziel}))
    return;
  eintragSchreiben(db, eintrag);
}

// Returns the new row's id, or 0 when the entry was only queued. NotizSetzen ignores 0, so the
// result can be passed on unchecked.
int64_t Protokollieren(const db::DB& db, const ProtokollEintrag& e) {
  ProtokollEintrag eintrag = e;
  // Stamped before the first attempt, so that a queued entry carries the time of the run and not
  // that of the later insert.
  if (eintrag.CreatedAt.empty()) eintrag.CreatedAt = jetztText();
  try {
    return eintragSchreiben(db, eintrag);
  } catch (const std::exception& ex) {
    // The run's end (often the full disk or the lost connection that ended
    // it) is written as soon as the database takes it, with its own time,
    // so that the history says what happened.
    log::line(log::kFehler, std::string("Backup-Protokoll konnte nicht geschrieben werden: ") + ex.what());
    // Kept in the file of the database, it outlives this process (the cron
    // command ends before the database takes writes again); without the
    // file, in this process only.
    NachtragsartAnmelden();
    db::NachtragVormerken(db, kNachtragsart, eintragDaten(eintrag),
                          "Sicherungsprotokoll " + eintrag.CreatedAt + " " + eintrag.FileName + " " +
                              db::neueLaufmarke());
    return 0;
  }
}

// An empty note changes nothing, so this cannot clear an existing one. A failed update is only
// logged, because the backup itself is already done.
void NotizSetzen(const db::DB& db, int64_t id, const std::string& note) {
  if (id <= 0 || note.empty()) return;
  try {
    db.exec("UPDATE backup_log SET note = ? WHERE id = ?", {note, id});
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Hinweis im Sicherungsprotokoll nicht gesetzt: ") + ex.what());
  }
}

// Any status other than "success", also an unknown one, counts as failed.
bool LogEntry::Fehlgeschlagen() const { return Status != "success" || FileName == "FAILED"; }

// Destination may be a comma-separated list: "sftp, local" is local, while "localhost" is not,
// since whole entries are compared.
bool LogEntry::Lokal() const {
  for (const auto& t : split(Destination, ','))
    if (trim(t) == "local") return true;
  return false;
}

// Looks at the file name only, so a row with status "failed" but a real name still lists its
// parts.
std::vector<std::string> LogEntry::Dateien() const {
  if (FileName.empty() || FileName == "FAILED") return {};
  return TeilNamen(FileName, PartCount);
}

namespace {
// The LEFT JOIN keeps rows without a user or whose user no longer exists; their created_by_name is
// then NULL. lesen() depends on this column order.
const char* const kSpalten =
    "SELECT l.id, l.backup_type, l.file_name, l.file_size, l.destination, l.encrypted, l.status, l.error_message, "
    "u.display_name AS created_by_name, l.created_at, l.part_count, l.note, l.location FROM backup_log l "
    "LEFT JOIN users u ON u.id = l.created_by";

LogEntry lesen(const db::Row& r) {
  LogEntry e;
  e.ID = r.get<int64_t>(0);
  e.BackupType = r.get<std::string>(1);
  e.FileName = r.get<std::string>(2);
  e.FileSize = r.opt<int64_t>(3);
  e.Destination = r.get<std::string>(4);
  e.Encrypted = r.opt<int64_t>(5).value_or(0) != 0;
  e.Status = r.get<std::string>(6);
  e.ErrorMessage = r.opt<std::string>(7);
  e.CreatedBy = r.opt<std::string>(8);
  e.CreatedAt = r.get<std::string>(9);
  // NULL, 0 and negative counts all become 1, so the code using PartCount can rely on at least one
  // part.
  e.PartCount = std::max<int64_t>(1, r.opt<int64_t>(10).value_or(1));
  e.Note = r.opt<std::string>(11);
  e.Location = r.opt<std::string>(12);
  return e;
}
}  // namespace

// The page number is also a result: it is moved into the valid range and handed back, so that the
// caller shows the page really read.
std::pair<std::vector<LogEntry>, int64_t> ListLogSeite(const db::DB& db, int64_t& seite, int64_t proSeite) {
  // The ends of runs that could not be written when they ended (and what
  // else failed runs left) are taken in before the history is read.
  db::nachholen();
  if (proSeite < 1) proSeite = 20;
  int64_t gesamt = db.queryRow("SELECT COUNT(*) FROM backup_log").get<int64_t>(0);
  // Rounds up: 41 rows at 20 per page give 60 / 20 = 3 pages. An empty table still has one page,
  // which keeps the offset from going negative.
  int64_t seiten = std::max<int64_t>(1, (gesamt + proSeite - 1) / proSeite);
  if (seite < 1) seite = 1;
  if (seite > seiten) seite = seiten;
  std::vector<LogEntry> v;
  // The id settles the order of rows from the same second; without it, a row could show up on two
  // pages or on none.
  for (const auto& r : db.query(std::string(kSpalten) + " ORDER BY l.created_at DESC, l.id DESC LIMIT ? OFFSET ?",
                                {proSeite, (seite - 1) * proSeite}))
    v.push_back(lesen(r));
  return {v, gesamt};
}

std::optional<LogEntry> GetLogEntry(const db::DB& db, int64_t id) {
  auto r = db.queryOpt(std::string(kSpalten) + " WHERE l.id = ?", {id});
  if (!r) return std::nullopt;
  return lesen(*r);
}

// Every refusal gives the same NotFound text, whether the run failed, the part does not exist or
// the file is gone. A part below 1 means the first.
std::pair<std::string, std::string> LokaleDatei(const std::string& backupDir, const LogEntry& e, int64_t teil) {
  if (e.Fehlgeschlagen() || e.FileName.empty()) throw NotFound("Datei nicht mehr vorhanden.");
  if (teil < 1) teil = 1;
  if (teil > e.PartCount) throw NotFound("Datei nicht mehr vorhanden.");
  std::string name = e.PartCount < 2 ? e.FileName : teilName(e.FileName, int(teil));
  // The name comes from the table and must stay a plain file name; a separator or ".." would lead
  // out of the backup directory.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..")
    throw NotFound("Datei nicht mehr vorhanden.");
  std::string pfad = backupDir + "/" + name;
  std::error_code ec;
  // With the error code, a file system error does not throw but gives false, and so ends as
  // NotFound too.
  if (!std::filesystem::is_regular_file(pfad, ec)) throw NotFound("Datei nicht mehr vorhanden.");
  return {pfad, name};
}

std::string LetzteErfolgreicheSicherung(const db::DB& db) {
  // MAX without matching rows still returns one row, holding NULL; that becomes the empty string.
  auto row = db.queryRow("SELECT MAX(`created_at`) FROM `backup_log` WHERE `status` = 'success'");
  return row.at(0).isNull() ? std::string() : row.get<std::string>(0);
}

// Counts runs and not files: a backup in several parts is one row.
int64_t VerschluesselteSicherungen(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success' AND `encrypted` = 1").get<int64_t>(0);
}

}  // namespace kh::backup
