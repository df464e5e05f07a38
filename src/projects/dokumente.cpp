// Files of a project below the uploads directory: documents, attached to a
// task, report, acceptance or note or uploaded directly, and the receipt
// of one entry. Uploads are checked by extension and by content; files are
// created new (never over another) and removed only after the row is gone.
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/nach_commit.h"
#include "finance/belege.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "schema/spalten.h"
#include "uploadpath/uploadpath.h"

namespace kh::projects {

namespace fs = std::filesystem;

namespace {

// `spalte` is the link column in `erp_project_documents`. `pruefung` counts matching rows and
// takes the item's id first and the project's id second.
struct HerkunftSpalte {
  const char* spalte;
  const char* pruefung;
};

// The one place that knows which kinds a document can be attached to. Column names put into SQL
// text come from here and not from the caller, so an unknown kind must be turned away before a
// statement is built.
const std::map<std::string, HerkunftSpalte>& herkunftTabelle() {
  static const std::map<std::string, HerkunftSpalte> t{
      {"task",
       {"task_id", "SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `related_entity_type` = 'project' AND "
                   "`related_entity_id` = ?"}},
      {"report", {"report_id", "SELECT COUNT(*) FROM `project_reports` WHERE `id` = ? AND `project_id` = ?"}},
      {"acceptance", {"acceptance_id", "SELECT COUNT(*) FROM `project_acceptances` WHERE `id` = ? AND `project_id` = ?"}},
      {"note", {"note_id", "SELECT COUNT(*) FROM `erp_project_notes` WHERE `id` = ? AND `project_id` = ?"}},
  };
  return t;
}

// The extension after the last dot of the name's last part, with the dot;
// "" without one.
std::string endung(const std::string& name) {
  // "plan.tar.gz" gives ".gz". In "v1.2/plan" the last dot belongs to the folder, which the search
  // for a separator behind it detects, so the result is "".
  auto p = name.rfind('.');
  if (p == std::string::npos) return "";
  if (name.find_first_of("/\\", p) != std::string::npos) return "";
  return name.substr(p);
}

// A value that normalises to fewer than ten characters, such as an empty date, is returned
// unchanged.
std::string datumDE(const db::Value& v) {
  std::string d = normalizeProjectDate(v);
  if (d.size() >= 10) return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
  return d;
}

// Entries are lower case and without a dot, so callers have to bring the extension into that form
// first. A name without an extension gives "", which is not in the set and is refused.
const std::set<std::string>& erlaubteEndungen() {
  static const std::set<std::string> e{"csv", "doc", "docx", "gif", "jpeg", "jpg", "ods", "odt",
                                       "pdf", "png", "txt", "webp", "xls", "xlsx", "xml", "zip"};
  return e;
}

// Whether the content is what the extension says: PDF and pictures by their
// signature, every other allowed type at least no page a browser would run.
bool inhaltPasst(const std::string& ext, std::string_view inhalt) {
  // The first 4096 bytes are enough for the detection; no recognised type means refusal for every
  // extension.
  auto typ = finance::BelegInhaltstyp(inhalt.substr(0, 4096));
  if (!typ) return false;
  static const std::map<std::string, std::string> bild{{"pdf", "application/pdf"}, {"png", "image/png"},
                                                       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
                                                       {"gif", "image/gif"},       {"webp", "image/webp"}};
  // Content and extension must agree exactly for these types: a PNG named .jpg is refused, even
  // though both are allowed.
  if (auto it = bild.find(ext); it != bild.end()) return *typ == it->second;
  return true;
}

// Gives names such as prj12_20290315101500_a1b2c3.pdf. The uploaded name never becomes part of the
// path; it is kept in the row for display.
std::string ablageName(int64_t projectID, const std::string& ext) {
  return "prj" + std::to_string(projectID) + "_" + uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S") + "_" + randomHex6() +
         (ext.empty() ? "" : "." + ext);
}

// Stores the content as a new file of the project's dated folder.
std::string ablegen(const std::string& uploadsDir, int64_t projectID, const std::string& ext, std::string_view inhalt) {
  // The path is relative to the uploads directory, and this form is what the rows store. The
  // caller must remove the file again if its row cannot be written.
  const std::string rel = uploadpath::Dated("projects", ablageName(projectID, ext), std::chrono::system_clock::now());
  try {
    uploadpath::Anlegen(uploadsDir, rel, inhalt, 0640);
  } catch (const std::exception&) {
    rethrowWrapped("Datei konnte nicht gespeichert werden");
  }
  return rel;
}

// Reads only columns 0 to 7, so each query that uses it has to begin with these eight in this
// order. Herkunft is not filled here, which means that a document from GetDocument counts as
// "upload" even if it is attached to something.
ProjectDocument scanDokument(const db::Row& r) {
  ProjectDocument d;
  d.ID = r.get<int64_t>(0);
  d.ProjectID = r.get<int64_t>(1);
  d.Title = r.get<std::string>(2);
  d.FilePath = r.get<std::string>(3);
  d.FileName = r.get<std::string>(4);
  d.FileSize = r.get<int64_t>(5);
  d.FileSizeKB = double(d.FileSize) / 1024;
  d.UploadedByID = r.opt<int64_t>(6);
  d.CreatedAt = normalizeDateTime(r.at(7));
  return d;
}

}  // namespace

// Runs after the rows have been settled, so a file that cannot be removed is only logged and the
// remaining paths are still tried. A file that is already gone is no error for fs::remove.
void dateienEntfernen(const std::string& uploadsDir, const std::vector<std::string>& pfade) {
  for (const auto& p : pfade) {
    if (p.empty()) continue;
    std::error_code ec;
    fs::remove(uploadpath::Resolve(uploadsDir, p), ec);
    if (ec) log::line(log::kWarnung, "Projektdatei " + p + " nicht entfernt: " + ec.message());
  }
}

std::string randomHex6() {
  unsigned char b[3];
  // Six hex digits and the closing zero.
  char out[7];
  // RAND_bytes reports success with 1. Without random numbers the upload fails rather than using a
  // name built from uninitialised bytes.
  if (RAND_bytes(b, 3) != 1) throw Error("Zufallszahlen nicht verfügbar");
  std::snprintf(out, sizeof out, "%02x%02x%02x", b[0], b[1], b[2]);
  return out;
}

// Shortens a text to at most n characters, not bytes, with the ellipsis counted among them. Text
// that fits after its white space is tidied gets no ellipsis.
std::string kuerzen(const std::string& text, size_t n) {
  // runs of white space become one blank, none at either end
  std::string t;
  bool luecke = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A gap is only remembered, and only once some text has been copied; the blank is written
      // when the next character comes. That drops white space at both ends: "  a \n b " becomes "a
      // b".
      luecke = !t.empty();
      continue;
    }
    if (luecke) t += ' ';
    luecke = false;
    t += c;
  }
  if (runeCount(t) <= n) return t;
  std::string out;
  size_t i = 0;
  // Copies n - 1 whole characters and leaves one place for the ellipsis: with n = 40 that is 39
  // plus the ellipsis. Going by code points keeps an umlaut from being cut in half.
  for (size_t k = 0; k + 1 < n && i < t.size(); ++k) appendUTF8(out, nextRune(t, i));
  return out + "\u2026";
}

// Link to the item a document is attached to. Reports have a page of their own, while the other
// kinds are reached by an anchor on a shared page. A directly uploaded document has no kind and
// gets "".
std::string Herkunft::Pfad(int64_t projectID) const {
  const std::string b = "/projects/" + std::to_string(projectID);
  const std::string id = std::to_string(ID);
  if (Art == "note") return b + "?tab=notes#notiz-" + id;
  if (Art == "task") return b + "/aufgaben#aufgabe-" + id;
  if (Art == "report") return b + "/berichte/" + id;
  if (Art == "acceptance") return b + "/abnahme#abnahme-" + id;
  return "";
}

std::string Herkunft::Symbol() const {
  if (Art == "note") return "bi-sticky";
  if (Art == "task") return "bi-check2-square";
  if (Art == "report") return "bi-journal-text";
  if (Art == "acceptance") return "bi-clipboard-check";
  return "";
}

// These values must match the ones listed in Kategorien, or the document is not counted there.
std::string ProjectDocument::Kategorie() const { return Herkunft.Art.empty() ? "upload" : Herkunft.Art; }

// Goes by the name alone; UploadDocument has already compared the content with the extension.
bool ProjectDocument::IstBild() const {
  const std::string e = toLower(endung(FileName));
  return e == ".gif" || e == ".jpg" || e == ".jpeg" || e == ".png" || e == ".webp";
}

std::string ProjectDocument::TypKlasse() const {
  if (IstBild()) return "foto";
  return toLower(endung(FileName)) == ".pdf" ? "pdf" : "sonst";
}

// Counts the documents of each category in a fixed order, which does not depend on the order of
// the documents.
std::vector<DokKategorie> Kategorien(const std::vector<ProjectDocument>& docs) {
  std::vector<DokKategorie> out{{"upload", "Direkt hochgeladen", 0},
                                {"task", "Aufgaben", 0},
                                {"report", "Berichte", 0},
                                {"acceptance", "Abnahmen", 0},
                                {"note", "Notizen", 0}};
  for (const auto& d : docs)
    for (auto& k : out)
      if (k.Wert == d.Kategorie()) k.Anzahl++;
  // Removed only after counting, so that categories without documents do not appear at all.
  std::erase_if(out, [](const DokKategorie& k) { return k.Anzahl == 0; });
  return out;
}

std::vector<ProjectDocument> Repository::ListDocuments(int64_t projectID) const {
  db::Rows rows;
  try {
    // Each join also compares the project. A link to an item that is gone or belongs to another
    // project therefore yields NULL in the joined columns, while the raw ids in columns 8 to 11
    // are still returned.
    rows = DB.query(
        "SELECT d.`id`, d.`project_id`, d.`title`, d.`file_path`, d.`file_name`, d.`file_size`, d.`uploaded_by`, "
        "d.`created_at`, d.`report_id`, d.`task_id`, d.`acceptance_id`, d.`note_id`, u.`display_name`, t.`id`, "
        "t.`title`, r.`id`, r.`report_type`, r.`report_date`, a.`id`, a.`acceptance_type`, a.`acceptance_date`, "
        "n.`id`, n.`note` FROM `erp_project_documents` d LEFT JOIN `users` u ON u.`id` = d.`uploaded_by` "
        "LEFT JOIN `tasks` t ON t.`id` = d.`task_id` AND t.`related_entity_type` = 'project' AND "
        "t.`related_entity_id` = d.`project_id` LEFT JOIN `project_reports` r ON r.`id` = d.`report_id` AND "
        "r.`project_id` = d.`project_id` LEFT JOIN `project_acceptances` a ON a.`id` = d.`acceptance_id` AND "
        "a.`project_id` = d.`project_id` LEFT JOIN `erp_project_notes` n ON n.`id` = d.`note_id` AND "
        "n.`project_id` = d.`project_id` WHERE d.`project_id` = ? ORDER BY d.`id` DESC",
        {projectID});
  } catch (const std::exception&) {
    rethrowWrapped("Dokumente konnten nicht geladen werden");
  }
  std::vector<ProjectDocument> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ProjectDocument d = scanDokument(r);
    d.ReportID = r.opt<int64_t>(8);
    d.TaskID = r.opt<int64_t>(9);
    d.AcceptanceID = r.opt<int64_t>(10);
    d.NoteID = r.opt<int64_t>(11);
    d.UploadedBy = r.opt<std::string>(12);
    // Tests the joined ids, not the raw ones, so a dangling link leaves Herkunft empty and the
    // document counts as uploaded directly. If several links are set, the first wins in the order
    // task, report, acceptance, note.
    if (!r.at(13).isNull())
      d.Herkunft = {"task", r.get<int64_t>(13), "Aufgabe: " + r.get<std::string>(14)};
    else if (!r.at(15).isNull())
      d.Herkunft = {"report", r.get<int64_t>(15),
                    std::string(r.get<std::string>(16) == "regie" ? "Regiebericht" : "Tagesbericht") + " vom " +
                        datumDE(r.at(17))};
    else if (!r.at(18).isNull())
      d.Herkunft = {"acceptance", r.get<int64_t>(18),
                    std::string(r.get<std::string>(19) == "partial" ? "Teilabnahme" : "Gesamtabnahme") + " vom " +
                        datumDE(r.at(20))};
    else if (!r.at(21).isNull())
      d.Herkunft = {"note", r.get<int64_t>(21), "Notiz: " + kuerzen(r.get<std::string>(22), 40)};
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ProjectDocument> Repository::DokumenteVon(int64_t projectID, const std::string& art, int64_t id) const {
  std::vector<ProjectDocument> out;
  auto l = ListDocuments(projectID);
  // ListDocuments returns the newest first; walking backwards gives the order of upload.
  for (auto it = l.rbegin(); it != l.rend(); ++it) {
    // Compares the raw link columns, so a document is found here whichever kind its Herkunft
    // names. An unknown kind leaves v empty and the result as well.
    std::optional<int64_t> v;
    if (art == "task") v = it->TaskID;
    else if (art == "report") v = it->ReportID;
    else if (art == "acceptance") v = it->AcceptanceID;
    else if (art == "note") v = it->NoteID;
    if (v && *v == id) out.push_back(*it);
  }
  return out;
}

std::pair<std::vector<ProjectDocument>, std::vector<ProjectDocument>> Repository::FotosUndDateien(
    int64_t projectID, const std::string& art, int64_t id) const {
  std::pair<std::vector<ProjectDocument>, std::vector<ProjectDocument>> out;
  // Splits by file name into pictures and the rest; both keep the order of upload.
  for (auto& d : DokumenteVon(projectID, art, id)) (d.IstBild() ? out.first : out.second).push_back(std::move(d));
  return out;
}

// Groups all documents of one kind by the id of their item with a single query, for pages that
// show many items. It goes by Herkunft, so unlike DokumenteVon it leaves out links whose item was
// not found in the project.
std::map<int64_t, std::vector<ProjectDocument>> Repository::DokumenteNach(int64_t projectID,
                                                                          const std::string& art) const {
  std::map<int64_t, std::vector<ProjectDocument>> out;
  auto l = ListDocuments(projectID);
  for (auto it = l.rbegin(); it != l.rend(); ++it)
    if (it->Herkunft.Art == art) out[it->Herkunft.ID].push_back(*it);
  return out;
}

// Answers false in doubt: an unknown kind and a failed query both count as not belonging, and the
// failure is logged.
bool Repository::gehoertZumProjekt(int64_t projectID, const std::string& art, int64_t id) const {
  auto it = herkunftTabelle().find(art);
  if (it == herkunftTabelle().end()) return false;
  try {
    return DB.queryRow(it->second.pruefung, {id, projectID}).get<int64_t>(0) == 1;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Zuordnung prüfen: ") + e.what());
    return false;
  }
}

void Repository::DokumentZuordnen(int64_t projectID, int64_t documentID, const std::string& art, int64_t id) const {
  auto it = herkunftTabelle().find(art);
  // The kind is checked first because gehoertZumProjekt would answer false for an unknown one,
  // which would hide the real reason.
  if (it == herkunftTabelle().end()) throw Invalid("unbekannte Zuordnung " + quote(art));
  if (!gehoertZumProjekt(projectID, art, id)) throw Refused("Zuordnung gehört nicht zu diesem Projekt");
  // The item was checked above, the document is checked by the condition: one from another project
  // matches no row and stays as it is.
  DB.exec(std::string("UPDATE `erp_project_documents` SET `") + it->second.spalte +
              "` = ? WHERE `id` = ? AND `project_id` = ?",
          {id, documentID, projectID});
}

int64_t Repository::UploadDocument(const std::string& uploadsDir, int64_t projectID, const std::string& title,
                                   const std::string& fileName, int64_t userID, std::string_view inhalt) const {
  // "Plan.PDF" becomes ".pdf" and then "pdf", the form that the set and the content check expect.
  std::string ext = toLower(endung(fileName));
  if (!ext.empty()) ext.erase(0, 1);
  if (!erlaubteEndungen().count(ext) || !inhaltPasst(ext, inhalt)) throw Invalid("Dateityp nicht erlaubt.");
  // The file comes before the row, so a stored row does not point to a file still to be written.
  // If the INSERT fails, the handler takes the file away again.
  const std::string rel = ablegen(uploadsDir, projectID, ext, inhalt);
  try {
    return DB
        .exec("INSERT INTO `erp_project_documents` (`project_id`, `title`, `file_path`, `file_name`, `file_size`, "
              "`uploaded_by`) VALUES (?, ?, ?, ?, ?, ?)",
              {projectID, title.empty() ? schema::AufSpalte("erp_project_documents", "title", fileName) : title, rel, fileName, int64_t(inhalt.size()), idOderNull(userID)})
        .lastInsertId;
  } catch (const std::exception&) {
    dateienEntfernen(uploadsDir, {rel});
    rethrowWrapped("Dokument konnte nicht gespeichert werden");
  }
}

ProjectDocument Repository::GetDocument(int64_t documentID) const {
  return scanDokument(DB.queryRow("SELECT `id`, `project_id`, `title`, `file_path`, `file_name`, `file_size`, "
                                  "`uploaded_by`, `created_at` FROM `erp_project_documents` WHERE `id` = ?",
                                  {documentID}));
}

void Repository::DeleteDocument(const std::string& uploadsDir, int64_t documentID) const {
  ProjectDocument d;
  try {
    // The path has to be read first, because it is lost with the row.
    d = GetDocument(documentID);
  } catch (const std::exception&) {
    rethrowWrapped("Dokument nicht gefunden");
  }
  try {
    DB.exec("DELETE FROM `erp_project_documents` WHERE `id` = ?", {documentID});
  } catch (const std::exception&) {
    rethrowWrapped("Dokument konnte nicht gelöscht werden");
  }
  // Reached only after the row is deleted; if the DELETE fails, row and file both stay.
  dateienEntfernen(uploadsDir, {d.FilePath});
}

// Deletes the documents of one item within the caller's transaction, so that they go together with
// the report or protocol or not at all. An unknown kind deletes nothing.
void Repository::DokumenteLoeschenVon(db::Session& tx, const std::string& uploadsDir, int64_t projectID,
                                        const std::string& art, int64_t id) const {
  auto it = herkunftTabelle().find(art);
  if (it == herkunftTabelle().end()) return;
  const std::string spalte = it->second.spalte;
  std::vector<std::string> pfade;
  // The paths are collected before the DELETE, which would leave nothing to read them from.
  for (const auto& r : tx.query("SELECT `file_path` FROM `erp_project_documents` WHERE `project_id` = ? AND `" +
                                    spalte + "` = ?",
                                {projectID, id}))
    pfade.push_back(r.get<std::string>(0));
  tx.exec("DELETE FROM `erp_project_documents` WHERE `project_id` = ? AND `" + spalte + "` = ?", {projectID, id});
  // Directory and paths are captured by value because the callback runs after this method has
  // returned. Without a commit the files stay, matching the rows that stay too.
  db::nachCommit(tx, [uploadsDir, pfade] { dateienEntfernen(uploadsDir, pfade); });
}

// Stores a receipt for an entry and replaces an earlier one. The old file is removed only once the
// new path is committed, so the entry keeps a readable receipt if a step fails.
void Repository::UploadEntryReceipt(const std::string& uploadsDir, int64_t entryID, int64_t projectID,
                                    const std::string& fileName, std::string_view inhalt) const {
  std::string ext = toLower(endung(fileName));
  if (!ext.empty()) ext.erase(0, 1);
  if (!erlaubteEndungen().count(ext) || !inhaltPasst(ext, inhalt))
    throw Invalid("dieser Dateityp (." + ext + ") darf aus Sicherheitsgründen nicht hochgeladen werden");
  // A receipt goes to an entry of the named project only; nothing is
  // written for another project's entry.
  if (!DB.queryOpt("SELECT `id` FROM `erp_project_entries` WHERE `id` = ? AND `project_id` = ?", {entryID, projectID}))
    throw NotFound("Eintrag nicht gefunden");
  // Written once, outside the repeated part, so that another run of the transaction uses the same
  // file.
  const std::string rel = ablegen(uploadsDir, projectID, ext, inhalt);
  try {
    db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      // The old path is read with the lock that sperre adds for the dialect. Two uploads for the
      // same entry then follow one another, and the later one sees and removes the file of the
      // earlier one.
      auto alt = tx.queryOpt("SELECT COALESCE(`receipt_path`, '') FROM `erp_project_entries` WHERE `id` = ? AND "
                             "`project_id` = ?" + sperre(tx.dialect()),
                             {entryID, projectID});
      // The entry may have been deleted since the first check, while the file was being written.
      if (!alt) throw NotFound("Eintrag nicht gefunden");
      tx.exec("UPDATE `erp_project_entries` SET `receipt_path` = ?, `receipt_name` = ? WHERE `id` = ?",
              {rel, fileName, entryID});
      const std::string altPfad = alt->get<std::string>(0);
      // An entry without an earlier receipt has nothing to remove, and the file just stored must
      // not be removed as its own predecessor.
      if (!altPfad.empty() && altPfad != rel)
        db::nachCommit(tx, [uploadsDir, altPfad] { dateienEntfernen(uploadsDir, {altPfad}); });
      tx.commit();
    });
  } catch (const std::exception&) {
    // Covers each failure in the transaction, including the entry that has disappeared: the new
    // file goes, the earlier receipt stays.
    dateienEntfernen(uploadsDir, {rel});
    rethrowWrapped("Beleg konnte nicht gespeichert werden");
  }
}

}  // namespace kh::projects
