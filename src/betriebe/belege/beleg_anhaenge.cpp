// Files attached to sales documents: the name is cleaned, the type taken from
// a whitelist of extensions and checked against the content, the size bounded
// per file and per document, and the file stored under a name of our own.
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <set>
#include <sys/stat.h>

#include "betriebe/belege/belege.h"
#include "betriebe/belege/beleg_intern.h"
#include "common/error.h"
#include "common/strings.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// Keys are extensions in lower case without the dot, as anhangEndung returns them. The map is both
// the whitelist and the source of the stored MIME type, so the type an uploader claims plays no
// part. An extension added here also needs a branch in anhangInhaltPasst, which refuses those it
// does not know.
const std::map<std::string, std::string>& anhangTypen() {
  static const std::map<std::string, std::string> m = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"zip", "application/zip"},
  };
  return m;
}

// The extension with its dot as written ("" when there is none).
std::string anhangEndungRoh(const std::string& name) {
  // The separators are searched along with the dot so that a dot in a directory name does not
  // count: "a.b/c" gives "", "archiv.tar.gz" gives ".gz".
  const auto p = name.find_last_of("./\\");
  if (p == std::string::npos || name[p] != '.') return "";
  return name.substr(p);
}
std::string anhangEndung(const std::string& name) {
  const std::string e = anhangEndungRoh(name);
  return e.empty() ? "" : toLower(e.substr(1));
}

// Splits valid UTF-8 into code points (as byte strings); invalid bytes are dropped.
std::vector<std::string> anhangZeichen(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length follows from the lead byte. 0 marks bytes that cannot start a character:
    // continuation bytes, 0xC0 and 0xC1 (overlong forms) and everything above 0xF4.
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      // The second byte has narrower limits after four lead bytes: E0 and F0 would otherwise admit
      // overlong forms, ED the surrogates, and F4 code points above U+10FFFF.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        ok = false;
    }
    if (!ok) {
      // Only one byte is skipped, so a valid character right after a broken one survives: 0xC3
      // followed by "A" yields "A".
      ++i;
      continue;
    }
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool anhangBeginnt(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// Text as the MIME sniffing standard would call it, and not HTML.
bool anhangIstText(std::string_view k) {
  // A byte order mark decides before the byte test at the end, which would refuse UTF-16 text for
  // its zero bytes.
  if (anhangBeginnt(k, "\xEF\xBB\xBF") || anhangBeginnt(k, "\xFE\xFF") || anhangBeginnt(k, "\xFF\xFE")) return true;
  size_t i = 0;
  while (i < k.size() && (k[i] == ' ' || k[i] == '\t' || k[i] == '\n' || k[i] == '\r' || k[i] == '\f')) ++i;
  // Markup is looked for after leading white space, while the binary signatures below are compared
  // from the very first byte.
  const std::string_view r = k.substr(i);
  static const char* const html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV",
                                     "<FONT",          "<TABLE", "<A",   "<STYLE",  "<TITLE",  "<B",     "<BODY",
                                     "<BR",            "<P",     "<!--"};
  for (const char* h : html) {
    const std::string_view t = h;
    // The tag must be followed by a space or ">", so one more byte has to exist. This keeps XML
    // apart from HTML: "<Position>" begins with "<P", but the next byte is "o", and it goes on as
    // text.
    if (r.size() <= t.size()) continue;
    if (toUpper(r.substr(0, t.size())) != t) continue;
    if (r[t.size()] == ' ' || r[t.size()] == '>') return false;
  }
  if (anhangBeginnt(r, "<?xml")) return true;
  static const char* const binaer[] = {"%PDF-", "%!PS-Adobe-", "GIF87a", "GIF89a", "BM", "ID3", "OTTO", "ttcf",
                                       "wOFF",  "wOF2",        "FORM",   "RIFF",   "OggS", "MThd", "Rar!"};
  for (const char* b : binaer)
    if (anhangBeginnt(k, b)) return false;
  // Tab, line feed, form feed, carriage return and escape are allowed. Bytes from 0x80 up pass as
  // well, so a CSV in a single-byte encoding is accepted just like UTF-8.
  for (unsigned char c : k)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return false;
  return true;
}

// Formats t in local time. The buffer holds 31 characters and the result of strftime is not
// checked, so a longer format needs a larger buffer; the two in use yield 14 and 19.
std::string anhangJetzt(std::time_t t, const char* fmt) {
  std::tm lt = uhr::lokal(t);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &lt);
  return buf;
}

// anhangLesen reads these columns by index, so their order and number must change together with
// it. A query using them must name the attachments a and the users u, and may append columns only
// at the end.
constexpr const char* kAnhangSpalten =
    "a.`id`, a.`document_id`, a.`betrieb_id`, a.`file_name`, a.`file_path`, a.`mime_type`, a.`file_size`, "
    "COALESCE(a.`description`, ''), COALESCE(u.`display_name`, ''), a.`created_at`, "
    "COALESCE(a.`project_document_id`, 0)";

BelegAnhang anhangLesen(const db::Row& r) {
  BelegAnhang a;
  a.ID = r.get<int64_t>(0);
  a.DocumentID = r.get<int64_t>(1);
  a.BetriebID = r.get<int64_t>(2);
  a.FileName = r.get<std::string>(3);
  a.FilePath = r.get<std::string>(4);
  a.MimeType = r.get<std::string>(5);
  a.FileSize = r.get<int64_t>(6);
  a.Description = r.get<std::string>(7);
  a.UploadedBy = r.get<std::string>(8);
  // Nineteen characters hold the date and the time to the second; anything after them, such as
  // fractions, is cut off.
  a.CreatedAt = normalizeDateTime(r.at(9)).substr(0, 19);
  a.ProjektDokumentID = r.get<int64_t>(10);
  // Only AnhaengeFuerProjekt appends the document's number and type (columns 11 and 12); for the
  // other queries both fields keep their defaults.
  if (r.size() > 12) {
    a.DocumentNumber = r.get<std::string>(11);
    a.DocumentType = r.get<std::string>(12);
  }
  return a;
}

}  // namespace

// These are the MIME types EN 16931 admits for an embedded document. Other permitted uploads, such
// as docx, zip or txt, can be attached but are not embedded; EAnlagenAus returns them separately.
bool BelegAnhang::Einbettbar() const {
  return MimeType == "application/pdf" || MimeType == "image/png" || MimeType == "image/jpeg" ||
         MimeType == "text/csv" || MimeType == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" ||
         MimeType == "application/vnd.oasis.opendocument.spreadsheet";
}

// 1023 gives "1023 Bytes", 1024 gives "1 KB" and 1572864 gives "1,5 MB". Only the MB form has a
// decimal place, so only there is the point replaced by the German comma.
std::string BelegAnhang::GroesseText() const {
  char buf[64];
  if (FileSize < 1024) {
    std::snprintf(buf, sizeof buf, "%lld Bytes", static_cast<long long>(FileSize));
    return buf;
  }
  if (FileSize > 1048575) {
    std::snprintf(buf, sizeof buf, "%.1f MB", double(FileSize) / 1048576.0);
    std::string s = buf;
    if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    return s;
  }
  std::snprintf(buf, sizeof buf, "%.0f KB", double(FileSize) / 1024.0);
  return buf;
}

// Judges the name alone; whether the content fits is tested when the file is added.
bool AnhangDateitypErlaubt(const std::string& dateiname) { return anhangTypen().count(anhangEndung(dateiname)) > 0; }

std::string AnhangMimeTyp(const std::string& dateiname) {
  auto it = anhangTypen().find(anhangEndung(dateiname));
  return it == anhangTypen().end() ? "" : it->second;
}

// Reduces an uploaded name to its last path element, without control characters and with at most
// 180 characters; the result is never empty. "C:\Scans\Rechnung.pdf" becomes "Rechnung.pdf".
std::string anhangName(const std::string& dateiname) {
  std::string s = dateiname;
  std::replace(s.begin(), s.end(), '\\', '/');
  // the last element of the path
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // The drive is removed on its own because a name like "C:plan.pdf" has no separator at which the
  // next step could cut.
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);
  if (s != "/") {
    if (auto p = s.rfind('/'); p != std::string::npos) s = s.substr(p + 1);
  }
  std::vector<std::string> zeichen;
  for (auto& z : anhangZeichen(s)) {
    const auto c = static_cast<unsigned char>(z[0]);
    // Only single-byte characters are tested, so umlauts and other multi-byte characters stay.
    if (z.size() == 1 && (c < 0x20 || c == 0x7F || c == '"' || c == '/' || c == ':')) continue;
    zeichen.push_back(std::move(z));
  }
  std::string r;
  for (const auto& z : zeichen) r += z;
  r = trim(r);
  auto rz = anhangZeichen(r);
  // The limit counts code points, not bytes, so no character is split. The stem gives way and the
  // extension stays, because the type is determined from the shortened name: of 200 characters
  // ending in ".pdf", the first 176 and the extension remain. An extension of 180 or more is
  // simply cut.
  if (rz.size() > 180) {
    const auto ez = anhangZeichen(anhangEndungRoh(r));
    std::string kurz;
    if (ez.size() < 180) {
      for (size_t i = 0; i < 180 - ez.size(); ++i) kurz += rz[i];
      for (const auto& z : ez) kurz += z;
    } else {
      for (size_t i = 0; i < 180; ++i) kurz += rz[i];
    }
    r = kurz;
  }
  // The substitute has no extension, so AnhangHinzufuegenAusQuelle refuses such a file by its
  // type.
  if (r.empty() || r == ".") return "anhang";
  return r;
}

// Compares the start of the content with the signature expected for ext, which must be in lower
// case without a dot. Cutting at 512 bytes may split a character, which does no harm as the text
// test works on single bytes.
bool anhangInhaltPasst(const std::string& ext, std::string_view kopf) {
  kopf = kopf.substr(0, 512);
  if (ext == "pdf") return anhangBeginnt(kopf, "%PDF-");
  if (ext == "png") return anhangBeginnt(kopf, "\x89PNG\r\n\x1A\n");
  if (ext == "jpg" || ext == "jpeg") return anhangBeginnt(kopf, "\xFF\xD8\xFF");
  if (ext == "gif") return anhangBeginnt(kopf, "GIF87a") || anhangBeginnt(kopf, "GIF89a");
  // A RIFF file carries its length in bytes 4 to 7; the kind of content follows only at byte 8.
  if (ext == "webp") return kopf.size() >= 12 && anhangBeginnt(kopf, "RIFF") && kopf.substr(8, 4) == "WEBP";
  // The office formats here are ZIP containers, so the signature cannot tell a docx from an xlsx
  // or a plain ZIP.
  if (ext == "docx" || ext == "xlsx" || ext == "ods" || ext == "odt" || ext == "zip")
    return anhangBeginnt(kopf, std::string_view("PK\x03\x04", 4));
  // The old Word and Excel formats share the signature of the OLE compound file.
  if (ext == "doc" || ext == "xls") return anhangBeginnt(kopf, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  if (ext == "txt" || ext == "csv" || ext == "xml") return anhangIstText(kopf);
  return false;
}

// Source 0 means the file does not come from a project document: the duplicate check is skipped
// and the column stays NULL.
BelegAnhang BelegAnhaenge::AnhangHinzufuegen(const Document* d, const std::string& dateiname,
                                                  std::istream& quelle, const std::string& beschreibung,
                                                  int64_t userID) const {
  return AnhangHinzufuegenAusQuelle(d, dateiname, quelle, beschreibung, userID, 0);
}

// Everything that can be judged from the arguments and the content is refused first; the checks
// against stored attachments follow after belegSperren. The file is written before its row, so
// that no row names a file that was never stored.
BelegAnhang BelegAnhaenge::AnhangHinzufuegenAusQuelle(const Document* d, const std::string& dateiname,
                                                           std::istream& quelle, const std::string& beschreibung,
                                                           int64_t userID, int64_t projektDokumentID) const {
  static const std::vector<std::string> arten = {"offer", "invoice", "credit_note", "self_billing", "delivery_note"};
  if (!d || std::find(arten.begin(), arten.end(), d->DocumentType) == arten.end())
    throw Error("zu dieser Belegart sind keine Anhänge vorgesehen");
  if (UploadsDir.empty()) throw Error("kein Upload-Verzeichnis konfiguriert");
  const std::string name = anhangName(dateiname);
  const std::string ext = anhangEndung(name);
  auto typ = anhangTypen().find(ext);
  if (typ == anhangTypen().end())
    throw Error("dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, CSV, TXT, XML, Excel, Word, "
                "OpenDocument, ZIP)");
  // One byte more than permitted is requested: a file of exactly the limit passes, and a larger
  // one is recognised without reading the rest of it.
  std::string inhalt(size_t(kAnhangMaxBytes + 1), '\0');
  quelle.read(inhalt.data(), std::streamsize(inhalt.size()));
  // A file shorter than the buffer sets eof and fail on the stream, which is the normal case here;
  // only bad means a real read error.
  if (quelle.bad()) throw Error("Datei konnte nicht gelesen werden: Lesefehler");
  inhalt.resize(size_t(quelle.gcount()));
  if (inhalt.empty()) throw Error("die Datei ist leer");
  if (int64_t(inhalt.size()) > kAnhangMaxBytes) throw Error(kAnhangZuGross);
  if (!anhangInhaltPasst(ext, inhalt)) throw Error("der Inhalt der Datei passt nicht zur Dateiendung");

  auto freigeben = belegSperren(d->ID);
  // Calls the release on every way out, exceptions included. It holds a reference, so freigeben
  // must be declared before it and thus outlive it.
  struct Freigabe {
    std::function<void()>& f;
    ~Freigabe() { f(); }
  } freigabe{freigeben};

  if (projektDokumentID > 0 &&
      q1("SELECT COUNT(*) FROM `document_attachments` WHERE `document_id` = ? AND `project_document_id` = ?",
         {d->ID, projektDokumentID})
              ->get<int64_t>(0) > 0)
    throw Error("dieses Projektdokument ist bereits angehängt");
  // The sum is taken after belegSperren and the row is inserted before the release; with the check
  // outside, two simultaneous uploads could each find room and together exceed the limit.
  if (AnhangGesamtgroesse(d->ID) + int64_t(inhalt.size()) > kAnhaengeMaxBytes) throw Error(kAnhaengeZuGross);

  const std::string hash = sha256Hex(inhalt);
  unsigned char zufall[4];
  RAND_bytes(zufall, sizeof zufall);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", zufall[0], zufall[1], zufall[2], zufall[3]);
  // One instant serves the file name, the dated directory and created_at, so they agree even
  // around midnight.
  const auto jetzt = uhr::jetzt();
  const std::time_t t = std::chrono::system_clock::to_time_t(jetzt);
  // For document 42 this gives "beleg42_", fourteen digits of local time, "_", eight hex digits
  // and ".pdf". The uploader's name goes only into the row; of it, just the whitelisted extension
  // reaches the disk.
  const std::string gespeichert =
      "beleg" + std::to_string(d->ID) + "_" + anhangJetzt(t, "%Y%m%d%H%M%S") + "_" + hex + "." + ext;
  // The row stores this relative path; the resolved one serves only to remove the file again if
  // the insert fails.
  const std::string pfad = uploadpath::Dated("betriebe/anhaenge", gespeichert, jetzt);
  const std::filesystem::path datei = uploadpath::Resolve(UploadsDir, pfad);
  std::error_code ec;
  // Whole under its name or not at all (a full disk says so in its words).
  try {
    uploadpath::Anlegen(UploadsDir, pfad, inhalt, 0640);
  } catch (...) {
    rethrowWrapped("Datei konnte nicht gespeichert werden");
  }
  std::string text = trim(beschreibung);
  // A description that is too long is shortened to 255 characters, not refused.
  if (auto z = anhangZeichen(text); z.size() > 255) {
    text.clear();
    for (size_t i = 0; i < 255; ++i) text += z[i];
  }
  int64_t id = 0;
  try {
    // An empty description and ids of 0 or less are stored as NULL; kAnhangSpalten turns the NULL
    // description and project document back into "" and 0.
    id = x("INSERT INTO `document_attachments` (`document_id`, `betrieb_id`, `file_name`, `file_path`, `mime_type`, "
           "`file_size`, `sha256`, `description`, `uploaded_by`, `created_at`, `project_document_id`) VALUES (?, ?, ?, "
           "?, ?, ?, ?, ?, ?, ?, ?)",
           {d->ID, d->BetriebID, name, pfad, typ->second, int64_t(inhalt.size()), hash,
            text.empty() ? db::Value() : db::Value(text), userID > 0 ? db::Value(userID) : db::Value(),
            anhangJetzt(t, "%Y-%m-%d %H:%M:%S"),
            projektDokumentID > 0 ? db::Value(projektDokumentID) : db::Value()})
             .lastInsertId;
  } catch (const std::exception&) {
    // The row is missing, so the file must not stay behind. The error code overload keeps a failed
    // removal from replacing the database error that is passed on.
    std::filesystem::remove(datei, ec);
    rethrowWrapped("Anhang konnte nicht gespeichert werden");
  }
  // Reading the row back supplies what the insert does not know, such as the uploader's display
  // name.
  return Anhang(id);
}

std::vector<BelegAnhang> BelegAnhaenge::Anhaenge(int64_t documentID) const {
  std::vector<BelegAnhang> out;
  // The LEFT JOIN keeps attachments without a known uploader. Ordering by id gives the order of
  // adding.
  for (const auto& r : q(std::string("SELECT ") + kAnhangSpalten +
                             " FROM `document_attachments` a LEFT JOIN `users` u ON u.`id` = a.`uploaded_by` "
                             "WHERE a.`document_id` = ? ORDER BY a.`id`",
                         {documentID}))
    out.push_back(anhangLesen(r));
  return out;
}

BelegAnhang BelegAnhaenge::Anhang(int64_t id) const {
  auto r = q1(std::string("SELECT ") + kAnhangSpalten +
                  " FROM `document_attachments` a LEFT JOIN `users` u ON u.`id` = a.`uploaded_by` WHERE a.`id` = ?",
              {id});
  if (!r) throw db::NoRows();
  return anhangLesen(*r);
}

std::vector<BelegAnhang> BelegAnhaenge::AnhaengeFuerProjekt(int64_t projectID) const {
  std::vector<BelegAnhang> out;
  for (const auto& r : q(std::string("SELECT ") + kAnhangSpalten +
                             ", d.`document_number`, d.`document_type` FROM `document_attachments` a JOIN `documents` "
                             "d ON d.`id` = a.`document_id` LEFT JOIN `users` u ON u.`id` = a.`uploaded_by` "
                             "WHERE d.`project_id` = ? ORDER BY a.`id` DESC",
                         {projectID}))
    out.push_back(anhangLesen(r));
  return out;
}

// Adds up the sizes recorded in the rows without looking at the disk; a document without
// attachments gives 0.
int64_t BelegAnhaenge::AnhangGesamtgroesse(int64_t documentID) const {
  return q1("SELECT COALESCE(SUM(`file_size`), 0) FROM `document_attachments` WHERE `document_id` = ?", {documentID})
      ->get<int64_t>(0);
}

void BelegAnhaenge::AnhangLoeschen(int64_t id) const {
  BelegAnhang a;
  try {
    a = Anhang(id);
  } catch (const std::exception&) {
    throw NotFound("Anhang nicht gefunden");
  }
  // The path was read beforehand because it is gone with the row. The row goes first: if its
  // deletion fails, row and file both remain, and if removing the file fails, no row points to it
  // any more.
  x("DELETE FROM `document_attachments` WHERE `id` = ?", {id});
  anhangDateienEntfernen(UploadsDir, {a.FilePath});
}

std::string BelegAnhaenge::AnhangPfad(const BelegAnhang& a) const {
  return uploadpath::Resolve(UploadsDir, a.FilePath).string();
}

std::string BelegAnhaenge::AnhangDaten(const BelegAnhang& a) const {
  if (UploadsDir.empty()) throw Error("kein Upload-Verzeichnis konfiguriert");
  std::ifstream in(uploadpath::Resolve(UploadsDir, a.FilePath), std::ios::binary);
  if (!in) throw Error("Anhang " + a.FileName + " konnte nicht geöffnet werden");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the embeddable attachments with their data first and the others second, each in the
// order given. A single unreadable file ends the whole call, so no e-invoice is built with an
// attachment silently left out.
std::pair<std::vector<EAnlage>, std::vector<BelegAnhang>> BelegAnhaenge::EAnlagenAus(
    const std::vector<BelegAnhang>& anhaenge) const {
  std::pair<std::vector<EAnlage>, std::vector<BelegAnhang>> out;
  std::set<std::string> vergeben;  // lower-cased names already chosen
  for (const auto& a : anhaenge) {
    if (!a.Einbettbar()) {
      out.second.push_back(a);
      continue;
    }
    std::string daten;
    try {
      daten = AnhangDaten(a);
    } catch (const std::exception& e) {
      throw Error("Anhang " + a.FileName + " konnte nicht gelesen werden: " + e.what(), std::current_exception());
    }
    // The same name twice (in any case) would make the receiver drop one.
    std::string name = a.FileName;
    if (vergeben.count(toLower(name))) {
      const std::string ext = anhangEndungRoh(a.FileName);
      const std::string stamm = a.FileName.substr(0, a.FileName.size() - ext.size());
      // Names are compared without regard to case, and counting starts at 2: "Plan.pdf",
      // "plan.PDF", "Plan.pdf" become "Plan.pdf", "plan (2).PDF", "Plan (3).pdf".
      for (int n = 2; vergeben.count(toLower(name)); ++n) name = stamm + " (" + std::to_string(n) + ")" + ext;
    }
    // The name finally chosen is recorded, so a later file really called "plan (2).pdf" is renamed
    // too.
    vergeben.insert(toLower(name));
    EAnlage e;
    // Counts only the embedded files, so the ids run without gaps even when others were set aside.
    e.ID = "Anlage " + std::to_string(out.first.size() + 1);
    e.Beschreibung = a.Description.empty() ? name : a.Description;
    e.DateiName = name;
    e.MimeType = a.MimeType;
    e.Daten = std::move(daten);
    out.first.push_back(std::move(e));
  }
  return out;
}

// Works through all paths without reporting failures: blank entries, missing files and failed
// removals are passed over, as one of them should not keep the remaining files from being removed.
void anhangDateienEntfernen(const std::string& uploadsDir, const std::vector<std::string>& pfade) {
  if (uploadsDir.empty()) return;
  for (const auto& p : pfade) {
    if (trim(p).empty()) continue;
    const auto datei = uploadpath::Resolve(uploadsDir, p);
    std::error_code ec;
    // Resolve gives the directory itself for unusable text; never remove that
    if (std::filesystem::is_regular_file(datei, ec)) std::filesystem::remove(datei, ec);
  }
}

// Reads through the caller's transaction, so it must run before the rows are deleted there. The
// paths have the form anhangDateienEntfernen expects; NULL ones are left out.
std::vector<std::string> anhangPfadeTx(db::Tx& tx, int64_t documentID) {
  // A failed read ends the transaction: files removed after it would
  // otherwise be those of a list that came back empty.
  std::vector<std::string> out;
  for (const auto& r : tx.query("SELECT `file_path` FROM `document_attachments` WHERE `document_id` = ?", {documentID}))
    if (!r.at(0).isNull()) out.push_back(r.get<std::string>(0));
  return out;
}

}  // namespace kh::betriebe
