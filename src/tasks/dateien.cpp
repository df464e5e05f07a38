// Files of tasks: an allow-list of types, at most 50 MB, stored below
// uploads/tasks under a name of their own, the name as uploaded in the row.
#include <openssl/rand.h>

#include <filesystem>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "tasks/aufgabendateien.h"
#include "tasks/tasks.h"
#include "uploadpath/unfertig.h"
#include "uploadpath/uploadpath.h"

namespace kh::tasks {

namespace {

namespace fs = std::filesystem;

// Takes what follows the last dot, in lower case: "Plan.PDF" gives "pdf", "a.tar.gz" gives "gz". A
// name without a dot, or with a slash after its last dot as in "v1.2/plan", gives an empty text.
std::string endung(std::string_view name) {
  const auto p = name.rfind('.');
  if (p == std::string::npos) return {};
  const std::string_view rest = name.substr(p + 1);
  if (rest.find_first_of("/\\") != std::string::npos) return {};
  return toLower(rest);
}

// Four random bytes make eight hex digits. Any result of RAND_bytes other than 1 throws, so
// unfilled bytes never end up in a file name.
std::string zufallHex8() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) throw Error("Zufallszahlen nicht verfügbar");
  return hexLower(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// Counts code points and cuts at a byte offset between two of them, so a multi-byte character is
// never split: "äb" with n = 1 keeps the two bytes of "ä".
std::string ersteZeichenCP(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    nextRune(s, i);
    ++k;
  }
  return s.substr(0, i);
}

// Reads by position, so the indexes must follow the column order of kDokSpalten.
Dokument scanDokument(const db::Row& r) {
  Dokument d;
  d.ID = r.get<int64_t>(0);
  d.TaskID = r.get<int64_t>(1);
  d.Title = r.get<std::string>(2);
  d.FileName = r.get<std::string>(3);
  d.FilePath = r.get<std::string>(4);
  d.FileSize = r.get<int64_t>(5);
  if (!r.at(6).isNull()) d.UploadedBy = r.get<std::string>(6);
  std::string t = r.at(7).isNull() ? "" : r.get<std::string>(7);
  // Cuts fractions and zone off a longer time text: "2024-05-01T10:20:30Z" becomes "2024-05-01
  // 10:20:30". Texts of up to 19 characters pass unchanged.
  if (t.size() > 19) {
    t.resize(19);
    if (auto p = t.find('T'); p != std::string::npos) t[p] = ' ';
  }
  d.CreatedAt = t;
  return d;
}

// The LEFT JOIN keeps documents whose uploader is NULL or no longer has a row. Callers append
// their own WHERE to this text.
const char* const kDokSpalten =
    "SELECT d.`id`, d.`task_id`, d.`title`, d.`file_name`, d.`file_path`, d.`file_size`, u.`display_name`, "
    "d.`created_at` FROM `task_documents` d LEFT JOIN `users` u ON u.`id` = d.`uploaded_by`";

void entfernen(const fs::path& uploadsDir, const std::string& pfad) {
  std::error_code ec;
  const fs::path p = uploadpath::Resolve(uploadsDir, pfad);
  // An empty stored path resolves to the uploads folder itself, which must never be removed.
  if (p == uploadpath::Resolve(uploadsDir, "")) return;
  // fs::remove returns false without an error when the file does not exist, so a file already gone
  // counts as removed and a repeated call succeeds.
  if (!fs::remove(p, ec) && ec) throw Error("Datei " + pfad + " nicht entfernt: " + ec.message());
}

}  // namespace

// Rounds up to whole KB: 1 byte gives 1, 1024 give 1, 1025 give 2, and an empty file gives 0.
int64_t Dokument::GroesseKB() const { return (FileSize + 1023) / 1024; }

bool Dokument::IstBild() const {
  static const std::set<std::string> bilder = {"gif", "jpg", "jpeg", "png", "webp"};
  return bilder.count(endung(FileName)) > 0;
}

// Decides by the ending alone. A name without one yields the empty text, which is not in the set,
// and is refused.
bool DokumentErlaubt(std::string_view fileName) {
  static const std::set<std::string> erlaubt = {"pdf",  "png", "jpg", "jpeg", "gif", "webp", "doc", "docx",
                                                "xls",  "xlsx", "odt", "ods", "odp",  "ppt", "pptx", "rtf",
                                                "txt",  "csv", "zip", "xml", "eml",  "msg", "dwg",  "dxf"};
  return erlaubt.count(endung(fileName)) > 0;
}

// First step of an upload: checks the name and writes the file as unfinished, without touching the
// database. DokumentEintragenTx then adds the row and DokumentAbschliessen settles the file, so
// whoever calls this must end with the latter, whether the row was stored or not.
DateiEntwurf Repository::DokumentVorbereiten(const fs::path& uploadsDir, const std::string& title,
                                             const std::string& fileName, std::istream& in) const {
  DateiEntwurf d;
  // Some clients send a whole path. With one kind of separator the last part is enough:
  // "C:\tmp\plan.pdf" becomes "plan.pdf".
  d.Name = replaceAll(fileName, "\\", "/");
  if (auto p = d.Name.rfind('/'); p != std::string::npos) d.Name = d.Name.substr(p + 1);
  if (!DokumentErlaubt(d.Name))
    throw Invalid("Dateityp von „" + d.Name +
                  "“ nicht erlaubt (zulässig: PDF, Bilder, Office-Dokumente, Text, CSV, ZIP, XML, E-Mail, CAD)");
  const std::string ext = endung(d.Name);
  // The task is not known yet: the file waits as "task_…" and takes the
  // task's name with its row. A clash of stamp and random part is as good
  // as impossible; should it happen, a new random part is drawn and the
  // other file stays untouched.
  for (int versuch = 0;; ++versuch) {
    const auto jetzt = uhr::jetzt();
    // Kept apart from the "task" prefix, so that DokumentEintragenTx can put the task's id between
    // the two.
    d.Datei = "_" + uhr::zeitText(jetzt, "%Y%m%d%H%M%S") + "_" + zufallHex8() + "." + ext;
    d.Pfad = uploadpath::Dated("tasks", "task" + d.Datei, jetzt);
    try {
      d.Groesse = uploadpath::UnfertigAnlegenAus(uploadsDir, d.Pfad, in, kDokumentMax, 0640);
      break;
    } catch (const uploadpath::Vorhanden&) {
      // Gives up after the sixth clash (versuch 0 to 5) instead of looping without end.
      if (versuch >= 5) throw;
    } catch (const uploadpath::ZuGross&) {
      throw Invalid("die Datei ist größer als 50 MB");
    }
  }
  d.Titel = trim(title);
  if (d.Titel.empty()) d.Titel = d.Name;
  // Cut after the fallback, so that a long file name standing in for the title is shortened as
  // well.
  d.Titel = ersteZeichenCP(d.Titel, 250);
  return d;
}

// Renames the waiting file and inserts its row within the caller's transaction. It updates d.Pfad,
// which the caller needs afterwards to finish or remove the file under its current name.
int64_t Repository::DokumentEintragenTx(db::Session& tx, const fs::path& uploadsDir, int64_t taskID, int64_t userID,
                                        DateiEntwurf& d) const {
  // Built from the folder and d.Datei, not from the old file name: for task 7 "task_X.pdf" becomes
  // "task7_X.pdf", and on a repeat "task7_X.pdf" becomes "task8_X.pdf" rather than gathering both
  // ids.
  const std::string pfad = d.Pfad.substr(0, d.Pfad.rfind('/') + 1) + "task" + std::to_string(taskID) + d.Datei;
  // Again on a repeated transaction, whose task may have another id.
  uploadpath::UnfertigUmbenennen(uploadsDir, d.Pfad, pfad);
  d.Pfad = pfad;
  try {
    return tx
        .exec("INSERT INTO `task_documents` (`task_id`, `title`, `file_name`, `file_path`, `file_size`, "
              "`uploaded_by`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {taskID, d.Titel, d.Name, d.Pfad, d.Groesse, userID > 0 ? db::Value(userID) : db::Value(),
               uhr::jetztText()})
        .lastInsertId;
  } catch (const std::exception& e) {
    // Transient errors leave unwrapped, so that the retry around the transaction can still
    // recognise them.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Dokument konnte nicht gespeichert werden");
  }
}

// Call it only once the outcome of the transaction is settled. Failures are logged and not thrown:
// the row is committed or given up by then, and an error here must not turn a stored upload into a
// failed one.
void Repository::DokumentAbschliessen(const fs::path& uploadsDir, const DateiEntwurf& d, bool gespeichert) const {
  try {
    if (gespeichert) uploadpath::Fertigstellen(uploadsDir, d.Pfad);
    else uploadpath::UnfertigEntfernen(uploadsDir, d.Pfad);
  } catch (const std::exception& e) {
    // the sweep before the next upload finishes or removes it
    log::line(log::kWarnung, std::string("Aufgabendatei: ") + e.what());
  }
}

// The callback tells whether a committed row names the file; the path must match the stored text
// exactly. An upload still inside its transaction has no visible row yet, which is why the age
// matters.
void Repository::UnfertigeDateienAufraeumen(const fs::path& uploadsDir, std::chrono::seconds mindestAlter) const {
  uploadpath::UnfertigeAufraeumen(uploadsDir, "tasks", mindestAlter, [&](const std::string& pfad) {
    return DB.queryOpt("SELECT `id` FROM `task_documents` WHERE `file_path` = ?", {pfad}).has_value();
  });
}

int64_t Repository::DokumentHochladen(const fs::path& uploadsDir, int64_t taskID, const std::string& title,
                                      const std::string& fileName, int64_t userID, std::istream& in) const {
  DateiEntwurf d = DokumentVorbereiten(uploadsDir, title, fileName, in);
  try {
    // The stream can be read only once, so the file is written before this block. A retry repeats
    // just the rename and the insert.
    const int64_t id = db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      const int64_t neu = DokumentEintragenTx(tx, uploadsDir, taskID, userID, d);
      tx.commit();
      return neu;
    });
    DokumentAbschliessen(uploadsDir, d, true);
    return id;
  } catch (const std::exception&) {
    DokumentAbschliessen(uploadsDir, d, false);
    throw;
  }
}

std::vector<Dokument> Repository::Dokumente(int64_t taskID) const {
  std::vector<Dokument> out;
  for (const auto& r :
       DB.query(std::string(kDokSpalten) + " WHERE d.`task_id` = ? ORDER BY d.`created_at` DESC, d.`id` DESC", {taskID}))
    out.push_back(scanDokument(r));
  return out;
}

// Asks for both ids, so a document of another task is not found through this one.
Dokument Repository::DokumentHolen(int64_t taskID, int64_t id) const {
  return scanDokument(DB.queryRow(std::string(kDokSpalten) + " WHERE d.`id` = ? AND d.`task_id` = ?", {id, taskID}));
}

void Repository::DokumentLoeschen(const fs::path& uploadsDir, int64_t taskID, int64_t id) const {
  // The path has to be read before the row goes, as nothing else here knows it. If removing the
  // file fails afterwards, the row stays deleted and the failure is logged.
  const Dokument d = DokumentHolen(taskID, id);
  DB.exec("DELETE FROM `task_documents` WHERE `id` = ? AND `task_id` = ?", {id, taskID});
  try {
    entfernen(uploadsDir, d.FilePath);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Aufgabendatei: ") + e.what());
  }
}

// Tasks without documents get no entry, so a missing key means 0. An empty list returns early
// because it would leave the IN list without a placeholder.
std::map<int64_t, int64_t> Repository::AnzahlDokumente(const std::vector<int64_t>& taskIDs) const {
  std::map<int64_t, int64_t> out;
  if (taskIDs.empty()) return out;
  for (const auto& r : DB.query("SELECT `task_id`, COUNT(*) FROM `task_documents` WHERE `task_id` IN (" +
                                    db::platzhalter(taskIDs.size()) +
                                    ") GROUP BY `task_id`",
                                db::Params(taskIDs.begin(), taskIDs.end())))
    out[r.get<int64_t>(0)] = r.get<int64_t>(1);
  return out;
}

// Works through the queued paths, at most 200 per call. The queue row goes only after its file, so
// a failure in between leaves the entry for a later call, and one failing entry does not stop the
// rest.
void Repository::DateienAufraeumen(const fs::path& uploadsDir) const {
  for (const auto& r : DB.query("SELECT `id`, `file_path` FROM `task_file_cleanup` ORDER BY `id` LIMIT 200")) {
    try {
      entfernen(uploadsDir, r.get<std::string>(1));
      DB.exec("DELETE FROM `task_file_cleanup` WHERE `id` = ?", {r.get<int64_t>(0)});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Aufgabendateien aufräumen: ") + e.what());
    }
  }
}

int64_t AufgabenDateienAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `task_documents`").get<int64_t>(0);
}

}  // namespace kh::tasks
