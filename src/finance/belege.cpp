/*
 * Keeps receipt files in the uploads folder and their rows in `receipts`, with numbers drawn from
 * a counter per year. An upload is written to a temporary file while it is hashed, its type is
 * read from its first bytes, and it moves to its final name inside the transaction that draws the
 * number and inserts the row. Linking a stored file and filling in missing numbers draw from the
 * same counter, whose lock also puts concurrent links in order. Deleting works the other way
 * round: the row goes first, and the file follows after the commit if no path column names it any
 * more. The paged list shows receipts under the parent of a partial booking.
 */
#include "finance/belege.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

namespace kh::finance {

namespace fs = std::filesystem;

namespace {

// belegScan reads these columns by position, so the order here and the indexes there change
// together.
const char* const kReceiptColumns =
    "`id`, `booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, `file_size`, `file_hash`, "
    "`description`, `uploaded_by`, `created_at`, `paper_receipt_number`";

Receipt belegScan(const db::Row& r) {
  Receipt x;
  x.ID = r.get<int64_t>(0);
  x.BookingID = r.opt<int64_t>(1);
  x.ReceiptNumber = r.opt<std::string>(2);
  x.FileName = r.get<std::string>(3);
  x.FilePath = r.get<std::string>(4);
  x.FileType = r.get<std::string>(5);
  x.FileSize = r.get<int64_t>(6);
  x.FileHash = r.opt<std::string>(7);
  x.Description = r.opt<std::string>(8);
  x.UploadedBy = r.opt<int64_t>(9);
  x.CreatedAt = normalizeDate(r.at(10));
  x.PaperReceiptNumber = r.opt<std::string>(11);
  return x;
}

// Lower-case extension after the last "." of the base name; "" for none.
std::string belegEndung(const std::string& name) {
  // Both separators count, so a dot in a folder name is not taken for an extension: "a.b/scan"
  // gives "", "scan." gives "" and ".profile" gives "profile".
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  return toLower(base.substr(dot + 1));
}

// Only `s` is folded to lower case, so the prefix must be passed in lower case.
bool belegLowerStarts(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

// Expects lower-case text, since capitals are replaced as well. "büro 7" becomes "b-ro-7": the two
// bytes of the umlaut give one dash.
std::string unsafeReceiptCharsReplace(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its character counts once
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out += ok ? char(c) : '-';
  }
  return out;
}

// Builds the name a receipt is stored under from its number and the uploaded name.
// "BELEG-2026-000007" with "C:\Scans\Rechnung März.PDF" gives
// "BELEG-2026-000007_rechnung-m-rz.pdf"; without an extension the name ends in ".bin".
std::string buildStoredReceiptFileName(const std::string& receiptNumber, const std::string& uploadedName) {
  std::string ext = belegEndung(uploadedName);
  size_t slash = uploadedName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? uploadedName : uploadedName.substr(slash + 1);
  // Takes off the extension with its dot. A name ending in a bare dot has no extension and loses
  // the dot in the trimming below.
  if (!ext.empty()) base.resize(base.size() - ext.size() - 1);
  std::string stem = unsafeReceiptCharsReplace(toLower(base));
  size_t b = stem.find_first_not_of("-_.");
  stem = b == std::string::npos ? "" : stem.substr(b, stem.find_last_not_of("-_.") - b + 1);
  if (stem.empty()) stem = "beleg";
  // The stem is plain ASCII after the replacement, so the cut cannot split a character.
  if (stem.size() > 60) stem.resize(60);
  return receiptNumber + "_" + stem + "." + (ext.empty() ? "bin" : ext);
}

// Tells the type from the first bytes; none means refused, not unknown. Signatures are tried
// first, so compressed image data that happens to spell a tag is not refused. Unrecognised content
// ends as "application/octet-stream" or "text/plain", and empty content as the latter.
std::optional<std::string> BelegInhaltstyp(std::string_view head) {
  auto starts = [&](std::string_view sig, size_t at = 0) { return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig; };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  // The length is given because the signatures hold a zero byte: taken as plain literals they
  // would end there, and "MM" alone would pass as an image.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
  if (starts("ftypheic", 4) || starts("ftypheix", 4) || starts("ftypmif1", 4)) return "image/heic";
  if (starts("PK\x03\x04")) return "application/zip";
  // Two letters are too weak a signature, as a text may begin with them. The 14 bytes of the file
  // header and its four reserved zero bytes are therefore required too.
  if (starts("BM") && head.size() >= 14 && head.substr(6, 4) == std::string_view("\0\0\0\0", 4)) return "image/bmp";
  // Everything else may be text a browser would read as a page: refused
  // when it carries markup that runs or renders, wherever it stands.
  std::string low = toLower(head);
  // Entries must be in lower case, because they are searched for in the lower-cased copy.
  static const char* const gefaehrlich[] = {"<script", "<svg", "<html", "<!doctype html", "<iframe", "<object",
                                            "<embed", "<body", "<head", "<?xml-stylesheet", "javascript:",
                                            "http://www.w3.org/1999/xhtml", "http://www.w3.org/2000/svg"};
  for (const char* g : gefaehrlich)
    if (low.find(g) != std::string::npos) return std::nullopt;
  std::string_view rest = low;
  // A byte order mark and leading blanks are skipped, so that a tag behind them still counts as
  // the start of the text.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n' || rest[0] == '\f'))
    rest.remove_prefix(1);
  // The tags by which browsers take text for HTML.
  static const char* const html[] = {"<a", "<b", "<br", "<div", "<font", "<h1", "<p", "<style", "<table", "<title"};
  for (const char* t : html) {
    size_t n = std::strlen(t);
    // The tag has to end here, with a blank, a ">" or the end of the text. "<b>" is refused, while
    // an XML file starting with "<beleg>" goes on to the checks below.
    if (belegLowerStarts(rest, t) && (rest.size() == n || rest[n] == ' ' || rest[n] == '>')) return std::nullopt;
  }
  if (belegLowerStarts(rest, "<!--")) return std::nullopt;
  // Finds a PDF whose header stands behind some other bytes, within the first 1024.
  if (low.find("%pdf-") != std::string::npos && low.find("%pdf-") < 1024) return "application/pdf";
  bool binary = false;
  for (unsigned char c : head)
    if (c < 0x09 || (c > 0x0D && c < 0x20 && c != 0x1B)) {
      binary = true;
      break;
    }
  if (binary) return "application/octet-stream";
  if (rest.starts_with("<?xml")) return "application/xml";
  return "text/plain";
}

// --- receipt numbers ---------------------------------------------------------------

namespace {

// At most 18 digits, so that the std::stoll in belegNaechste cannot overflow: the largest int64_t
// has 19.
bool belegNurZiffern(std::string_view s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing row and a stored NULL both read as none.
std::optional<std::string> belegSetting(db::Session& s, const std::string& key) {
  auto r = s.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
  if (!r || r->at(0).isNull()) return std::nullopt;
  return r->get<std::string>(0);
}

// The highest running number stored in `column` under the prefix, looking
// only at the stored numbers that sort above the counter's own predecessor
// (all others are below the counter anyway), then the candidate is moved
// past any number of that exact text (a number once padded differently).
template <class Q>
int64_t belegNaechste(Q& q, const char* column, const std::string& prefix, int64_t next, int width) {
  // With next 7 and width 6 the search starts above "BELEG-2026-000006". A stored
  // "BELEG-2026-000012" then makes 12 the highest, and 13 is the candidate.
  std::string lower = prefix + settings::padLeft(std::to_string(next - 1), width);
  std::string sql = std::string("SELECT `") + column + "` FROM `receipts` WHERE `" + column + "` > ? AND `" + column +
                    "` < ?";
  int64_t highest = 0;
  // In byte order ":" directly follows "9", so the upper bound closes the range behind the numbers
  // that continue the prefix with a digit.
  for (const auto& r : q.query(sql, {lower, prefix + ":"})) {
    if (r.at(0).isNull()) continue;
    std::string n = r.template get<std::string>(0);
    // The database compares by the column's collation, which may treat different spellings as
    // equal, so the prefix is compared once more byte by byte.
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest(n.data() + prefix.size(), n.size() - prefix.size());
    if (belegNurZiffern(rest)) highest = std::max<int64_t>(highest, std::stoll(std::string(rest)));
  }
  // The counter is only ever raised here; a lower stored number does not pull it back.
  if (next <= highest) next = highest + 1;
  std::string exists = std::string("SELECT 1 FROM `receipts` WHERE `") + column + "` = ?";
  while (q.queryOpt(exists, {prefix + settings::padLeft(std::to_string(next), width)})) ++next;
  return next;
}

// A counter that is missing, unreadable, zero or negative starts at 1.
int64_t belegZaehlerwert(const std::optional<std::string>& v) {
  if (!v) return 1;
  auto n = settings::parseInt(trim(*v));
  return n && *n > 0 ? *n : 1;
}

// Draws inside the caller's transaction under the counter lock of the year.
std::string belegNummerTx(db::Tx& tx) {
  std::string year = ledgerdetail::localNow("%Y");
  std::string prefix = "BELEG-" + year + "-";
  int digits = 6;
  // Six digits unless the setting holds a number, which is held to 4..18: "2" gives 4. The upper
  // limit matches what belegNurZiffern still accepts when the stored numbers are read back.
  if (auto d = belegSetting(tx, "receipt_number_digits"))
    if (auto v = settings::parseInt(trim(*d))) digits = int(std::clamp<int64_t>(*v, 4, 18));
  std::string key = "receipt_number_next_" + year;
  // The lock comes before the search through the stored numbers. Taken later, two draws could find
  // the same highest number and hand it out twice.
  int64_t next = belegZaehlerwert(settings::ZaehlerSperren(tx, key));
  next = belegNaechste(tx, "receipt_number", prefix, next, digits);
  // Written in the caller's transaction, so a rollback gives the number back together with
  // whatever it was drawn for.
  settings::SetWithCategoryTx(tx, key, std::to_string(next + 1), "finance");
  return prefix + settings::padLeft(std::to_string(next), digits);
}

// The same draw for the paths a user triggers: the message says what failed, and the original
// exception is passed along with it.
std::string belegNummerMitText(db::Tx& tx) {
  try {
    return belegNummerTx(tx);
  } catch (const std::exception& e) {
    throw Error(std::string("Belegnummer konnte nicht vergeben werden: ") + e.what(), std::current_exception());
  }
}

// Whether any stored path column of any table still names the file.
// Receipts share files with the records they came from (a sales document's
// PDF, an incoming invoice), and other tables may name it too.
bool belegPfadBenannt(db::Tx& tx, const std::string& path) {
  // Lists every table column whose name ends in "path", so a table added later is covered as long
  // as its column follows that naming.
  db::Rows cols = tx.dialect() == db::kSQLite
                      ? tx.query("SELECT m.`name`, p.`name` FROM `sqlite_master` m, pragma_table_info(m.`name`) p WHERE "
                                 "m.`type` = 'table' AND p.`name` LIKE '%path'")
                      : tx.query("SELECT `TABLE_NAME`, `COLUMN_NAME` FROM `information_schema`.`COLUMNS` WHERE "
                                 "`TABLE_SCHEMA` = DATABASE() AND `COLUMN_NAME` LIKE '%path'");
  // A path with the leading "uploads/" is also looked up without it: "uploads/receipts/a.pdf"
  // matches a stored "receipts/a.pdf" too.
  std::string ohne = path.starts_with("uploads/") ? path.substr(8) : path;
  auto sauber = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  for (const auto& c : cols) {
    std::string t = c.get<std::string>(0), col = c.get<std::string>(1);
    // Names of tables and columns cannot be bound as parameters and become part of the statement's
    // text, so only those made of ASCII letters, digits and underscores are used.
    if (!sauber(t) || !sauber(col)) continue;
    if (tx.queryOpt("SELECT 1 FROM `" + t + "` WHERE `" + col + "` IN (?, ?) LIMIT 1", {path, ohne})) return true;
  }
  return false;
}

// Sixteen hex digits from one 64-bit draw, for the name of a temporary file. The generator is kept
// per thread and needs no lock; should a name be taken after all, O_EXCL in Upload notices.
std::string belegZufall() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  uint64_t v = gen();
  for (int i = 0; i < 16; ++i, v >>= 4) s += hex[v & 15];
  return s;
}

// Owns a file on disk and removes it at the end of the scope unless `aktiv` was cleared. The
// removal takes an error code, so the destructor does not throw while another exception is under
// way.
struct BelegDatei {
  fs::path pfad;
  bool aktiv = true;
  ~BelegDatei() {
    std::error_code ec;
    if (aktiv) fs::remove(pfad, ec);
  }
};

}  // namespace

std::string ReceiptRepository::generateReceiptNumberTx(db::Tx& tx) { return belegNummerTx(tx); }

// Commits the draw by itself, so the number is used up even if the caller stores nothing under it.
std::string ReceiptRepository::generateReceiptNumber() const {
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    std::string n = belegNummerTx(tx);
    tx.commit();
    return n;
  });
}

// Returns the id of the new receipt. The extension is checked before anything is written, the
// content once it is on disk. Size, hash and type in the row describe the bytes received, and when
// an exception leaves the method, the destructor of BelegDatei clears the temporary file away.
int64_t ReceiptRepository::Upload(int64_t bookingID, const std::string& fileName, const std::string& contentType,
                                  int64_t size, std::istream& content, const std::string& description,
                                  int64_t userID) const {
  (void)contentType;  // the browser's word; the stored type comes from the content
  (void)size;         // the bytes actually written count
  // Lower case and without the dot, the form belegEndung returns.
  static const std::array<const char*, 10> blocked = {"js", "sh", "bat", "cmd", "exe", "htm", "php", "svg", "html", "phtml"};
  std::string ext = belegEndung(fileName);
  if (std::find(blocked.begin(), blocked.end(), ext) != blocked.end())
    throw Error("dieser Dateityp (." + ext + ") darf aus Sicherheitsgründen nicht hochgeladen werden");

  // The content goes to a temporary file in the target folder first: its
  // type is known only once its first bytes are read, and the number is
  // drawn only for a file that will be kept.
  auto now = uhr::jetzt();
  // The final path is dated with the same `now`, so both lie in one folder even if the upload runs
  // past midnight; the check before the rename depends on it.
  std::string tmpRel = uploadpath::Dated("receipts", ".upload-" + belegZufall() + ".tmp", now);
  BelegDatei tmp{uploadpath::Resolve(UploadsDir, tmpRel)};
  std::error_code ec;
  fs::create_directories(tmp.pfad.parent_path(), ec);
  if (ec) throw Error("Verzeichnis konnte nicht angelegt werden: " + ec.message());
  // O_EXCL makes the call fail if the name already exists, instead of writing into a file of
  // another upload.
  int fd = ::open(tmp.pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    // What lies under the name was not created here, so the destructor must not remove it.
    tmp.aktiv = false;
    throw Error(std::string("Datei konnte nicht gespeichert werden: ") + std::strerror(errno));
  }
  ::fchmod(fd, 0640);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::string head;
  constexpr size_t kHead = 65536;
  int64_t written = 0;
  std::vector<char> buf(1 << 16);
  std::string writeErr;
  while (content) {
    content.read(buf.data(), std::streamsize(buf.size()));
    // The last read usually falls short and sets the fail flag, but gcount still tells what
    // arrived. 100000 bytes come as 65536 and then 34464; testing the stream first would lose the
    // second part.
    std::streamsize n = content.gcount();
    if (n <= 0) break;
    // Collects at most 64 KiB for telling the type, over several reads if they come in small
    // pieces. Hash and size cover the whole content.
    if (head.size() < kHead) head.append(buf.data(), std::min<size_t>(size_t(n), kHead - head.size()));
    EVP_DigestUpdate(md.get(), buf.data(), size_t(n));
    // A write may take fewer bytes than it was given, so it continues at the offset reached; one
    // interrupted by a signal is simply repeated.
    for (std::streamsize off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        writeErr = std::strerror(errno);
        break;
      }
      off += w;
    }
    if (!writeErr.empty()) break;
    written += n;
  }
  // A failed read ends the loop just like the end of the content. Only bad() tells them apart, and
  // without it a truncated file would be stored as complete.
  if (writeErr.empty() && content.bad()) writeErr = "Lesefehler im hochgeladenen Inhalt";
  // The bytes are forced to disk before a row is committed that names them; write errors reported
  // late surface here as well.
  if (writeErr.empty() && ::fsync(fd) != 0) writeErr = std::strerror(errno);
  ::close(fd);
  // Thrown only after the descriptor is closed, as nothing else would close it.
  if (!writeErr.empty()) throw Error("Datei konnte nicht geschrieben werden: " + writeErr);
  auto typ = BelegInhaltstyp(head);
  if (!typ)
    throw Error("dieser Dateiinhalt (HTML, Skript oder SVG) darf aus Sicherheitsgründen nicht hochgeladen werden");
  unsigned char dig[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), dig, &len);
  std::string hash;
  static const char* hex = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    hash += hex[dig[i] >> 4];
    hash += hex[dig[i] & 15];
  }

  // Needs only the temporary file and the values worked out above, so the block can run again from
  // its start without reading the upload a second time.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    std::string number = belegNummerMitText(tx);
    std::string name = buildStoredReceiptFileName(number, fileName);
    std::string rel = uploadpath::Dated("receipts", name, now);
    fs::path ziel = uploadpath::Resolve(UploadsDir, rel);
    int64_t id = 0;
    try {
      // The row goes in before the file moves, so a failed insert leaves nothing but the temporary
      // file. `file_name` gets the name built here, not the uploaded one.
      id = tx.exec("INSERT INTO `receipts` (`booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, "
                   "`file_size`, `file_hash`, `description`, `uploaded_by`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {ledgerdetail::idOrNull(bookingID), number, name, rel, *typ, written, hash,
                    ledgerdetail::textOrNull(ledgerdetail::cutChars(description, 500)), ledgerdetail::idOrNull(userID)})
               .lastInsertId;
    } catch (const std::exception& e) {
      throw Error(std::string("Beleg konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
    }
    // A path that Resolve would not give back unchanged (a link leading
    // out) is never written to.
    if (ziel.parent_path() != tmp.pfad.parent_path()) throw Error("Datei konnte nicht gespeichert werden: ungültiger Pfad");
    // Moved before the commit: if the move fails, row and number are rolled back. In the other
    // order a committed row could be left without its file.
    fs::rename(tmp.pfad, ziel, ec);
    if (ec) throw Error("Datei konnte nicht gespeichert werden: " + ec.message());
    try {
      tx.commit();
    } catch (...) {
      // Puts the file back under its temporary name, where another run of the block finds it and,
      // failing that, the destructor removes it.
      fs::rename(ziel, tmp.pfad, ec);
      throw;
    }
    // From here on the file belongs to the committed row.
    tmp.aktiv = false;
    return id;
  });
}

// Links a file already in the uploads folder to a booking, without copying it. The type is the
// caller's word here, and no hash is written. The same file on the same booking returns the row
// that exists.
int64_t ReceiptRepository::AttachExistingFile(int64_t bookingID, const std::string& storedPath,
                                              const std::string& contentType, const std::string& description,
                                              int64_t userID) const {
  if (bookingID <= 0 || trim(storedPath).empty()) throw Error("ungültige Buchungs-/Dateireferenz");
  return db::mitWiederholung([&] {
    // Lookup and insert under the receipt counter's lock, so that two links
    // of one file to one booking at once give one row. The lock comes
    // first: on MariaDB the lookup then reads what the previous holder
    // committed. Returning an existing row rolls the drawing back.
    auto tx = DB.begin();
    std::string number = belegNummerMitText(tx);
    // MAX yields a row even when nothing matches, holding NULL, so the value has to be tested as
    // well as the row.
    if (auto r = tx.queryOpt("SELECT MAX(`id`) FROM `receipts` WHERE `booking_id` = ? AND `file_path` = ?",
                             {bookingID, storedPath});
        r && !r->at(0).isNull())
      return r->get<int64_t>(0);
    fs::path p = uploadpath::Resolve(UploadsDir, storedPath);
    std::error_code ec;
    auto st = fs::status(p, ec);
    // A folder can be looked up without an error, so the kind of the entry is tested too.
    if (ec || !fs::is_regular_file(st))
      throw NotFound("Belegdatei nicht gefunden: " + (ec ? ec.message() : std::string("keine Datei")));
    int64_t size = int64_t(fs::file_size(p, ec));
    int64_t id = 0;
    try {
      id = tx.exec("INSERT INTO `receipts` (`booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, "
                   "`file_size`, `description`, `uploaded_by`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {bookingID, number, p.filename().string(), storedPath,
                    contentType.empty() ? std::string("application/octet-stream") : contentType, size,
                    ledgerdetail::textOrNull(ledgerdetail::cutChars(description, 500)), ledgerdetail::idOrNull(userID)})
               .lastInsertId;
    } catch (const std::exception& e) {
      throw Error(std::string("Beleg konnte nicht verknüpft werden: ") + e.what(), std::current_exception());
    }
    tx.commit();
    return id;
  });
}

std::vector<Receipt> ReceiptRepository::ForBooking(int64_t bookingID) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string("SELECT ") + kReceiptColumns + " FROM `receipts` WHERE `booking_id` = ? ORDER BY `id` DESC",
                    {bookingID});
  } catch (const std::exception& e) {
    throw Error(std::string("Belege konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<Receipt> out;
  for (const auto& r : rows) out.push_back(belegScan(r));
  return out;
}

Receipt ReceiptRepository::Get(int64_t id) const {
  return belegScan(DB.queryRow(std::string("SELECT ") + kReceiptColumns + " FROM `receipts` WHERE `id` = ?", {id}));
}

// Returns the booking the receipt belonged to, 0 when it had none.
int64_t ReceiptRepository::Delete(int64_t id) const {
  struct Ergebnis {
    int64_t booking = 0;
    std::string pfad;
    // Starts as true, the value that keeps the file.
    bool benannt = true;
  };
  Ergebnis e = db::mitWiederholung([&] {
    Ergebnis x;
    auto tx = DB.begin();
    auto r = tx.queryOpt("SELECT `booking_id`, `file_path` FROM `receipts` WHERE `id` = ?", {id});
    if (!r) throw NotFound("Beleg nicht gefunden");
    x.booking = r->opt<int64_t>(0).value_or(0);
    x.pfad = r->get<std::string>(1);
    if (x.booking > 0) {
      // A receipt of a booking in a closed year is part of the closed books.
      if (auto b = tx.queryOpt("SELECT `booking_date` FROM `bookings` WHERE `id` = ?", {x.booking})) {
        std::pair<int64_t, bool> y{0, false};
        try {
          y = fiscalYearForTx(tx, normalizeDate(b->at(0)));
        } catch (const db::NoRows&) {
          // no fiscal year holds the date: there is no closed year to protect
        }
        // `second` tells whether the year is closed. The exception leaves before the DELETE, so
        // row and file stay as they are.
        if (y.second)
          throw Error("der Beleg gehört zu einer Buchung in einem abgeschlossenen Geschäftsjahr und kann nicht gelöscht "
                      "werden (GoBD-Festschreibung)");
      }
    }
    try {
      tx.exec("DELETE FROM `receipts` WHERE `id` = ?", {id});
    } catch (const std::exception& ex) {
      throw Error(std::string("Beleg konnte nicht gelöscht werden: ") + ex.what(), std::current_exception());
    }
    // Asked after the DELETE in the same transaction, so the receipt's own row no longer counts as
    // naming the file. An empty path counts as named, and no file is touched.
    x.benannt = x.pfad.empty() || belegPfadBenannt(tx, x.pfad);
    tx.commit();
    return x;
  });
  // A removed file cannot be rolled back, so it goes only once the commit has succeeded. A failed
  // removal is not reported, as the row is already gone.
  if (!e.benannt) {
    std::error_code ec;
    fs::path p = uploadpath::Resolve(UploadsDir, e.pfad);
    // symlink_status looks at the entry itself, so a link or a folder under this path is left
    // alone.
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
  }
  return e.booking;
}

// Numbers the receipts of bookings in order of id. They get numbers of the current year, whatever
// the date of the booking. Every receipt has its own transaction, so after an interruption a new
// run picks up the remaining ones.
void ReceiptRepository::BackfillReceiptNumbers() const {
  std::vector<int64_t> ids;
  for (const auto& r : DB.query("SELECT `id` FROM `receipts` WHERE `booking_id` IS NOT NULL AND (`receipt_number` IS NULL "
                                "OR `receipt_number` = '') ORDER BY `id`")) {
    ids.push_back(r.get<int64_t>(0));
  }
  for (int64_t id : ids) {
    db::mitWiederholung([&] {
      auto tx = DB.begin();
      std::string n = belegNummerTx(tx);
      // The condition is repeated because the list was read before the lock: a receipt numbered in
      // the meantime keeps its number.
      tx.exec("UPDATE `receipts` SET `receipt_number` = ? WHERE `id` = ? AND (`receipt_number` IS NULL OR "
              "`receipt_number` = '')",
              {n, id});
      tx.commit();
    });
  }
}

// Returns one page of 50 and the total over all pages. Count and page share the same joins and
// conditions, so the two fit together. Accounts, cost centre, number and text come from the parent
// booking where there is one, otherwise from the booking itself.
BookingReceiptPage ReceiptRepository::ListBookingReceipts(const BookingReceiptFilter& f) const {
  std::string from =
      " FROM `receipts` r JOIN `bookings` b ON b.`id` = r.`booking_id` "
      "LEFT JOIN `bookings` parent ON parent.`id` = b.`parent_booking_id` "
      "LEFT JOIN `chart_of_accounts` da ON da.`id` = COALESCE(parent.`debit_account_id`, b.`debit_account_id`) "
      "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = COALESCE(parent.`credit_account_id`, b.`credit_account_id`) "
      "LEFT JOIN `cost_centers` cc ON cc.`id` = COALESCE(parent.`cost_center_id`, b.`cost_center_id`) "
      "LEFT JOIN `users` u ON u.`id` = r.`uploaded_by`";
  // Conditions are appended together with their parameters, because the placeholders are filled by
  // position.
  std::string w = " WHERE r.`booking_id` IS NOT NULL";
  db::Params p;
  if (!f.DateFrom.empty()) {
    w += " AND b.`booking_date` >= ?";
    p.push_back(f.DateFrom);
  }
  if (!f.DateTo.empty()) {
    w += " AND b.`booking_date` <= ?";
    p.push_back(f.DateTo);
  }
  std::string q = trim(f.Search);
  if (!q.empty()) {
    w += " AND (r.`receipt_number` LIKE ? OR r.`paper_receipt_number` LIKE ? OR r.`file_name` LIKE ? OR "
         "b.`booking_number` LIKE ? OR b.`description` LIKE ? OR b.`reference` LIKE ?)";
    for (int i = 0; i < 6; ++i) p.push_back("%" + q + "%");
  }
  // Matches the accounts of the booking and of its parent, so a part is also found by its own
  // account, although the row then shows the parent's.
  if (f.AccountID > 0) {
    w += " AND (b.`debit_account_id` = ? OR b.`credit_account_id` = ? OR parent.`debit_account_id` = ? OR "
         "parent.`credit_account_id` = ?)";
    for (int i = 0; i < 4; ++i) p.push_back(f.AccountID);
  }
  if (f.CostCenterID > 0) {
    w += " AND COALESCE(parent.`cost_center_id`, b.`cost_center_id`) = ?";
    p.push_back(f.CostCenterID);
  }
  // Bookings without a business stay visible to a restricted reader. With no business allowed they
  // are all that is left, and the IN is dropped because its list would be empty.
  if (f.Restricted) {
    w += " AND (b.`betrieb_id` IS NULL";
    if (!f.AllowedBetriebe.empty()) {
      w += " OR b.`betrieb_id` IN (" + db::inListe(f.AllowedBetriebe, p) + ")";
    }
    w += ")";
  }
  BookingReceiptPage page;
  try {
    page.Total = DB.queryRow("SELECT COUNT(*)" + from + w, p).get<int64_t>(0);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungsbelege zählen fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // A page below 1 reads as the first; page 3 skips (3 - 1) * 50 = 100 rows. Limit and offset go
  // into a copy, as the count takes the filter's parameters alone.
  int64_t pg = f.Page < 1 ? 1 : f.Page;
  db::Params lp = p;
  lp.push_back(int64_t(50));
  lp.push_back((pg - 1) * 50);
  db::Rows rows;
  try {
    // The id as last sort key keeps the order fixed among receipts of equal date and time, so none
    // appears on two pages. The total is the first value stored among the parent's gross amount,
    // the booking's own gross amount, the parent's amount and the booking's own.
    rows = DB.query(
        "SELECT r.`id`, r.`receipt_number`, r.`paper_receipt_number`, r.`file_name`, r.`file_path`, b.`id`, "
        "b.`booking_number`, b.`booking_date`, b.`description`, b.`reference`, COALESCE(parent.`booking_number`, "
        "b.`booking_number`), COALESCE(parent.`description`, b.`description`), COALESCE(parent.`gross_amount`, "
        "b.`gross_amount`, parent.`amount`, b.`amount`), da.`account_number`, da.`name`, ca.`account_number`, ca.`name`, "
        "cc.`name`, r.`created_at`" +
            from + w + " ORDER BY b.`booking_date` DESC, r.`created_at` DESC, r.`id` DESC LIMIT ? OFFSET ?",
        lp);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungsbelege laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  for (const auto& r : rows) {
    BookingReceiptRow x;
    x.ID = r.get<int64_t>(0);
    x.ReceiptNumber = r.opt<std::string>(1);
    x.PaperReceiptNumber = r.opt<std::string>(2);
    x.FileName = r.get<std::string>(3);
    x.FilePath = r.get<std::string>(4);
    x.BookingID = r.get<int64_t>(5);
    x.BookingNumber = r.get<std::string>(6);
    x.BookingDate = normalizeDate(r.at(7));
    x.BookingDescription = r.get<std::string>(8);
    x.Reference = r.opt<std::string>(9);
    x.RootBookingNumber = r.get<std::string>(10);
    x.RootDescription = r.get<std::string>(11);
    x.BookingTotalAmount = r.opt<double>(12).value_or(0);
    x.DebitNumber = r.opt<std::string>(13);
    x.DebitName = r.opt<std::string>(14);
    x.CreditNumber = r.opt<std::string>(15);
    x.CreditName = r.opt<std::string>(16);
    x.CostCenterName = r.opt<std::string>(17);
    if (!r.at(18).isNull()) {
      // Cut to the second, with a blank between date and time: "2026-01-15T10:20:30.123" becomes
      // "2026-01-15 10:20:30".
      std::string c = r.at(18).asString().substr(0, 19);
      if (c.size() > 10 && c[10] == 'T') c[10] = ' ';
      x.CreatedAt = c;
    }
    page.Rows.push_back(std::move(x));
  }
  return page;
}

}  // namespace kh::finance
