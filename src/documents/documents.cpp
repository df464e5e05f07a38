/*
 * Keeps an archive of documents whose files lie in the uploads folder and whose data lies in the
 * database, with one row per document and one per version. An upload goes through SaveUploadedFile
 * first; its result is then handed to Create or Update, which enter the rows in one transaction
 * and remove the new file again if that fails. Delete goes the other way round: the rows go first,
 * the files after the commit. This order keeps a committed row from pointing at a file that was
 * taken away. List, Search and Get share one column list and one row reader.
 */
#include "documents/documents.h"

#include "db/woertersuche.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/nach_commit.h"
#include "uploadpath/uploadpath.h"

namespace kh::documents {

namespace fs = std::filesystem;

namespace {

// The order of the columns is the order scanDocument reads by position, so both must change
// together. The LEFT JOINs keep documents that have no category, uploader or business. Callers
// append their own WHERE, with the table aliases used here.
const char* const kSpalten =
    "SELECT d.`id`, d.`title`, d.`description`, d.`category_id`, c.`name`, d.`file_name`, d.`file_path`, "
    "d.`file_type`, d.`file_size`, d.`version`, d.`tags`, d.`uploaded_by`, u.`display_name`, d.`created_at`, "
    "d.`updated_at`, d.`betrieb_id`, b.`name` FROM `dms_documents` d LEFT JOIN `dms_document_categories` c ON "
    "c.`id` = d.`category_id` LEFT JOIN `users` u ON u.`id` = d.`uploaded_by` LEFT JOIN `betriebe` b ON b.`id` = "
    "d.`betrieb_id`";

// Empty text and the id 0 mean "none" and are stored as NULL, so that the joins find no partner
// for them.
db::Value nz(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
db::Value nzi(int64_t i) { return i == 0 ? db::Value() : db::Value(i); }
db::Value tagsWert(const std::string& t) {
  auto j = tagsJSON(t);
  return j ? db::Value(*j) : db::Value();
}

// Positions 0 to 16 follow kSpalten. Columns that can be NULL, among them the three names from the
// LEFT JOINs, are read with opt, the others with get.
Document scanDocument(const db::Row& r) {
  Document d;
  d.ID = r.get<int64_t>(0);
  d.Title = r.get<std::string>(1);
  d.Description = r.opt<std::string>(2);
  d.CategoryID = r.opt<int64_t>(3);
  d.CategoryName = r.opt<std::string>(4);
  d.FileName = r.get<std::string>(5);
  d.FilePath = r.get<std::string>(6);
  d.FileType = r.get<std::string>(7);
  d.FileSize = r.get<int64_t>(8);
  d.Version = r.get<int64_t>(9);
  d.Tags = r.opt<std::string>(10);
  d.UploadedBy = r.opt<int64_t>(11);
  d.UploadedByName = r.opt<std::string>(12);
  d.CreatedAt = r.get<std::string>(13);
  d.UpdatedAt = r.get<std::string>(14);
  d.BetriebID = r.opt<int64_t>(15);
  d.BetriebName = r.opt<std::string>(16);
  return d;
}

// Four random bytes give eight hex digits: 0a ff 00 1c becomes "0aff001c". RAND_bytes reports
// success with 1 alone, so any other answer throws instead of using unfilled bytes.
std::string zufallHex8() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) throw Error("Zufallszahlen nicht verfügbar");
  return hexLower(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// A removal that fails is logged and not thrown, so that Create and Update can still pass on the
// error that led here.
void dateiEntfernen(const fs::path& dir, const std::string& pfad) {
  if (trim(pfad).empty()) return;
  const fs::path p = uploadpath::Resolve(dir, pfad);
  // A path that resolves to the uploads folder itself is left alone, since fs::remove would also
  // delete an empty folder.
  if (p == uploadpath::Resolve(dir, "")) return;
  std::error_code ec;
  // For a file that is already gone, remove answers false without setting an error, so nothing is
  // logged.
  if (!fs::remove(p, ec) && ec)
    log::line(log::kWarnung, "Archivdatei " + pfad + " nicht entfernt: " + ec.message());
}

}  // namespace

bool Document::IsPDF() const { return toLower(FileType) == "pdf"; }
bool Document::IsPreviewableImage() const {
  static const std::set<std::string> s = {"jpg", "jpeg", "png", "gif", "webp"};
  return s.count(toLower(FileType)) > 0;
}
bool Document::IsPreviewableText() const { return toLower(FileType) == "txt"; }

// Expects the extension without its dot, in any case: "PDF" gives application/pdf, while an
// extension not in the table gets the general binary type.
std::string MimeType(std::string_view ext) {
  static const std::map<std::string, std::string> typen = {
      {"pdf", "application/pdf"},          {"txt", "text/plain; charset=UTF-8"},
      {"csv", "text/csv; charset=UTF-8"},  {"html", "text/html; charset=UTF-8"},
      {"htm", "text/html; charset=UTF-8"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},              {"png", "image/png"},
      {"gif", "image/gif"},                {"webp", "image/webp"},
      {"svg", "image/svg+xml"}};
  auto it = typen.find(toLower(ext));
  return it == typen.end() ? "application/octet-stream" : it->second;
}

// A list of refusals: an extension that is not in it passes, the empty one too. One leading dot is
// dropped and case is ignored, so ".PHP" and "php" are both refused.
bool ExtensionAllowed(std::string_view ext) {
  static const std::set<std::string> gesperrt = {"php", "php3", "php4", "php5", "php6", "php7", "php8", "phps",
                                                 "phtml", "pht", "phar", "cgi", "pl", "py", "sh", "bash",
                                                 "exe", "com", "bat", "cmd", "jsp", "asp", "aspx", "htaccess",
                                                 // Pages and drawings that carry script when a browser opens them.
                                                 "html", "htm", "xhtml", "xht", "shtml", "svg", "svgz", "js", "mjs",
                                                 "hta", "xsl", "xslt"};
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  return gesperrt.count(toLower(ext)) == 0;
}

// Takes what follows the last dot, in lower case: "Plan.PDF" gives "pdf", "a.tar.gz" gives "gz"
// and ".htaccess" gives "htaccess", which is why that name stands in the list above.
std::string Extension(std::string_view name) {
  const auto p = name.rfind('.');
  if (p == std::string::npos) return {};
  const std::string_view rest = name.substr(p + 1);
  // Here the last dot belongs to a folder, as in "v1.2/plan", so the file has no extension.
  if (rest.find_first_of("/\\") != std::string::npos) return {};
  return toLower(rest);
}

// Turns a comma-separated list into a JSON array, dropping blank pieces: "rot, , blau" gives
// ["rot","blau"]. Text without a single tag, such as " , ", gives no value, which tagsWert stores
// as NULL.
std::optional<std::string> tagsJSON(const std::string& text) {
  if (trim(text).empty()) return std::nullopt;
  std::vector<std::string> teile;
  for (const auto& t : split(text, ',')) {
    std::string s = trim(t);
    if (!s.empty()) teile.push_back(jsonString(s));
  }
  if (teile.empty()) return std::nullopt;
  return "[" + join(teile, ",") + "]";
}

// Writes the file but no row; the caller hands the result to Create or Update, which then answer
// for the file. The type and the declared size are checked before a byte is read.
UploadedFile SaveUploadedFile(const fs::path& uploadsDir, const std::string& name, int64_t declared, std::istream& in) {
  const std::string ext = Extension(name);
  if (!ExtensionAllowed(ext))
    throw Invalid("Dieser Dateityp (." + ext + ") darf aus Sicherheitsgründen nicht hochgeladen werden");
  // The declared size is only what the caller states. The same limit goes to AnlegenAus below, and
  // its ZuGross leads to the same message.
  if (declared > kMaxUpload) throw Invalid("Die Datei ist größer als 50 MB");
  // a named file of no bytes is no document, as on every other upload
  if (declared <= 0) throw Invalid("Die Datei ist leer");
  // The cleaned name is used for the stored path alone; OriginalName keeps the name as it was
  // given.
  const std::string sauber = uploadpath::SanitizeFilename(name);
  UploadedFile f;
  f.OriginalName = name;
  f.Ext = ext;
  // Two uploads of one name in one second differ in the random part; a
  // clash all the same draws a new one and leaves the other file alone.
  for (int versuch = 0;; ++versuch) {
    const auto jetzt = uhr::jetzt();
    // The last part of the path looks like "1700000000_0aff001c_plan.pdf": seconds, random digits,
    // cleaned name.
    f.SavedPath = uploadpath::Dated(
        "documents", std::to_string(uhr::jetztSekunden()) + "_" + zufallHex8() + "_" + sauber, jetzt);
    try {
      // The size recorded is the one AnlegenAus answers, not the declared one.
      f.Size = uploadpath::AnlegenAus(uploadsDir, f.SavedPath, in, kMaxUpload, 0640);
      return f;
    } catch (const uploadpath::Vorhanden&) {
      // Tries 0 to 4 go round again and try 5 passes the clash on, so there are six in all. The
      // stream is not rewound in between, so a clash has to be reported before anything is read
      // from it.
      if (versuch >= 5) throw;
    } catch (const uploadpath::ZuGross&) {
      throw Invalid("Die Datei ist größer als 50 MB");
    }
  }
}

ListResult Repository::List(const std::string& search, const std::string& categoryID, int64_t page,
                            const Betriebe& erlaubt) const {
  db::Params p;
  // "1=1" lets each further condition start with AND. The parameters must enter p in the order of
  // their question marks, so the business condition fills it first.
  std::string wo = " WHERE 1=1" + db::betriebOderOhne(erlaubt, "d.`betrieb_id`", p);
  if (!categoryID.empty()) {
    wo += " AND d.`category_id` = ?";
    p.emplace_back(categoryID);
  }
  if (!search.empty()) {
    wo += " AND (d.`title` LIKE ? OR d.`description` LIKE ?)";
    p.emplace_back("%" + search + "%");
    p.emplace_back("%" + search + "%");
  }
  ListResult res;
  try {
    // This count has no joins, so the conditions in wo may name columns of d alone.
    res.Total = DB.queryRow("SELECT COUNT(*) FROM `dms_documents` d" + wo, p).get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Dokumente zählen fehlgeschlagen");
  }
  // Rounds up to whole pages of 25: 51 documents give (51 + 24) / 25 = 3. An empty result still
  // has one page, which also keeps the range for clamp valid.
  res.TotalPages = std::max<int64_t>(1, (res.Total + 24) / 25);
  // A page outside the range moves to the nearest one: with three pages, 0 becomes 1 and 9 becomes
  // 3.
  res.Page = std::clamp<int64_t>(page, 1, res.TotalPages);
  // The page query needs the same parameters plus limit and offset; page 3 starts at offset 50.
  db::Params q = p;
  q.emplace_back(int64_t(25));
  q.emplace_back((res.Page - 1) * 25);
  db::Rows rows;
  try {
    // The id settles equal update times; without it a document could show up on two pages or on
    // none.
    rows = DB.query(std::string(kSpalten) + wo + " ORDER BY d.`updated_at` DESC, d.`id` DESC LIMIT ? OFFSET ?", q);
  } catch (const std::exception&) {
    rethrowWrapped("Dokumente laden fehlgeschlagen");
  }
  for (const auto& r : rows) res.Documents.push_back(scanDocument(r));
  return res;
}

// Answers at most 50 hits, latest change first, without paging. Blank text gives an empty list
// without asking the database.
std::vector<Document> Repository::Search(const std::string& query, const Betriebe& erlaubt) const {
  const std::string q = trim(query);
  std::vector<Document> out;
  if (q.empty()) return out;
  std::string wo;
  db::Params p;
  // The typed text is searched as it stands, the same on both engines: its
  // "%", "_" and the operators of a full-text search ("@", "-", "<", ")")
  // are text, never syntax. (A condition with LIKE '%…%' reads every row
  // either way; a full-text match beside it only added hits that do not
  // hold the text.)
  const std::string muster = db::likeWoertlich(q);
  // The "!" must be the escape sign that likeWoertlich puts into the pattern.
  wo = " WHERE (d.`title` LIKE ? ESCAPE '!' OR d.`description` LIKE ? ESCAPE '!')";
  // Both patterns are bound before betriebOderOhne adds its parameters, since the LIKE conditions
  // come first in the text here, other than in List.
  p = {muster, muster};
  wo += db::betriebOderOhne(erlaubt, "d.`betrieb_id`", p);
  db::Rows rows;
  try {
    rows = DB.query(std::string(kSpalten) + wo + " ORDER BY d.`updated_at` DESC, d.`id` DESC LIMIT 50", p);
  } catch (const std::exception&) {
    rethrowWrapped("Dokumentsuche fehlgeschlagen");
  }
  for (const auto& r : rows) out.push_back(scanDocument(r));
  return out;
}

// Does not filter by business as List and Search do; the result carries BetriebID for a caller
// that has to check it.
Document Repository::Get(int64_t id) const {
  return scanDocument(DB.queryRow(std::string(kSpalten) + " WHERE d.`id` = ?", {id}));
}

// Newest version first. The LEFT JOIN keeps versions whose uploader is not recorded.
std::vector<Version> Repository::Versions(int64_t id) const {
  std::vector<Version> out;
  for (const auto& r : DB.query("SELECT v.`id`, v.`version`, v.`file_path`, v.`file_size`, v.`change_notes`, "
                                "u.`display_name`, v.`created_at` FROM `dms_document_versions` v LEFT JOIN `users` u "
                                "ON u.`id` = v.`uploaded_by` WHERE v.`document_id` = ? ORDER BY v.`version` DESC",
                                {id})) {
    Version v;
    v.ID = r.get<int64_t>(0);
    v.Version = r.get<int64_t>(1);
    v.FilePath = r.get<std::string>(2);
    v.FileSize = r.get<int64_t>(3);
    v.ChangeNotes = r.opt<std::string>(4);
    v.UploadedByName = r.opt<std::string>(5);
    v.CreatedAt = r.get<std::string>(6);
    out.push_back(std::move(v));
  }
  return out;
}

// Version 0 stands for the current file and is read from the document's own row. For another
// number the path comes from the version row, while name and type come from the document, as the
// version rows hold neither.
Repository::Datei Repository::VersionFile(int64_t id, int64_t version) const {
  const db::Row r =
      version == 0
          ? DB.queryRow("SELECT `file_path`, `file_name`, `file_type` FROM `dms_documents` WHERE `id` = ?", {id})
          : DB.queryRow("SELECT v.`file_path`, d.`file_name`, d.`file_type` FROM `dms_document_versions` v JOIN "
                        "`dms_documents` d ON d.`id` = v.`document_id` WHERE v.`document_id` = ? AND v.`version` = ?",
                        {id, version});
  return {r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2)};
}

// Enters the document and its version 1 together, or neither. The saved file belongs to this call:
// if the rows cannot be written, it is removed. An empty title is replaced by the original file
// name.
int64_t Repository::Create(const NewDocument& in) const {
  const std::string titel = in.Title.empty() ? in.File.OriginalName : in.Title;
  try {
    // The whole transaction may run again, so its body must change nothing outside the database.
    return db::mitWiederholung([&] {
      return DB.transaction([&](db::Tx& tx) {
        int64_t id = 0;
        try {
          id = tx.exec("INSERT INTO `dms_documents` (`title`, `description`, `category_id`, `file_name`, "
                       "`file_path`, `file_type`, `file_size`, `tags`, `uploaded_by`, `betrieb_id`) VALUES (?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)",
                       {titel, nz(in.Description), nzi(in.CategoryID), in.File.OriginalName, in.File.SavedPath,
                        in.File.Ext, in.File.Size, tagsWert(in.Tags), nzi(in.UserID), nzi(in.BetriebID)})
                   .lastInsertId;
        } catch (const std::exception& e) {
          // A transient error has to leave unwrapped, so that mitWiederholung can recognise it and
          // try again.
          if (db::isTransient(e)) throw;
          rethrowWrapped("Dokument konnte nicht gespeichert werden");
        }
        try {
          // The insert above names no version and takes the column's default, which has to agree
          // with the 1 written here.
          tx.exec("INSERT INTO `dms_document_versions` (`document_id`, `version`, `file_path`, `file_size`, "
                  "`change_notes`, `uploaded_by`) VALUES (?, 1, ?, ?, 'Erstversion', ?)",
                  {id, in.File.SavedPath, in.File.Size, nzi(in.UserID)});
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          rethrowWrapped("Versionseintrag fehlgeschlagen");
        }
        return id;
      });
    });
  } catch (...) {
    // Stands outside the repetition, since a further try still needs the file.
    dateiEntfernen(UploadsDir, in.File.SavedPath);
    throw;
  }
}

// Without a file this changes the details alone, and changeNotes and userID go unused. With one,
// the document moves on to a new version, while the earlier file stays for its version row. A
// negative betriebID keeps the stored business, 0 clears it and a positive one sets it.
void Repository::Update(int64_t id, const std::string& title, const std::string& description, int64_t categoryID,
                        const std::string& tags, const std::optional<UploadedFile>& file,
                        const std::string& changeNotes, int64_t userID, int64_t betriebID) const {
  // The stored business unless a new one is given.
  const std::string betrieb = betriebID < 0 ? "`betrieb_id`" : "?";
  // In both statements the business is the last value before the id, so it is slipped in just
  // ahead of the final parameter: title, description, category, tags, id becomes title,
  // description, category, tags, business, id.
  auto mitBetrieb = [&](db::Params p) {
    if (betriebID >= 0) p.insert(p.end() - 1, nzi(betriebID));
    return p;
  };
  if (!file) {
    DB.exec("UPDATE `dms_documents` SET `title` = ?, `description` = ?, `category_id` = ?, `tags` = ?, "
            "`betrieb_id` = " + betrieb + " WHERE `id` = ?",
            mitBetrieb({title, nz(description), nzi(categoryID), tagsWert(tags), id}));
    return;
  }
  try {
    db::mitWiederholung([&] {
      // SQLite does not know FOR UPDATE, hence the two forms of the SELECT.
      DB.transaction([&](db::Tx& tx) {
        // The row lock keeps the number: a second update of the document
        // waits here and then takes the next one.
        std::optional<db::Row> r =
            tx.queryOpt(Dialect == db::kMariaDB ? "SELECT `version` FROM `dms_documents` WHERE `id` = ? FOR UPDATE"
                                                : "SELECT `version` FROM `dms_documents` WHERE `id` = ?",
                        {id});
        if (!r) throw NotFound("Dokument nicht gefunden: SQL: die Abfrage ergab keine Zeile");
        // A document at version 2 gets 3, and the same number goes into both tables. It is read
        // again on each try, so a repetition does not use an outdated one.
        const int64_t neu = r->get<int64_t>(0) + 1;
        try {
          tx.exec("UPDATE `dms_documents` SET `title` = ?, `description` = ?, `category_id` = ?, `tags` = ?, "
                  "`file_path` = ?, `file_name` = ?, `file_size` = ?, `file_type` = ?, `version` = ?, "
                  "`betrieb_id` = " + betrieb + " WHERE `id` = ?",
                  mitBetrieb({title, nz(description), nzi(categoryID), tagsWert(tags), file->SavedPath,
                              file->OriginalName, file->Size, file->Ext, neu, id}));
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          rethrowWrapped("Dokument konnte nicht aktualisiert werden");
        }
        // Not wrapped, so a transient error here reaches the repetition as it is.
        tx.exec("INSERT INTO `dms_document_versions` (`document_id`, `version`, `file_path`, `file_size`, "
                "`change_notes`, `uploaded_by`) VALUES (?, ?, ?, ?, ?, ?)",
                {id, neu, file->SavedPath, file->Size, nz(changeNotes), nzi(userID)});
      });
    });
  } catch (...) {
    // Removes the new file alone; the rollback leaves the document on its former version, whose
    // file was not touched.
    dateiEntfernen(UploadsDir, file->SavedPath);
    throw;
  }
}

// The paths are gathered before the row is deleted, as they could not be looked up afterwards. The
// set holds a path once although the current file stands in both tables, and it starts empty on
// each try.
void Repository::Delete(int64_t id) const {
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      std::set<std::string> pfade;
      for (const auto& r : tx.query("SELECT `file_path` FROM `dms_document_versions` WHERE `document_id` = ?", {id}))
        pfade.insert(r.get<std::string>(0));
      if (auto r = tx.queryOpt("SELECT `file_path` FROM `dms_documents` WHERE `id` = ?", {id}))
        pfade.insert(r->get<std::string>(0));
      tx.exec("DELETE FROM `dms_documents` WHERE `id` = ?", {id});
      const fs::path dir = UploadsDir;
      // The files go only after the commit; removed earlier, they would be missing if the
      // transaction rolled back. Folder and paths are copied into the callback, since it runs
      // after these locals are gone.
      db::nachCommit(tx, [dir, pfade] {
        for (const auto& p : pfade) dateiEntfernen(dir, p);
      });
    });
  });
}

// The table is joined to itself for the parent's name, and top-level categories stay in with none.
// DocCount covers the documents directly in a category, not those of its subcategories.
std::vector<Category> Repository::Categories() const {
  std::vector<Category> out;
  for (const auto& r :
       DB.query("SELECT c.`id`, c.`name`, c.`parent_id`, p.`name`, c.`sort_order`, (SELECT COUNT(*) FROM "
                "`dms_documents` d WHERE d.`category_id` = c.`id`) FROM `dms_document_categories` c LEFT JOIN "
                "`dms_document_categories` p ON p.`id` = c.`parent_id` ORDER BY c.`sort_order`, c.`name`, c.`id`")) {
    Category c;
    c.ID = r.get<int64_t>(0);
    c.Name = r.get<std::string>(1);
    c.ParentID = r.opt<int64_t>(2);
    c.ParentName = r.opt<std::string>(3);
    c.SortOrder = r.get<int64_t>(4);
    c.DocCount = r.get<int64_t>(5);
    out.push_back(std::move(c));
  }
  return out;
}

// An id below 1 adds a category, any other changes the one that has it.
void Repository::SaveCategory(int64_t id, const std::string& name, int64_t parentID, int64_t sortOrder) const {
  // A category named as its own parent becomes a top-level one: 0 is stored as NULL.
  if (id > 0 && parentID == id) parentID = 0;
  if (id < 1) {
    DB.exec("INSERT INTO `dms_document_categories` (`name`, `parent_id`, `sort_order`) VALUES (?, ?, ?)",
            {name, nzi(parentID), sortOrder});
  } else {
    DB.exec("UPDATE `dms_document_categories` SET `name` = ?, `parent_id` = ?, `sort_order` = ? WHERE `id` = ?",
            {name, nzi(parentID), sortOrder, id});
  }
}

// Deletes the category's row; no statement here touches its documents or subcategories.
void Repository::DeleteCategory(int64_t id) const {
  DB.exec("DELETE FROM `dms_document_categories` WHERE `id` = ?", {id});
}

}  // namespace kh::documents
