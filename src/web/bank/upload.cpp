/*
 * Takes bank statement files from the upload form, recognises their format by content, reads them
 * and stores the lines as one import run. An upload of nothing but camt files is stored while
 * reader threads still parse it; other uploads, and camt uploads that need a different answer, are
 * read completely first and then stored. When the IBAN in the file differs from the chosen
 * account's, the raw upload is parked on disk under a random token, and a second request confirms
 * or cancels it. A confirmed park runs through the same recognition, reading and storing as a
 * fresh upload.
 */
#include "web/bank/upload.h"

#include <boost/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "audit/audit.h"
#include "auth/crypto.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/leser.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/bank/freigabe.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace fs = std::filesystem;

// An empty value returns the URL unchanged, so callers need not test for it. A URL that already
// has a "?" gets "&": "/a" becomes "/a?k=v", "/a?x=1" becomes "/a?x=1&k=v".
std::string appendQuery(std::string_view url, std::string_view key, std::string_view value) {
  std::string out(url);
  if (value.empty()) return out;
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += httpd::queryEscape(key) + "=" + httpd::queryEscape(value);
  return out;
}

std::string safeBankImportReturnTo(std::string_view ziel) { return httpd::lokalesZiel(ziel, "/finance/bank-import"); }

// --- format recognition -----------------------------------------------------

namespace {

// Only the start of the line is lowered, so the word itself must be passed in lower case.
bool beginntOhneFall(std::string_view zeile, std::string_view wort) {
  return zeile.size() >= wort.size() && toLower(zeile.substr(0, wort.size())) == wort;
}

// Looks through the lines for a header whose first column is exactly "Buchung", since an export
// may carry other lines above it. "Buchung;Valuta" and "Buchung ;Valuta" match;
// "Buchungstag;Valuta" does not, because an "s" follows the word instead of the semicolon.
bool consorsCsvZeichen(std::string_view bytes) {
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t ende = bytes.find('\n', pos);
    std::string_view zeile = bytes.substr(pos, ende == std::string_view::npos ? std::string_view::npos : ende - pos);
    if (beginntOhneFall(zeile, "buchung")) {
      // 7 is the length of "buchung"; beginntOhneFall has made sure that the line is at least that
      // long.
      std::string_view rest = zeile.substr(7);
      if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      if (!rest.empty() && rest[0] == ';') return true;
    }
    // The last line may have no line break: it has been looked at by now, and going on from npos
    // would wrap the position round to 0.
    if (ende == std::string_view::npos) break;
    pos = ende + 1;
  }
  return false;
}

// An MT940 statement line starts with the tag :61: at the beginning of a line. The same characters
// in the middle of a text do not count, hence the search with the line break in front.
bool mt940Zeichen(std::string_view text) {
  std::string ohneCR;
  ohneCR.reserve(text.size());
  for (char c : text)
    if (c != '\r') ohneCR += c;
  const std::string t = trim(ohneCR);
  return t.starts_with(":61:") || t.find("\n:61:") != std::string::npos;
}

// Returns a trimmed copy for the MT940 readers; ohneBOMAnfang below cuts only the front and copies
// nothing.
std::string ohneBOM(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return trim(bytes);
}

// Without a byte order mark and the white space before the text, as a view:
// recognising the format of a large file needs no copy of it.
std::string_view ohneBOMAnfang(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t a = bytes.find_first_not_of(" \t\n\r\v\f");
  return a == std::string_view::npos ? std::string_view() : bytes.substr(a);
}

}  // namespace

// The content goes before the format given in the form. That one decides in two cases: between
// camt052 and camt053, and when nothing is recognised. A camt file sent as "mt940" is therefore
// read as camt053, and one sent as "camt052" stays camt052. An unknown given format can come back
// unchanged; bankImportDateiLesen then refuses it.
std::string bankImportFormatErkennen(std::string_view bytes, std::string_view gegeben) {
  const std::string_view text = ohneBOMAnfang(bytes);
  // The camt marks are looked for in the first 4096 bytes only, which keeps the test cheap for
  // large files.
  const std::string_view kopf = std::string_view(text).substr(0, 4096);
  // An XML declaration alone is enough to count as camt, so such a file never reaches the Consors
  // or MT940 tests.
  const bool xml = text.starts_with("<?xml") || kopf.find("<Document") != std::string_view::npos;
  const bool camt = xml || kopf.find(":Document") != std::string_view::npos ||
                    toLower(kopf).find("iso:20022") != std::string::npos ||
                    kopf.find("BkToCstmrStmt") != std::string_view::npos ||
                    kopf.find("BkToCstmrAcctRpt") != std::string_view::npos;
  const bool xlsx = !camt && finance::IstConsorsXlsx(bytes);
  const bool csv = !camt && !xlsx && consorsCsvZeichen(bytes);
  if (xlsx) return "consors_xlsx";
  if (csv) return "consors_csv";
  if (!gegeben.empty()) {
    if (camt) return gegeben == "camt053" || gegeben == "camt052" ? std::string(gegeben) : "camt053";
    if (mt940Zeichen(text)) return "mt940";
    return std::string(gegeben);
  }
  // Without a given format camt052 cannot be told apart here and is called camt053; both go to the
  // same parser.
  return camt ? "camt053" : "mt940";
}

// The two output lists depend on the format: MT940 and camt files can add hints, camt files alone
// add account IBANs. For the Consors formats both lists stay as they were passed in.
std::vector<finance::BankImportTx> bankImportDateiLesen(std::string_view bytes, const std::string& format,
                                                       std::vector<std::string>* hinweise,
                                                       std::vector<std::string>* kontoIBANs) {
  if (format == "mt940") return finance::ParseMT940(ohneBOM(bytes), hinweise);
  if (format == "camt052" || format == "camt053") return finance::ParseCamt053(bytes, hinweise, kontoIBANs);
  if (format == "consors_csv") return finance::ParseConsorsCsv(bytes);
  if (format == "consors_xlsx") return finance::ParseConsorsXlsx(bytes);
  throw Invalid("unbekanntes Importformat");  // what was sent is not repeated
}

// Returns "" when the file names no account. Consors files give "" at once, so ibanAbweichend
// never asks for a confirmation for them. For the others the general extraction goes first and the
// reader of the format itself is the fallback.
std::string bankImportDateiIBAN(std::string_view bytes, const std::string& format) {
  if (format == "consors_csv" || format == "consors_xlsx") return "";
  std::string iban = trim(finance::ExtractImportedOwnIBAN(bytes, format));
  if (!iban.empty()) return iban;
  if (format == "mt940") return finance::IBANVergleichbar(finance::MT940KontoIBAN(ohneBOM(bytes)));
  if (format == "camt052" || format == "camt053") return finance::IBANVergleichbar(finance::CamtKontoIBAN(bytes));
  return "";
}

// Returns {0, ""} when no account fits and also when the list cannot be loaded: the result is only
// an offer to the user, so a failure is logged and does not stop the upload. With two accounts of
// the same IBAN the first in the list wins.
std::pair<int64_t, std::string> bankkontoNachIBAN(Server& s, std::string_view iban) {
  const std::string gesucht = finance::IBANVergleichbar(iban);
  // An empty search value would equal every account whose own IBAN normalises to empty.
  if (gesucht.empty()) return {0, ""};
  try {
    for (const auto& a : s.BankAccounts->List())
      if (finance::IBANVergleichbar(a.IBAN) == gesucht) return {a.ID, a.Name};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankkonto zur IBAN suchen: ") + e.what());
  }
  return {0, ""};
}

// --- parked uploads ------------------------------------------------------------

namespace {

// Applies both to using a park and to clearing the folder; Lesen refuses what is older, Aufraeumen
// deletes it.
constexpr auto kParkDauer = std::chrono::hours(24);

// The token becomes part of a file name, so only 32 hex digits pass: no slash or dot can get into
// the path. 32 is the length hex() gives for the 16 random bytes drawn in Speichern. Upper case
// passes too, which is why the callers lower it.
bool tokenGueltig(const std::string& token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string hex(std::string_view bytes) {
  static const char* z = "0123456789abcdef";
  std::string out;
  // The bytes must be read as unsigned: a negative char shifted right would index before the
  // digits. 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += z[c >> 4];
    out += z[c & 15];
  }
  return out;
}

// Writes a new file with mode 0600; fails when it exists.
void privatSchreiben(const fs::path& p, std::string_view inhalt) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("Datei " + p.filename().string() + " nicht anlegbar: " + std::strerror(errno));
  size_t done = 0;
  while (done < inhalt.size()) {
    // write may take fewer bytes than asked for, so the loop goes on from what is done.
    const ssize_t n = ::write(fd, inhalt.data() + done, inhalt.size() - done);
    if (n < 0) {
      // Kept before close, which may set errno itself and hide the real reason.
      const int e = errno;
      ::close(fd);
      throw Error("Datei " + p.filename().string() + " nicht schreibbar: " + std::strerror(e));
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only on closing, so its result counts as part of the
  // writing.
  if (::close(fd) != 0) throw Error("Datei " + p.filename().string() + " nicht schreibbar: " + std::strerror(errno));
}

// Any failure to open counts as a missing park. An empty file gives an empty string and no error.
std::string dateiLesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw NotFound("Import-Zwischenspeicher nicht gefunden");
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// A field that is missing or of another type reads as "", and as 0 in jsonZahl. parkAusJSON thus
// fails only on text that is no JSON object.
std::string jsonText(const boost::json::object& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : std::string();
}
int64_t jsonZahl(const boost::json::object& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->value().is_int64() ? it->value().as_int64() : 0;
}

pendingBankImport parkAusJSON(const std::string& text) {
  boost::json::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) throw NotFound("ungültiger Import-Token");
  const auto& o = v.as_object();
  pendingBankImport p;
  p.Token = jsonText(o, "token");
  p.UserID = jsonZahl(o, "user_id");
  p.BankAccountID = jsonZahl(o, "bank_account_id");
  p.Format = jsonText(o, "format");
  p.FileName = jsonText(o, "file_name");
  p.ImportedIBAN = jsonText(o, "imported_iban");
  p.SelectedIBAN = jsonText(o, "selected_iban");
  p.BankName = jsonText(o, "bank_name");
  p.PassendesKontoID = jsonZahl(o, "passendes_konto_id");
  p.PassendesKontoName = jsonText(o, "passendes_konto_name");
  p.ReturnTo = jsonText(o, "return_to");
  // A record without created_unix reads as 1970 and is therefore expired. The readable created_at
  // is not read back.
  p.CreatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(jsonZahl(o, "created_unix")));
  return p;
}

// A park of exactly 24 hours still counts; one second more and it is expired.
bool abgelaufen(const pendingBankImport& p) { return uhr::jetzt() - p.CreatedAt > kParkDauer; }

// One text for both cases, so the answer does not tell whether a token belongs to somebody else.
const char* kAbgelaufen = "Import-Zwischenspeicher ist abgelaufen oder gehört zu einem anderen Benutzer";

}  // namespace

BankImportParkplatz bankImportParkplatz(const Server& s) {
  return BankImportParkplatz((fs::path(s.UploadsDir) / "bankimport-zwischenspeicher").string());
}

// Stores the raw upload as <token>.dat and its description as <token>.json. Token and CreatedAt
// are also set in the caller's p, which the upload handler needs for its redirect. Old parks are
// cleared on each call, so the folder needs no separate job for that.
std::string BankImportParkplatz::Speichern(std::string_view roh, pendingBankImport& p) const {
  std::error_code ec;
  fs::create_directories(ordner_, ec);
  if (ec) throw Error("Ordner nicht anlegbar: " + ec.message());
  // Only the program's own user may read or list the parks.
  if (::chmod(ordner_.c_str(), 0700) != 0) throw Error(std::string("Ordnerrechte nicht setzbar: ") + std::strerror(errno));
  Aufraeumen();
  p.Token = hex(auth::randomBytes(16));
  // Cut to whole seconds because created_unix keeps no more: the value in p then equals the one
  // read back later.
  p.CreatedAt = std::chrono::floor<std::chrono::seconds>(uhr::jetzt());
  const int64_t sek = std::chrono::duration_cast<std::chrono::seconds>(p.CreatedAt.time_since_epoch()).count();
  boost::json::object o;
  o["token"] = p.Token;
  o["user_id"] = p.UserID;
  o["bank_account_id"] = p.BankAccountID;
  o["format"] = p.Format;
  o["file_name"] = p.FileName;
  o["imported_iban"] = p.ImportedIBAN;
  o["selected_iban"] = p.SelectedIBAN;
  o["bank_name"] = p.BankName;
  o["passendes_konto_id"] = p.PassendesKontoID;
  o["passendes_konto_name"] = p.PassendesKontoName;
  o["return_to"] = p.ReturnTo;
  o["created_at"] = uhr::zeitText(p.CreatedAt, "%Y-%m-%dT%H:%M:%S");
  o["created_unix"] = sek;
  const fs::path basis = fs::path(ordner_) / p.Token;
  // The data goes first: a park is found through its .json, so the raw file must be complete
  // before that exists.
  privatSchreiben(basis.string() + ".dat", roh);
  try {
    privatSchreiben(basis.string() + ".json", boost::json::serialize(o));
  } catch (...) {
    // The result of the removal is ignored on purpose, so that the write error is what the caller
    // gets.
    fs::remove(basis.string() + ".dat", ec);
    throw;
  }
  return p.Token;
}

// Looks at a park without using it up, so it can be called before Uebernehmen. A malformed token
// gives Invalid, a missing or unreadable record NotFound, and an expired park or one of another
// user Refused.
pendingBankImport BankImportParkplatz::Lesen(const std::string& token, int64_t userID) const {
  if (!tokenGueltig(token)) throw Invalid("ungültiger Import-Token");
  // The files are named with the lower-case digits of hex().
  const std::string t = toLower(token);
  pendingBankImport p = parkAusJSON(dateiLesen(fs::path(ordner_) / (t + ".json")));
  if (p.UserID != userID || abgelaufen(p)) throw Refused(kAbgelaufen);
  return p;
}

// Takes a park for good and returns the raw upload, with the record in p. Once the rename has
// succeeded the token is used up, even if reading the data then fails.
std::string BankImportParkplatz::Uebernehmen(const std::string& token, int64_t userID, pendingBankImport& p) const {
  // Owner and age are checked before anything is moved, so a request by another user leaves the
  // park as it is.
  p = Lesen(token, userID);
  const std::string t = toLower(token);
  const fs::path json = fs::path(ordner_) / (t + ".json"), dat = fs::path(ordner_) / (t + ".dat");
  // The rename is atomic: of two requests with one token only one finds
  // the file; the other sees the park gone.
  const fs::path genommen = fs::path(ordner_) / (t + "." + hex(auth::randomBytes(8)) + ".genommen");
  std::error_code ec;
  fs::rename(json, genommen, ec);
  if (ec) throw NotFound("Import-Zwischenspeicher nicht gefunden");
  fs::remove(genommen, ec);
  std::string roh;
  try {
    roh = dateiLesen(dat);
  } catch (...) {
    // Without its record nobody can ask for the data any more, so it goes in the failure case too.
    fs::remove(dat, ec);
    throw;
  }
  fs::remove(dat, ec);
  return roh;
}

// Works through the folder by two rules: a .json is judged by the time written in it and takes its
// .dat along, while a .dat or .genommen without a .json is judged by the age of the file. Errors
// on single files are passed over, so one of them does not keep the rest from being cleared.
void BankImportParkplatz::Aufraeumen() const {
  std::error_code ec;
  // The file clock and not uhr::jetzt(), because this is compared with last_write_time.
  const auto jetzt = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(ordner_, ec), ende; !ec && it != ende; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string ext = p.extension().string();
    std::error_code e2;
    if (ext == ".json") {
      bool weg = false;
      try {
        weg = abgelaufen(parkAusJSON(dateiLesen(p)));
      } catch (const std::exception&) {
        weg = true;  // unreadable: nothing can use it
      }
      if (weg) {
        fs::remove(p, e2);
        fs::remove(fs::path(p).replace_extension(".dat"), e2);
      }
    } else if (ext == ".dat" || ext == ".genommen") {
      // A raw file without its record (a take that stopped half-way).
      const fs::path json = fs::path(ordner_) / (p.stem().string().substr(0, 32) + ".json");
      const auto alter = jetzt - fs::last_write_time(p, e2);
      // The age is valid only when e2 is clear, so that is tested first. A raw file without a
      // record stays for 24 hours, since Speichern writes the .dat before the .json and may be
      // between the two.
      if (!e2 && !fs::exists(json, e2) && alter > kParkDauer) fs::remove(p, e2);
    }
  }
}

// --- the pages -------------------------------------------------------------------

void handleBankImportUploadForm(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::BankAccount> wahl;
  try {
    const BankFreigabe& freigabe = bankFreigabe(s, r);
    // Accounts of type "paypal" and those the user has no access to are left out. If loading
    // fails, the page still appears, with the accounts gathered so far.
    for (auto& a : s.BankAccounts->List())
      if (a.AccountType != "paypal" && freigabe.erlaubt(a.ID)) wahl.push_back(std::move(a));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Bankkonten laden: ") + e.what());
  }
  // 0 stays when the preselection fails; the form is then shown without a preselected account.
  int64_t vorwahl = 0;
  try {
    vorwahl = vorgewaehltesBankkonto(s, r, wahl);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: vorgewähltes Bankkonto: ") + e.what());
  }
  tmpl::List konten;
  for (const auto& a : wahl)
    konten.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"IBAN", a.IBAN}, {"Vorwahl", a.ID == vorwahl}});
  render(s, w, r, "finance_bank_import_upload", PageData{{"BankAccounts", std::move(konten)}});
}

namespace {

// A file that was read and has lines, ready to be joined into the run; files without lines do not
// get this far.
struct GeleseneDatei {
  std::string Format;
  std::vector<finance::BankImportTx> Zeilen;
};

// What reading one file of an upload gave: its lines, or why it failed.
struct DateiLesung {
  std::vector<finance::BankImportTx> Zeilen;
  std::vector<std::string> Hinweise, IBANs;
  std::exception_ptr Fehler;
};

// The files of an archive are read side by side, a few at a time, in
// threads of their own: reading a large statement costs about as much as
// storing it, and the files do not depend on each other. `lesen(k)` reads
// file k and keeps its failure itself.
class DateiLeser {
 public:
  // Starts the readers at once. Their number is the smallest of the file count, 4 and the
  // processor count: ten files on eight processors get 4 readers, two files get 2.
  // hardware_concurrency may return 0 when it does not know, hence the minimum of 1.
  DateiLeser(size_t dateien, std::function<void(size_t)> lesen) : dateien_(dateien), lesen_(std::move(lesen)) {
    constexpr size_t kLeserHoechstens = 4;
    const size_t leser =
        std::min({dateien, kLeserHoechstens, size_t(std::max(1u, std::thread::hardware_concurrency()))});
    for (size_t i = 0; i < leser; ++i) {
      try {
        threads_.emplace_back([this] {
          finance::importThreadZurueckstellen();
          arbeiten();
        });
      } catch (const std::system_error& e) {
        // The readers already started share out all the files, so fewer of them cost time but lose
        // nothing.
        log::line(log::kWarnung, std::string("Bankimport: weiterer Leser nicht gestartet, weiter mit weniger: ") + e.what());
        break;
      }
    }
    // Without any thread the files are read here, before anyone waits.
    if (threads_.empty()) arbeiten();
  }
  // Destroying a thread that is still joinable ends the program, so the readers are joined on
  // every way out, exceptions included.
  ~DateiLeser() { warten(); }
  // May be called more than once: joined threads are no longer joinable and are passed over.
  void warten() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void arbeiten() {
    // The atomic counter hands each index to exactly one reader, so a reader with a short file
    // simply fetches the next. An exception leaving lesen_ in a thread would end the program.
    for (size_t k = naechste_++; k < dateien_; k = naechste_++) lesen_(k);
  }
  size_t dateien_;
  std::function<void(size_t)> lesen_;
  // Must be initialised, like lesen_, before the constructor body starts the threads that use it.
  std::atomic<size_t> naechste_{0};
  std::vector<std::thread> threads_;
};

std::vector<DateiLesung> dateienLesen(const std::vector<finance::BankImportSource>& quellen,
                                      const std::vector<std::string>& formate) {
  // Sized beforehand and not changed afterwards: each reader writes only to its own element, so no
  // lock is needed.
  std::vector<DateiLesung> out(quellen.size());
  DateiLeser leser(quellen.size(), [&](size_t k) {
    try {
      out[k].Zeilen = bankImportDateiLesen(quellen[k].Content, formate[k], &out[k].Hinweise, &out[k].IBANs);
    } catch (...) {
      // Kept and thrown again by the upload handler, which can then name the file and go on with
      // the others.
      out[k].Fehler = std::current_exception();
    }
  });
  leser.warten();
  return out;
}

// A camt file of an upload while it is read: its lines in parts, handed to
// the storing as they come.
struct DateiStrom {
  // Guards the fields below while a reader and the storing both use them; da is signalled for each
  // new part and at the end of the file.
  std::mutex mu;
  std::condition_variable da;
  std::deque<std::vector<finance::BankImportTx>> teile;
  // Counts the lines handed over in total and does not shrink when parts are fetched, so an empty
  // queue can be told from a file without lines.
  size_t zeilen = 0;
  bool fertig = false;
  std::exception_ptr fehler;
  std::vector<std::string> hinweise, ibans;
};

// Storing that began while the files were read found something the upload
// answers otherwise (an unreadable file, accounts that do not fit, no
// lines): the hidden run is dropped, and the upload is handled as a whole.
struct AndersBehandeln {};

// Lines of a statement handed over at a time.
constexpr size_t kStromTeil = 5000;

// The IBANs of a camt file's statements that are not the chosen account's,
// when the file holds statements of several accounts; empty otherwise.
std::vector<std::string> fremdeKonten(const std::vector<std::string>& ibans, const std::string& kontoIBAN) {
  std::vector<std::string> fremd;
  // A single foreign account is no case for this list: ibanAbweichend finds it, and the user may
  // confirm it. For the chosen account A the list {A, B} gives {B}, while {B} alone gives nothing.
  if (ibans.size() < 2) return fremd;
  for (const auto& i : ibans)
    if (!kontoIBAN.empty() && finance::IBANVergleichbar(i) != finance::IBANVergleichbar(kontoIBAN)) fremd.push_back(i);
  return fremd;
}

// The account IBAN a file names. A camt file's accounts came with its
// lines: another pass over a large file costs as much as the reading itself.
std::string dateiIBANVon(const std::string& format, const std::vector<std::string>& ibans, std::string_view inhalt) {
  // The first account stands for the file; both callers have compared several accounts through
  // fremdeKonten before.
  if ((format == "camt052" || format == "camt053") && !ibans.empty()) return finance::IBANVergleichbar(ibans.front());
  return bankImportDateiIBAN(inhalt, format);
}

// An unknown IBAN on either side counts as no deviation, so no confirmation is asked for then.
bool ibanAbweichend(const std::string& dateiIBAN, const std::string& kontoIBAN) {
  return !dateiIBAN.empty() && !kontoIBAN.empty() &&
         finance::IBANVergleichbar(dateiIBAN) != finance::IBANVergleichbar(kontoIBAN);
}

// Stores the camt files of an upload while they are read: the readers hand
// parts of lines over, the storing takes the files in the archive's order.
// Each file is checked when it is read to its end, before the run can be
// published; a file the upload answers otherwise throws AndersBehandeln.
finance::SaveResult stromSpeichern(Server& s, int64_t kontoID, const std::string& kontoIBAN, bool bestaetigung,
                                   const std::vector<finance::BankImportSource>& quellen,
                                   const std::vector<std::string>& formate, const std::string& dateiname,
                                   int64_t userID, std::vector<std::string>& hinweise, std::string& dateiIBAN) {
  std::vector<DateiStrom> stroeme(quellen.size());
  // Declared before the readers, like stroeme: they are destroyed in reverse order, so the threads
  // are joined while both still exist.
  std::atomic<bool> abbrechen{false};
  DateiLeser leser(quellen.size(), [&](size_t k) {
    DateiStrom& d = stroeme[k];
    // Filled without the lock while parsing and handed over in one step at the end.
    std::vector<std::string> h, ibans;
    std::exception_ptr fehler;
    try {
      finance::ParseCamt053Teile(
          quellen[k].Content, kStromTeil,
          [&](std::vector<finance::BankImportTx>&& teil) {
            // The storing gave up: the rest of the file is not needed.
            if (abbrechen) throw AndersBehandeln{};
            std::lock_guard l(d.mu);
            d.zeilen += teil.size();
            d.teile.push_back(std::move(teil));
            d.da.notify_all();
          },
          &h, &ibans);
    } catch (...) {
      // Also catches the AndersBehandeln thrown above when the storing has given up.
      fehler = std::current_exception();
    }
    std::lock_guard l(d.mu);
    d.hinweise = std::move(h);
    d.ibans = std::move(ibans);
    d.fehler = fehler;
    // Set under the same lock as the error and the IBANs, so whoever sees fertig also sees those.
    d.fertig = true;
    d.da.notify_all();
  });
  // These live outside the lambda because SaveDetailed calls it again for each part and it must go
  // on where it stopped.
  size_t k = 0, zeilen = 0;
  bool dateiAnfang = true;
  // Hands over the next part and returns true, or false when all files are through. neueDatei
  // marks the first part of a file: two parts of file one and one of file two arrive with true,
  // false, true. Waiting for file k even when a later one is ready keeps the archive's order.
  auto quelle = [&](std::vector<finance::BankImportTx>& teil, bool& neueDatei) {
    for (; k < stroeme.size(); ++k, dateiAnfang = true) {
      DateiStrom& d = stroeme[k];
      std::unique_lock l(d.mu);
      d.da.wait(l, [&] { return !d.teile.empty() || d.fertig; });
      // Tested before the waiting parts, so a file known to be unreadable stops the storing
      // without its remaining lines being stored first.
      if (d.fertig && d.fehler) throw AndersBehandeln{};
      if (!d.teile.empty()) {
        teil = std::move(d.teile.front());
        d.teile.pop_front();
        neueDatei = dateiAnfang;
        dateiAnfang = false;
        return true;
      }
      // The file is read: what the whole file tells.
      if (d.zeilen == 0) continue;
      // Reached once a file is finished and its queue is empty. Files without lines were passed
      // over, so their IBAN plays no part, just as in the reading as a whole.
      zeilen += d.zeilen;
      if (!fremdeKonten(d.ibans, kontoIBAN).empty()) throw AndersBehandeln{};
      if (dateiIBAN.empty()) dateiIBAN = dateiIBANVon(formate[k], d.ibans, quellen[k].Content);
      if (!bestaetigung && ibanAbweichend(dateiIBAN, kontoIBAN)) throw AndersBehandeln{};
    }
    // Thrown instead of returning false, because false tells the storing that the run is complete.
    if (zeilen == 0) throw AndersBehandeln{};
    return false;
  };
  try {
    finance::SaveResult erg =
        s.BankImports->SaveDetailed(kontoID, formate.front(), dateiname, quelle, userID, finance::SaveOptions{});
    // With the readers joined, the hints can be read without the locks. They are added in the
    // archive's order, and only when the storing succeeded.
    leser.warten();
    for (auto& d : stroeme) hinweise.insert(hinweise.end(), d.hinweise.begin(), d.hinweise.end());
    return erg;
  } catch (...) {
    // Set before the joining: readers then stop at their next part instead of parsing large files
    // to the end.
    abbrechen = true;
    leser.warten();
    throw;
  }
}

void zurueck(httpd::Response& w, httpd::Request& r, const std::string& ziel, const char* art, const std::string& text) {
  weiterMitMeldung(w, r, ziel, art, text);
}

// The answer to an import that was stored.
void erfolgMelden(Server& s, httpd::Request& r, httpd::Response& w, const auth::User* u, const std::string& ziel,
                  const finance::SaveResult& erg, bool abweichungBestaetigt, const std::vector<std::string>& unlesbar,
                  const std::vector<std::string>& hinweise);

}  // namespace

// Serves three requests: cancelling a park, confirming one, and a new upload. The last two both
// fill account, format, file name, target and raw bytes and then share the rest. If a request
// carries both flags, cancelling wins.
void handleBankImportUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 20LL << 20)) return;
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  const std::string token = trim(r.formValue("pending_token"));
  const BankImportParkplatz park = bankImportParkplatz(s);

  int64_t kontoID = 0;
  std::string format, dateiname, ziel, roh;
  bool bestaetigung = false;
  const BankFreigabe& freigabe = bankFreigabe(s, r);
  if (freigabe.Beschraenkt && !r.formValue("confirm_pending").empty()) {
    // checked before the parked file is taken, so that a refusal keeps it
    try {
      const auto p = park.Lesen(token, userID);
      // Must choose the account in the same way as the confirmation below, or the check here would
      // apply to a different account from the one stored to.
      const bool passend = !r.formValue("use_matching_account").empty() && p.PassendesKontoID > 0;
      if (!freigabe.erlaubt(passend ? p.PassendesKontoID : p.BankAccountID))
        return httpd::httpError(w, "Keine Berechtigung für dieses Bankkonto.", 403);
    } catch (const std::exception&) {
      // a park that is gone or foreign is answered below, where it is taken
    }
  }
  if (!r.formValue("cancel_pending").empty()) {
    pendingBankImport p;
    try {
      if (token.empty()) throw NotFound("kein Token");
      // The returned bytes are dropped: taking the park is what deletes it, and p supplies the
      // page to go back to.
      park.Uebernehmen(token, userID, p);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport abbrechen: ") + e.what());
      return zurueck(w, r, "/finance/bank-import", "error", "Der zwischengespeicherte Import wurde nicht gefunden.");
    }
    return zurueck(w, r, safeBankImportReturnTo(p.ReturnTo), "success",
                   "Der Import wurde abgebrochen. Es wurden keine Daten übernommen.");
  }
  if (!r.formValue("confirm_pending").empty()) {
    pendingBankImport p;
    try {
      roh = park.Uebernehmen(token, userID, p);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport bestätigen: ") + e.what());
      return zurueck(w, r, "/finance/bank-import", "error",
                     "Die zwischengespeicherte Importdatei wurde nicht mehr gefunden. Bitte erneut hochladen.");
    }
    // Lets the deviating IBAN pass further down; statements of several accounts in one file are
    // still refused.
    bestaetigung = true;
    kontoID = p.BankAccountID;
    if (!r.formValue("use_matching_account").empty() && p.PassendesKontoID > 0) kontoID = p.PassendesKontoID;
    // This is the format from the form, not the recognised one; recognition runs again on the raw
    // bytes.
    format = p.Format;
    dateiname = p.FileName;
    ziel = safeBankImportReturnTo(p.ReturnTo);
  } else {
    // A negative number becomes 0 and gets the same message as no choice at all.
    kontoID = std::max<int64_t>(0, formGanzzahl(r.formValue("bank_account_id")));
    format = trim(r.formValue("format"));
    ziel = safeBankImportReturnTo(r.formValue("return_to"));
    const httpd::FileHeader* f = r.formFile("import_file");
    if (!f) f = r.formFile("file");
    if (!f) return zurueck(w, r, ziel, "error", "Bitte eine Datei auswählen.");
    try {
      roh = f->read();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Datei lesen: ") + e.what());
      return zurueck(w, r, ziel, "error", "Datei konnte nicht gelesen werden.");
    }
    dateiname = f->filename;
  }

  if (kontoID <= 0) return zurueck(w, r, ziel, "error", "Bitte ein Bankkonto auswählen.");
  if (!freigabe.erlaubt(kontoID)) return httpd::httpError(w, "Keine Berechtigung für dieses Bankkonto.", 403);
  finance::BankAccount konto;
  try {
    // Only a missing account is answered here; other errors leave the handler.
    konto = s.BankAccounts->Get(kontoID);
  } catch (const NotFound&) {
    return zurueck(w, r, ziel, "error", "Das ausgewählte Bankkonto wurde nicht gefunden.");
  }
  std::vector<finance::BankImportSource> quellen;
  try {
    // A park holds the upload as it was sent, so a confirmed archive is unpacked here just like a
    // new one.
    quellen = finance::ExpandBankImportUpload(dateiname, roh);
  } catch (const std::exception& e) {
    return zurueck(w, r, ziel, "error", anzeigeText(e));
  }
  std::vector<GeleseneDatei> gelesen;
  std::string dateiIBAN;
  // Why files were not read, for the user: the reader names line, column,
  // element or encoding.
  std::vector<std::string> unlesbar, hinweise;
  const std::string kontoIBAN = finance::NormalizeIBAN(konto.IBAN);
  std::vector<std::string> formate;
  // quellen, formate and later lesungen belong together by index.
  for (const auto& q : quellen) formate.push_back(bankImportFormatErkennen(q.Content, format));
  // camt statements are stored while they are read; anything the upload
  // answers otherwise is found before the run is published, and the
  // upload is then handled as a whole below.
  if (!quellen.empty() && std::all_of(formate.begin(), formate.end(),
                                      [](const std::string& f) { return f == "camt052" || f == "camt053"; })) {
    // There is at least one file here, which formate.front() in stromSpeichern needs. Hints and
    // IBAN go into variables of their own, so an attempt that is given up leaves nothing behind
    // for the second reading.
    std::vector<std::string> stromHinweise;
    std::string stromIBAN;
    try {
      const finance::SaveResult erg =
          stromSpeichern(s, kontoID, kontoIBAN, bestaetigung, quellen, formate, dateiname, userID, stromHinweise, stromIBAN);
      // The list of unreadable files is empty because one such file would have ended in
      // AndersBehandeln.
      return erfolgMelden(s, r, w, u, ziel, erg, bestaetigung && ibanAbweichend(stromIBAN, kontoIBAN), {},
                          stromHinweise);
    } catch (const AndersBehandeln&) {
      // handled as a whole below
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Bankimport speichern");
      return zurueck(w, r, ziel, "error", "Import konnte nicht gespeichert werden: " + anzeigeText(e));
    }
  }
  // Reads from the start again, also after a dropped streamed run, because now every file's lines
  // and errors are needed separately.
  std::vector<DateiLesung> lesungen = dateienLesen(quellen, formate);
  for (size_t k = 0; k < quellen.size(); ++k) {
    const auto& q = quellen[k];
    DateiLesung& l = lesungen[k];
    GeleseneDatei g;
    g.Format = formate[k];
    // Taken before the error is looked at, so the hints of a file that failed later on are shown
    // as well.
    hinweise.insert(hinweise.end(), l.Hinweise.begin(), l.Hinweise.end());
    std::vector<std::string> ibans = std::move(l.IBANs);
    try {
      if (l.Fehler) std::rethrow_exception(l.Fehler);
      g.Zeilen = std::move(l.Zeilen);
    } catch (const std::exception& e) {
      // One unreadable file of an archive does not stop the others.
      log::line(log::kWarnung, "Bankimport: " + q.Name + " übersprungen: " + e.what());
      unlesbar.push_back("„" + q.Name + "“: " + anzeigeText(e));
      continue;
    }
    if (g.Zeilen.empty()) continue;
    if (g.Format == "camt052" || g.Format == "camt053") {
      // Statements of several accounts in one file: only when every one is
      // the chosen account's; the others are named.
      const std::vector<std::string> fremd = fremdeKonten(ibans, kontoIBAN);
      // One such file refuses the whole upload; nothing has been stored at this point.
      if (!fremd.empty())
        return zurueck(w, r, ziel, "error",
                       "Die Datei „" + q.Name + "“ enthält Auszüge mehrerer Konten. Nicht zum gewählten Bankkonto (" +
                           kontoIBAN + ") passen: " + join(fremd, ", ") +
                           ". Bitte die Auszüge je Konto getrennt hochladen.");
    }
    // The first file with lines that names an IBAN decides for the whole upload.
    if (dateiIBAN.empty()) dateiIBAN = dateiIBANVon(g.Format, ibans, q.Content);
    gelesen.push_back(std::move(g));
  }
  // Reached with nothing to store: errors are named if there were any. If at least one file gave
  // lines, the import goes on and erfolgMelden lists the unreadable ones.
  if (gelesen.empty() && !unlesbar.empty())
    return zurueck(w, r, ziel, "error", "Die Datei konnte nicht gelesen werden: " + join(unlesbar, "; "));
  if (gelesen.empty())
    return zurueck(w, r, ziel, "error",
                   "Es wurden keine Umsätze in der Datei erkannt. Bitte prüfen Sie, ob die Datei ein gültiger "
                   "CAMT.052/053-, MT940- oder Consors/BNP-CSV-Export ist (bzw. ein ZIP-Archiv solcher Dateien).");
  const bool abweichend = ibanAbweichend(dateiIBAN, kontoIBAN);
  if (!bestaetigung && abweichend) {
    pendingBankImport p;
    p.UserID = userID;
    p.BankAccountID = kontoID;
    p.Format = format;
    p.FileName = dateiname;
    p.ImportedIBAN = dateiIBAN;
    p.SelectedIBAN = kontoIBAN;
    p.BankName = konto.Name;
    // Gives 0 and "" when no account has this IBAN; the confirmation then keeps the chosen
    // account, because it tests for an ID above 0.
    std::tie(p.PassendesKontoID, p.PassendesKontoName) = bankkontoNachIBAN(s, dateiIBAN);
    // an account the user does not reach is not offered, nor named
    if (!freigabe.erlaubt(p.PassendesKontoID)) {
      p.PassendesKontoID = 0;
      p.PassendesKontoName.clear();
    }
    p.ReturnTo = ziel;
    try {
      // Sets p.Token, which the redirect below passes on as "pending".
      park.Speichern(roh, p);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Bankimport zwischenspeichern: ") + e.what());
      return zurueck(w, r, ziel, "error", "Import konnte nicht zwischengespeichert werden: " + anzeigeText(e));
    }
    return weiterMitMeldung(w, r, appendQuery(ziel, "pending", p.Token), "warning",
                            "Der Import wurde noch nicht durchgeführt: Die IBAN in der Datei weicht vom gewählten "
                            "Bankkonto ab. Bitte bestätigen oder abbrechen.");
  }
  std::vector<finance::BankImportTx> zeilen;
  // One run for the archive, its files compared with each other as
  // uploads one after the other are.
  finance::SaveOptions optionen;
  for (auto& g : gelesen) {
    // Must be noted before the lines are added: files of 3, 5 and 2 lines start at 0, 3 and 8.
    optionen.FileStarts.push_back(zeilen.size());
    // True for the first file only, since files without lines are not in gelesen; its list is
    // taken over whole.
    if (zeilen.empty()) {
      zeilen = std::move(g.Zeilen);
      continue;
    }
    zeilen.insert(zeilen.end(), std::make_move_iterator(g.Zeilen.begin()), std::make_move_iterator(g.Zeilen.end()));
  }
  // An archive of mixed formats is stored under that of its first file with lines.
  const std::string laufFormat = gelesen.front().Format.empty() ? format : gelesen.front().Format;
  finance::SaveResult erg;
  try {
    erg = s.BankImports->SaveDetailed(kontoID, laufFormat, dateiname, std::move(zeilen), userID, optionen);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Bankimport speichern");
    return zurueck(w, r, ziel, "error", "Import konnte nicht gespeichert werden: " + anzeigeText(e));
  }
  // A deviation gets this far only when it was confirmed; the message then mentions it.
  erfolgMelden(s, r, w, u, ziel, erg, bestaetigung && abweichend, unlesbar, hinweise);
}

namespace {

// Writes the audit entry and puts the message together from the counts, adding a sentence only
// where a count is above 0. With 12 stored, 2 possible duplicates and 1 booked copy it reports 12
// imported, 2 of these marked, and 1 skipped.
void erfolgMelden(Server& s, httpd::Request& r, httpd::Response& w, const auth::User* u, const std::string& ziel,
                  const finance::SaveResult& erg, bool abweichungBestaetigt, const std::vector<std::string>& unlesbar,
                  const std::vector<std::string>& hinweise) {
  const int64_t userID = u ? u->ID : 0;
  // Without a run ID there is no run the audit entry could refer to; the message is sent all the
  // same.
  if (erg.ImportID > 0) {
    boost::json::object o;
    o["count"] = erg.Stored;
    o["skipped_dismissed"] = erg.Dismissed;
    boost::json::value neu = std::move(o);
    audit::LogValues(s.DB, userID, u ? u->DisplayName : "", "bank_import", "bank_import", std::to_string(erg.ImportID),
                     &r, nullptr, &neu);
  }
  std::string text = std::to_string(erg.Stored) + " Transaktionen importiert.";
  if (erg.PossibleDuplicates > 0)
    text += " Davon " + std::to_string(erg.PossibleDuplicates) +
            " als mögliche Doppelbuchung markiert – bitte im Importlauf prüfen.";
  if (erg.BookedCopies > 0)
    text += " " + std::to_string(erg.BookedCopies) +
            " Position(en) waren bereits importiert und gebucht und wurden übersprungen.";
  if (erg.OpenCopies > 0)
    text += " " + std::to_string(erg.OpenCopies) +
            " Position(en) lagen bereits als offener Vorschlag vor und wurden übersprungen.";
  if (erg.Dismissed > 0)
    text += " " + std::to_string(erg.Dismissed) + " zuvor bewusst gelöschte Position(en) wurden automatisch übersprungen.";
  if (abweichungBestaetigt) text += " Hinweis: Die bestätigte IBAN-Abweichung bleibt bestehen.";
  if (!unlesbar.empty()) text += " Nicht gelesen: " + join(unlesbar, "; ") + ".";
  if (!hinweise.empty()) text += " Achtung: " + join(hinweise, " ");
  // A stored import is still reported as a warning when files were left out or hints came up, so
  // that the user looks at the details.
  zurueck(w, r, ziel, hinweise.empty() && unlesbar.empty() ? "success" : "warning", text);
}

}  // namespace

}  // namespace kh::web
