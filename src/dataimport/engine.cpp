// The import engine: sheet splitting, header check, the preview store and
// the commit with its record of written rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/tempdatei.h"
#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dataimport/dataimport.h"
#include "db/inliste.h"
#include "db/lease.h"
#include "artikeldaten/artikeldaten.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"

namespace kh::dataimport {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The records of the rows an import wrote: once its preview is gone, the
// import is through and they are of no further use.
void vermerkeEntfernen(const db::DB& db, int64_t id) {
  try {
    db.exec("DELETE FROM `import_commit_rows` WHERE `import_id` = ?", {id});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Import " + std::to_string(id) + ": Vermerke nicht entfernt: " + e.what());
  }
}

// Creating, loading and discarding previews one after the other, so that
// ids are drawn in order and no preview is read half written.
std::mutex& paketSperre() {
  static std::mutex m;
  return m;
}

std::string roheZelle(const Zeile& z, const std::string& k) {
  auto it = z.find(k);
  return it == z.end() ? std::string() : it->second;
}

std::string ortszeitText() {
  const std::tm t = uhr::lokal(uhr::jetzt());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// A preview folder holds names, addresses and bank accounts: it must be a
// real folder of the service user that nobody else can enter.
void ordnerPruefen(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw Error("Importordner nicht lesbar: " + dir.string());
  if (!S_ISDIR(st.st_mode)) throw Error("Importordner ist kein Verzeichnis: " + dir.string());
  if (st.st_uid != ::geteuid()) throw Error("Importordner gehört einem anderen Benutzer: " + dir.string());
  if ((st.st_mode & 0077) != 0) throw Error("Importordner ist für andere Benutzer zugänglich: " + dir.string());
}

json::object zeileJSON(const Zeile& z) {
  json::object o;
  for (const auto& [k, v] : z) o[k] = v;  // std::map: keys sorted
  return o;
}

std::string text(const json::object& o, const char* k) {
  auto* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
int64_t zahl(const json::object& o, const char* k) {
  auto* v = o.if_contains(k);
  if (!v) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return int64_t(v->as_uint64());
  if (v->is_double()) return int64_t(v->as_double());
  return 0;
}

}  // namespace

const std::vector<std::string>& Spalten(const std::string& entity) {
  static const std::vector<std::string> leer;
  const Importeur* i = ImporteurVon(entity);
  return i ? *i->layout : leer;
}

std::string EntityName(const std::string& entity) {
  const Importeur* i = ImporteurVon(entity);
  return i ? i->name : entity;
}

std::pair<std::vector<std::string>, std::vector<Zeile>> rowsToHeadersAndMaps(
    const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) throw Invalid("die Datei ist leer");
  std::vector<std::string> headers = rows.front();
  std::vector<Zeile> out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.empty()) continue;
    Zeile z;
    bool belegt = false;
    for (size_t c = 0; c < headers.size(); ++c) {
      if (headers[c].empty()) continue;
      std::string v = c < r.size() ? trim(r[c]) : std::string();
      if (!v.empty()) belegt = true;
      z[headers[c]] = std::move(v);
    }
    if (belegt) out.push_back(std::move(z));
  }
  return {std::move(headers), std::move(out)};
}

std::string zuVieleZeilenText() {
  return "Die Datei hat mehr als 100.000 Datenzeilen – höchstens 100.000 Zeilen je Import, bitte die Datei aufteilen.";
}

std::pair<std::vector<std::string>, std::vector<Zeile>> ParseUploadedODS(const std::string& bytes) {
  std::vector<std::vector<std::string>> zeilen;
  try {
    zeilen = odswriter::ReadODS(bytes, kMaxImportZeilen + 1);  // and the header row
  } catch (const odswriter::ErrZuVieleZeilen&) {
    throw Invalid(zuVieleZeilenText());
  } catch (const std::exception& e) {
    throw Invalid(std::string("Datei konnte nicht als ODS gelesen werden: ") + e.what());
  }
  return rowsToHeadersAndMaps(zeilen);
}

std::pair<int64_t, std::vector<std::string>> analyzeImportHeaders(const std::string& entity,
                                                                  const std::vector<std::string>& headers) {
  std::set<std::string> da;
  for (const auto& h : headers) da.insert(trim(h));
  int64_t gefunden = 0;
  std::vector<std::string> fehlend;
  for (const auto& s : Spalten(entity)) {
    if (da.count(s)) ++gefunden;
    else fehlend.push_back(s);
  }
  return {gefunden, fehlend};
}

// --- JSON ----------------------------------------------------------------------

std::string ZuJSON(const ImportSummary& s) {
  json::object imp;
  imp["id"] = s.Import.ID;
  imp["entity"] = s.Import.Entity;
  imp["file_name"] = s.Import.FileName;
  imp["renumber"] = s.Import.Renumber;
  imp["imported_at"] = s.Import.ImportedAt;
  imp["imported_by"] = s.Import.ImportedBy;
  if (!s.Import.ProfileLabel.empty()) imp["profile_label"] = s.Import.ProfileLabel;
  json::array rows;
  rows.reserve(s.Rows.size());
  for (const auto& r : s.Rows) {
    json::object o;
    o["id"] = r.ID;
    o["row_index"] = r.RowIndex;
    o["row"] = zeileJSON(r.Row);
    o["status"] = r.Status;
    o["label"] = r.Label;
    o["message"] = r.Message;
    rows.push_back(std::move(o));
  }
  json::object counts;
  for (const auto& [k, v] : s.Counts) counts[k] = v;
  json::object doc;
  doc["import"] = std::move(imp);
  doc["rows"] = std::move(rows);
  doc["counts"] = std::move(counts);
  if (!s.MissingHeaders.empty()) {
    json::array m;
    for (const auto& h : s.MissingHeaders) m.push_back(json::string(h));
    doc["missing_headers"] = std::move(m);
  }
  return json::serialize(doc);
}

ImportSummary AusJSON(const std::string& text_) {
  json::value v = json::parse(text_);
  const json::object& doc = v.as_object();
  ImportSummary s;
  if (auto* imp = doc.if_contains("import"); imp && imp->is_object()) {
    const auto& o = imp->as_object();
    s.Import.ID = zahl(o, "id");
    s.Import.Entity = text(o, "entity");
    s.Import.FileName = text(o, "file_name");
    if (auto* r = o.if_contains("renumber"); r && r->is_bool()) s.Import.Renumber = r->as_bool();
    s.Import.ImportedAt = text(o, "imported_at");
    s.Import.ImportedBy = zahl(o, "imported_by");
    s.Import.ProfileLabel = text(o, "profile_label");
  }
  if (auto* rows = doc.if_contains("rows"); rows && rows->is_array()) {
    for (const auto& e : rows->as_array()) {
      const auto& o = e.as_object();
      PendingRow r;
      r.ID = zahl(o, "id");
      r.RowIndex = zahl(o, "row_index");
      if (auto* z = o.if_contains("row"); z && z->is_object())
        for (const auto& [k, val] : z->as_object())
          r.Row[std::string(k)] = val.is_string() ? std::string(val.as_string()) : std::string();
      r.Status = text(o, "status");
      r.Label = text(o, "label");
      r.Message = text(o, "message");
      s.Rows.push_back(std::move(r));
    }
  }
  if (auto* c = doc.if_contains("counts"); c && c->is_object())
    for (const auto& [k, val] : c->as_object()) s.Counts[std::string(k)] = val.is_int64() ? val.as_int64() : 0;
  if (s.Counts.empty())
    for (const auto& r : s.Rows) ++s.Counts[r.Status];
  if (auto* m = doc.if_contains("missing_headers"); m && m->is_array())
    for (const auto& h : m->as_array())
      if (h.is_string()) s.MissingHeaders.emplace_back(h.as_string());
  return s;
}

// --- the repository ----------------------------------------------------------

Repository::Repository(db::DB db, betriebe::Numbering* numbering)
    : DB(db),
      Contacts(db),
      Creditor(db),
      Customers(db, numbering),
      Products(db),
      SubProducts(DB),
      Subs(DB, &SubProducts),
      Stock(db) {}

std::string Repository::pendingDir() const {
  if (!trim(TempDir).empty()) return TempDir;
  return (tempdatei::ordner() / "kontorbuchhaus-imports").string();
}

std::string Repository::pendingPath(int64_t id) const {
  return (fs::path(pendingDir()) / ("import-" + std::to_string(id) + ".json")).string();
}

void Repository::writePending(const ImportSummary& s) const {
  const fs::path dir = pendingDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error("Importordner konnte nicht angelegt werden: " + ec.message());
  // A folder made now gets owner-only rights; one that was there already
  // must have them (and must not be somebody else's or a link).
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  ordnerPruefen(dir);
  const std::string ziel = pendingPath(s.Import.ID);
  const std::string tmp = ziel + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) tempdatei::fehler("Importvorschau konnte nicht angelegt werden", errno);
  const std::string inhalt = ZuJSON(s);
  try {
    tempdatei::schreiben(fd, inhalt, "Importvorschau konnte nicht geschrieben werden");
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    tempdatei::fehler("Importvorschau konnte nicht geschrieben werden", err);
  }
  if (::rename(tmp.c_str(), ziel.c_str()) != 0)
    throw Error("Importvorschau konnte nicht gespeichert werden: " + std::string(std::strerror(errno)));
}

std::optional<Ergebnis> Repository::betriebDerZeileErlaubt(const Zeile& row) const {
  if (!ErlaubteBetriebe) return std::nullopt;
  const std::string name = trim(roheZelle(row, "Betrieb"));
  if (name.empty()) return std::nullopt;
  int64_t id = 0;
  try {
    id = resolveBetriebByName(DB, name, 0);
  } catch (const std::exception&) {
    return std::nullopt;  // the row importer reports the unknown name
  }
  for (int64_t e : *ErlaubteBetriebe)
    if (e == id) return std::nullopt;
  std::string label = trim(roheZelle(row, "Abonr."));
  if (label.empty()) label = trim(roheZelle(row, "Artikelnr."));
  if (label.empty()) label = name;
  return Ergebnis{"error", label, "Kein Zugriff auf Betrieb „" + name + "“."};
}

namespace {
Zeile umnummeriert(const std::string& entity, bool renumber, const Zeile& row) {
  if (!renumber) return row;
  Zeile z = row;
  if (entity == "products") {
    z["SKU"] = "";
    if (z.count("Artikelnr.")) z["Artikelnr."] = "";
  } else if (entity == "customers") {
    z["Kundennr."] = "";
  }
  return z;
}
}  // namespace

namespace {
// What identifies the record a row writes, and how the message names it;
// an empty key: the row gets a new record or is told by other cells.
struct ZeilenSchluessel {
  std::string schluessel, name;
};
ZeilenSchluessel zeilenSchluessel(const std::string& entity, const Zeile& row) {
  auto z = [&](const char* k) { return trim(roheZelle(row, k)); };
  auto mit = [](const std::string& wert, std::string name) -> ZeilenSchluessel {
    if (wert.empty()) return {};
    return {wert, std::move(name)};
  };
  if (entity == "customers") return mit(z("Kundennr."), "Kundennummer " + z("Kundennr."));
  if (entity == "contacts") {
    if (!z("Kontaktnr.").empty()) return {z("Kontaktnr."), "Kontaktnummer " + z("Kontaktnr.")};
    const std::string name = trim(z("Vorname") + " " + z("Nachname"));
    return {"person\x1f" + kontaktPersonSchluessel(z("Vorname"), z("Nachname"), z("Firma"), z("E-Mail")),
            "Kontakt " + (name.empty() ? z("Firma") : name) + (z("E-Mail").empty() ? "" : " <" + z("E-Mail") + ">")};
  }
  if (entity == "product_categories") return mit(z("Kategorie"), "Kategorie " + z("Kategorie"));
  if (entity == "products") {
    if (!z("SKU").empty()) return {"sku\x1f" + z("SKU"), "SKU " + z("SKU")};
    if (z("Artikelnr.").empty()) return {};
    const std::string variante = z("Variante");
    return {"nr\x1f" + z("Artikelnr.") + "\x1f" + variante,
            "Artikelnummer " + z("Artikelnr.") + (variante.empty() ? "" : " (Variante " + variante + ")")};
  }
  if (entity == "stock") {
    if (z("SKU").empty()) return {};
    return {z("SKU") + "\x1f" + z("Lager"), "SKU " + z("SKU") + " im Lager " + z("Lager")};
  }
  if (entity == "subscriptions") {
    if (!z("Abonr.").empty()) return {z("Betrieb") + "\x1f" + z("Abonr."), "Abonummer " + z("Abonr.")};
    // Without number a row stands for the subscription of its customer,
    // product, start and rhythm: the same four once more are the same one.
    if (z("Kundennr.").empty() || z("Artikelnr.").empty() || z("Beginn").empty()) return {};
    const std::string beginn = parseImportDate(z("Beginn")).value_or(z("Beginn"));
    const auto [rhythmus, ok] = listenexport::AboRhythmusKennung(z("Rhythmus"));
    return {"ohne\x1f" + z("Betrieb") + "\x1f" + z("Kundennr.") + "\x1f" + z("Artikelnr.") + "\x1f" + beginn + "\x1f" +
                (ok ? rhythmus : z("Rhythmus")),
            "Das Abo von Kunde " + z("Kundennr.") + " mit Abo-Produkt " + z("Artikelnr.") + " ab " + z("Beginn")};
  }
  if (entity == "subscription_products")
    return mit(z("Artikelnr.").empty() ? "" : z("Betrieb") + "\x1f" + z("Artikelnr."),
               "Artikelnummer " + z("Artikelnr."));
  return {};
}
}  // namespace

int64_t Repository::StartAnalysis(const std::string& entity, const std::string& fileName,
                                  const std::string& profileLabel, bool checkHeaders, bool renumber,
                                  const std::vector<std::string>& headers, const std::vector<Zeile>& rows,
                                  int64_t userID) {
  if (rows.empty()) throw Invalid("Die Datei enthält außer der Kopfzeile keine Datenzeilen.");
  if (rows.size() > size_t(kMaxImportZeilen)) throw Invalid(zuVieleZeilenText());
  ImportSummary s;
  if (checkHeaders) {
    auto [gefunden, fehlend] = analyzeImportHeaders(entity, headers);
    if (gefunden == 0)
      throw Invalid("Diese Datei passt nicht zur erwarteten Spaltenstruktur des " + EntityName(entity) +
                    "-Exports. Bitte eine Datei mit dem gleichen Aufbau wie der Export verwenden.");
    s.MissingHeaders = std::move(fehlend);
  }
  // The keys before the rows; the lock is not held for these reads.
  std::vector<Zeile> kopien;
  kopien.reserve(rows.size());
  for (const auto& r : rows) kopien.push_back(umnummeriert(entity, renumber, r));
  Schluessel keys = schluesselLesen(entity, kopien);

  std::lock_guard<std::mutex> sperre(paketSperre());
  static int64_t letzteID = 0;
  int64_t id = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() &
               INT64_MAX;
  if (id <= letzteID) id = letzteID + 1;
  letzteID = id;
  s.Import = {id, entity, fileName, renumber, ortszeitText(), userID, profileLabel};
  s.Rows.reserve(rows.size());
  // The key of each row that goes in, with the row it stands in: the same
  // key once more in the file would overwrite that row's record.
  std::map<std::string, int64_t> schluesselZeilen;
  const bool gefaltet = DB.isMariaDB();  // its collation compares without case
  for (size_t i = 0; i < rows.size(); ++i) {
    Ergebnis e;
    if (auto verweigert = betriebDerZeileErlaubt(kopien[i])) e = *verweigert;
    else e = ProcessRow(entity, kopien[i], userID, nullptr, &keys);
    if (e.Status != "error") {
      if (auto k = zeilenSchluessel(entity, kopien[i]); !k.schluessel.empty()) {
        if (gefaltet) k.schluessel = toLower(k.schluessel);
        auto [it, neu] = schluesselZeilen.emplace(k.schluessel, int64_t(i) + 2);
        if (!neu) e = {"error", e.Label, k.name + " steht bereits in Zeile " + std::to_string(it->second) + "."};
      }
    }
    // A category the file brings is there for the rows after it (their
    // parent), as it will be at commit.
    if (entity == "product_categories" && e.Status == "create")
      keys.kategorien.emplace(trim(roheZelle(kopien[i], "Kategorie")), 0);
    e.Message = legacyMeldung(profileLabel, entity, std::move(e.Message));
    s.Rows.push_back({int64_t(i) + 1, int64_t(i) + 2, rows[i], e.Status, e.Label, e.Message});
    ++s.Counts[e.Status];
  }
  try {
    writePending(s);
  } catch (const std::exception& e) {
    throw Error(std::string("Importvorschau konnte nicht gespeichert werden: ") + e.what());
  }
  return id;
}

ImportSummary Repository::Get(int64_t id) const {
  std::lock_guard<std::mutex> sperre(paketSperre());
  std::ifstream in(pendingPath(id), std::ios::binary);
  if (!in) throw NotFound("Import nicht gefunden: " + std::string(std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return AusJSON(ss.str());
  } catch (const std::exception& e) {
    throw Error(std::string("Importvorschau ist beschädigt: ") + e.what());
  }
}

std::map<std::string, ImportSummary> Repository::PendingAll() const {
  std::map<std::string, ImportSummary> out;
  std::error_code ec;
  fs::directory_iterator it(pendingDir(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    throw Error("Importordner nicht lesbar: " + ec.message());
  }
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (e.is_directory(ec) || !startsWith(name, "import-") || !endsWith(name, ".json")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    try {
      ImportSummary s = AusJSON(ss.str());
      auto alt = out.find(s.Import.Entity);
      if (alt == out.end() || s.Import.ID > alt->second.Import.ID) out[s.Import.Entity] = std::move(s);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Importvorschau " + name + " übergangen: " + ex.what());
    }
  }
  return out;
}

std::optional<ImportSummary> Repository::PendingForEntity(const std::string& entity) const {
  auto alle = PendingAll();
  auto it = alle.find(entity);
  if (it == alle.end()) return std::nullopt;
  return std::move(it->second);
}

void Repository::Discard(int64_t id) const {
  std::lock_guard<std::mutex> sperre(paketSperre());
  std::error_code ec;
  fs::remove(pendingPath(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error("Importvorschau konnte nicht entfernt werden: " + ec.message());
  vermerkeEntfernen(DB, id);
}

bool zeileVermerken(db::Tx& tx, int64_t importID, int64_t rowID, const std::string& status) {
  if (tx.queryOpt("SELECT 1 FROM `import_commit_rows` WHERE `import_id` = ? AND `row_id` = ?", {importID, rowID}))
    return false;
  tx.exec("INSERT INTO `import_commit_rows` (`import_id`, `row_id`, `status`) VALUES (?, ?, ?)",
          {importID, rowID, status});
  return true;
}

namespace {
// Thrown inside a row's transaction when an earlier run wrote the row.
struct SchonGeschrieben {};
}  // namespace

// The creditor number of a written contact row, in transactions of its own:
// its failure never undoes the contact, it becomes a note of the row.
std::string Repository::kreditorGeben(const Zeile& row) const {
  auto it = row.find("Kreditorennr.");
  const std::string kreditor = it == row.end() ? "" : trim(it->second);
  if (kreditor.empty()) return "";
  try {
    auto c = DB.queryRow("SELECT `id` FROM `contacts` WHERE `contact_number` = ? ORDER BY `id` LIMIT 1",
                         {trim(row.at("Kontaktnr."))});
    const int64_t id = c.get<int64_t>(0);
    Creditor.ValidateKreditorNumber(kreditor, id);
    Creditor.AssignKreditor(id, kreditor);
  } catch (const std::exception& e) {
    return " (Kreditorennr. nicht übernommen: " + anzeigeText(e) + ")";
  }
  return "";
}

Ergebnis Repository::zeileSchreiben(const PendingImport& imp, const PendingRow& r, const Schluessel* keys) {
  Zeile row = umnummeriert(imp.Entity, imp.Renumber, r.Row);
  if (auto verweigert = betriebDerZeileErlaubt(row)) return *verweigert;
  if (imp.Entity == "contacts" && trim(row["Kontaktnr."]).empty()) {
    // A row without number stands for the stored contact of the same name,
    // company and e-mail, when there is one; else a new number is drawn in
    // a transaction of its own before the row's, which then holds the
    // writer; a number of a row that fails stays unused.
    try {
      if (auto k = kontaktOhneNummer(row, nullptr, nullptr)) row["Kontaktnr."] = k->second;
      else row["Kontaktnr."] = Contacts.FreieKontaktnummer();
    } catch (const std::exception& e) {
      return {"error", "", anzeigeText(e)};
    }
  }
  for (int versuch = 1;; ++versuch) {
    try {
      if (imp.Entity == "customers") {
        const betriebe::CustomerImportRow rec = customerImportRowFromMap(row);
        std::string status;
        betriebe::ImportRowResult res;
        try {
          res = Customers.CommitCustomerRow(CustomerBetriebID, CustomerPrefix, CustomerDigits, rec,
                                            kundenFreigabe(), [&](db::Tx& tx) {
                                              if (!zeileVermerken(tx, imp.ID, r.ID, "create_or_update"))
                                                throw SchonGeschrieben{};
                                            });
        } catch (const SchonGeschrieben&) {
          return {"", "", ""};
        }
        if (res.Status != "error" && res.Status.empty()) res.Status = "update";
        return {res.Status, res.Label, res.Message};
      }
      if (DB.queryOpt("SELECT 1 FROM `import_commit_rows` WHERE `import_id` = ? AND `row_id` = ?", {imp.ID, r.ID}))
        return {"", "", ""};
      Zug zug(DB);
      Ergebnis e = ProcessRow(imp.Entity, row, imp.ImportedBy, &zug, keys);
      if (e.Status == "error") return e;  // an open transaction rolls back with zug
      // The record in the same transaction; a row recorded meanwhile by
      // another run is not written twice.
      if (!zeileVermerken(zug(), imp.ID, r.ID, e.Status)) return {"", "", ""};
      zug().commit();
      if (imp.Entity == "contacts") e.Message += kreditorGeben(row);
      return e;
    } catch (const std::exception& e) {
      if (db::isTransient(e) && versuch < 8) {
        std::this_thread::sleep_for(std::chrono::milliseconds(versuch * 3));
        continue;
      }
      std::string label = trim(roheZelle(row, "Kundennr."));
      return {"error", label, anzeigeText(e)};
    }
  }
}

namespace {
// A chunk of customer rows: bounded in rows and in time, so that the writer
// is never held for long (SQLite: every other write of the process waits).
constexpr size_t kStueckZeilen = 250;
constexpr auto kStueckDauer = std::chrono::milliseconds(150);
}  // namespace

// Rows from `start` on, in one transaction. A row is checked whole before
// its first write, so rows need no savepoint: a row whose writing fails (a
// number taken meanwhile, a refusal of the database) rolls the chunk back,
// which is written again up to that row; the row then goes alone and
// reports its error. Rows the writer collects and writes together are
// written again each at once first, so that the failing one is found. A
// row the writer hands back (none) ends the chunk. The
// records of the chunk's rows go in one statement at its end, after the
// writer's own end. The results by row; none when row `start` must be
// written alone.
std::vector<std::pair<size_t, Ergebnis>> Repository::stueckSchreiben(
    const PendingImport& imp, const std::vector<PendingRow>& rows,
    const std::vector<std::optional<Ergebnis>>& verweigert, const std::map<int64_t, std::string>& erledigt,
    size_t start, const Stueckart& art) {
  size_t bis = rows.size();
  for (int versuch = 1;; ++versuch) {
    try {
      std::vector<std::pair<size_t, Ergebnis>> out;
      db::Params vermerke;
      std::string werte;
      bool fehlgeschlagen = false;
      Zug zug(DB);
      zug();
      const auto beginn = std::chrono::steady_clock::now();
      for (size_t j = start; j < bis && out.size() < kStueckZeilen; ++j) {
        if (!out.empty() && std::chrono::steady_clock::now() - beginn > kStueckDauer) break;
        const PendingRow& r = rows[j];
        if (erledigt.count(r.ID)) {
          out.push_back({j, {}});
          continue;
        }
        if (verweigert[j]) {
          out.push_back({j, *verweigert[j]});
          continue;
        }
        std::optional<Ergebnis> e;
        try {
          e = art.schreiben(zug, j);
        } catch (const std::exception& ex) {
          if (db::isTransient(ex)) throw;
          fehlgeschlagen = true;
          if (!art.einzeln()) bis = j;
          break;
        }
        if (!e) break;
        if (e->Status != "error") {
          werte += werte.empty() ? "(?, ?, ?)" : ", (?, ?, ?)";
          vermerke.insert(vermerke.end(), {imp.ID, r.ID, e->Status});
        }
        out.push_back({j, std::move(*e)});
      }
      if (fehlgeschlagen || out.empty()) {
        art.zuruecknehmen();  // zug rolls back when it goes
        if (bis == start || (out.empty() && !fehlgeschlagen)) return {};
        continue;
      }
      try {
        art.abschliessen(zug());
      } catch (const std::exception& ex) {
        if (db::isTransient(ex)) throw;
        // Rows written together at the end: once more, each at once, so
        // that the failing row is found.
        art.zuruecknehmen();
        if (!art.einzeln()) throw;
        continue;
      }
      // A record made meanwhile by another run fails on the unique key and
      // takes the chunk back: its rows then go alone and are not written twice.
      if (!vermerke.empty())
        zug().exec("INSERT INTO `import_commit_rows` (`import_id`, `row_id`, `status`) VALUES " + werte, vermerke);
      zug().commit();
      art.festhalten();
      haltepunkt("import_stueck_gespeichert");
      return out;
    } catch (const std::exception& e) {
      art.zuruecknehmen();
      if (!db::isTransient(e) || versuch >= 8) {
        log::line(log::kWarnung, "Import " + std::to_string(imp.ID) + ": Zeilen einzeln geschrieben: " + e.what());
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(versuch * 3));
    }
  }
}

// Customer rows: what they read before (numbers, refusals) is read before
// the chunk, so that the chunk never waits on itself for the writer. A row
// that must draw its number ends the chunk (drawing commits on its own).
// New customers of plain rows are collected and written together; the
// addresses of the others are checked at the chunk's end.
std::vector<std::pair<size_t, Ergebnis>> Repository::kundenStueck(
    const PendingImport& imp, const std::vector<PendingRow>& rows, const std::vector<Zeile>& zeilen,
    const std::vector<std::optional<Ergebnis>>& verweigert, const std::map<int64_t, std::string>& erledigt,
    size_t start, std::map<std::string, int64_t>* nummern) {
  const betriebe::BetriebFreigabe freigabe = kundenFreigabe();
  // Numbers the keys did not know before the chunk: the chunk may add
  // them, and its rollback takes them out again.
  std::vector<std::string> neueNummern;
  bool sammeln = true;
  betriebe::ImportVorrat vorrat;
  vorrat.sammeln = sammeln;
  Stueckart art;
  art.schreiben = [&](Zug& zug, size_t j) -> std::optional<Ergebnis> {
    const std::string nummer = trim(roheZelle(zeilen[j], "Kundennr."));
    if (nummer.empty()) return std::nullopt;
    if (nummern && !nummern->count(nummer)) neueNummern.push_back(nummer);
    auto res = Customers.CommitCustomerRowTx(zug(), customerImportRowFromMap(zeilen[j]), freigabe, nummern, &vorrat);
    // A number the row's check cleaned of stray characters is the one the
    // customer is created and known under.
    if (nummern && res.Status == "create" && res.Label != nummer) neueNummern.push_back(res.Label);
    return Ergebnis{res.Status.empty() ? "update" : res.Status, res.Label, res.Message};
  };
  art.abschliessen = [&](db::Tx& tx) { Customers.ImportStueckAbschliessen(tx, vorrat); };
  art.zuruecknehmen = [&] {
    if (nummern)
      for (const auto& n : neueNummern) nummern->erase(n);
    neueNummern.clear();
    vorrat = {};
    vorrat.sammeln = sammeln;
  };
  art.festhalten = [&] { neueNummern.clear(); };
  art.einzeln = [&] {
    if (!sammeln) return false;
    sammeln = false;
    vorrat.sammeln = false;
    return true;
  };
  return stueckSchreiben(imp, rows, verweigert, erledigt, start, art);
}

// Article rows: through the keys read before the commit, which learn what
// the chunk writes; the variant flags of its articles are set in one
// statement at its end.
std::vector<std::pair<size_t, Ergebnis>> Repository::artikelStueck(
    const PendingImport& imp, const std::vector<PendingRow>& rows, const std::vector<Zeile>& zeilen,
    const std::vector<std::optional<Ergebnis>>& verweigert, const std::map<int64_t, std::string>& erledigt,
    size_t start, Artikelstueck& stand) {
  Stueckart art;
  art.schreiben = [&](Zug& zug, size_t j) -> std::optional<Ergebnis> {
    try {
      return analyzeOrCommitProductRow(zeilen[j], &zug, nullptr, &stand);
    } catch (const EinzelnSchreiben&) {
      // this row is written on its own outside the chunk
      return std::nullopt;
    }
  };
  art.abschliessen = [&](db::Tx& tx) {
    if (stand.variantenZaehlen.empty()) return;
    const db::Params ids(stand.variantenZaehlen.begin(), stand.variantenZaehlen.end());
    const std::string fragen = db::platzhalter(ids.size());
    tx.exec("UPDATE `products` SET `has_variants` = CASE WHEN (SELECT COUNT(*) FROM `product_variants` v WHERE "
            "v.`product_id` = `products`.`id`) > 1 THEN 1 ELSE 0 END WHERE `id` IN (" +
                fragen + ")",
            ids);
  };
  art.zuruecknehmen = [&] { stand.zuruecknehmen(); };
  art.festhalten = [&] { stand.festhalten(); };
  return stueckSchreiben(imp, rows, verweigert, erledigt, start, art);
}

namespace {
Ergebnis gespeicherteAblehnung(const PendingRow& r) { return {"error", r.Label, r.Message}; }
}  // namespace

Repository::Zwischenstand Repository::Stand(int64_t id) const {
  Zwischenstand z;
  z.Gespeichert =
      DB.queryRow("SELECT COUNT(*) FROM `import_commit_rows` WHERE `import_id` = ?", {id}).get<int64_t>(0);
  if (z.Gespeichert > 0) z.Laeuft = db::Lease::Belegt(DB, "import-" + std::to_string(id));
  return z;
}

CommitResult Repository::Commit(int64_t id) {
  ImportSummary s;
  try {
    s = Get(id);
  } catch (const std::exception&) {
    // A commit killed between using up the preview and removing the
    // records leaves them behind; the next confirmation finds the preview
    // gone and takes them along.
    if (!fs::exists(pendingPath(id))) vermerkeEntfernen(DB, id);
    throw;
  }
  // One confirmation at a time, across threads and processes; a holder that
  // died frees it when its lease runs out.
  auto lease = db::Lease::Nehmen(DB, "import-" + std::to_string(id), std::chrono::seconds(120));
  if (!lease) throw Conflict("Import nicht gefunden: der Import wird bereits übernommen");
  // Taken: the preview may have been used up between loading and taking.
  if (!fs::exists(pendingPath(id))) {
    vermerkeEntfernen(DB, id);
    throw NotFound("Import nicht gefunden: die Vorschau wurde bereits übernommen");
  }

  std::map<int64_t, std::string> erledigt;
  for (const auto& row : DB.query("SELECT `row_id`, `status` FROM `import_commit_rows` WHERE `import_id` = ?", {id}))
    erledigt[row.get<int64_t>(0)] = row.get<std::string>(1);

  CommitResult out;
  auto zaehlen = [&](const std::string& status) {
    if (out.Counts[status]++ == 0) out.Statuses.push_back(status);
  };
  auto ergebnis = [&](const PendingRow& r, const Ergebnis& e) {
    if (auto it = erledigt.find(r.ID); it != erledigt.end()) {
      zaehlen(it->second == "create_or_update" ? r.Status : it->second);
      return;
    }
    if (e.Status.empty()) {
      zaehlen(r.Status);  // written by an earlier run meanwhile
      return;
    }
    // A row refused for a full disk or a database out of reach is no fault
    // of the row: the run stops there, the rows saved so far stay, and the
    // preview stays for the next confirmation to take the rest (as the
    // import's page says), instead of using it up with every later row
    // "skipped".
    if (e.Status == "error" && e.Message.rfind(kSpeicherVollText, 0) == 0)
      throw SpeicherVoll("Import " + std::to_string(id) + ", Zeile " + std::to_string(r.RowIndex) + ": " + e.Message);
    if (e.Status == "error" && e.Message.rfind(kDatenbankWegText, 0) == 0)
      throw db::Unerreichbar("Import " + std::to_string(id) + ", Zeile " + std::to_string(r.RowIndex) + ": " + e.Message);
    zaehlen(e.Status);
    if (e.Status == "error")
      out.Errors.push_back("Zeile " + std::to_string(r.RowIndex) + ": " +
                           legacyMeldung(s.Import.ProfileLabel, s.Import.Entity, e.Message));
    else if (e.Message.find(betriebe::kNichtUebernommen) != std::string::npos)
      out.Hinweise.push_back("Zeile " + std::to_string(r.RowIndex) + ": " + e.Message);
  };

  // Customer and article rows go in chunks; what they read before (keys,
  // refusals) is read before the chunk's transaction, so that it never
  // waits on itself for the writer.
  const bool kundenZeilen = s.Import.Entity == "customers";
  const bool artikelZeilen = s.Import.Entity == "products";
  const bool stueckweise = kundenZeilen || artikelZeilen;
  std::vector<Zeile> zeilen;
  std::vector<std::optional<Ergebnis>> verweigert;
  Schluessel keys;
  if (stueckweise) {
    zeilen.reserve(s.Rows.size());
    for (const auto& r : s.Rows) zeilen.push_back(umnummeriert(s.Import.Entity, s.Import.Renumber, r.Row));
    verweigert.reserve(zeilen.size());
    for (size_t j = 0; j < zeilen.size(); ++j)
      verweigert.push_back(s.Rows[j].Status == "error" ? std::optional<Ergebnis>(gespeicherteAblehnung(s.Rows[j]))
                                                       : betriebDerZeileErlaubt(zeilen[j]));
    keys = schluesselLesen(s.Import.Entity, zeilen);
  }
  // the VAT rates the subscription product rows are held to, read once
  if (s.Import.Entity == "subscription_products") keys.steuersaetze = schema::Steuersaetze::Laden(DB);
  std::map<std::string, int64_t>* nummern = kundenZeilen && !keys.kundenUngenau ? &keys.kunden : nullptr;
  Artikelstueck artikelstand;
  if (artikelZeilen && !keys.artikelUngenau) artikelstand.keys = &keys;

  auto letzteErneuerung = std::chrono::steady_clock::now();
  for (size_t i = 0; i < s.Rows.size();) {
    if (std::chrono::steady_clock::now() - letzteErneuerung > std::chrono::seconds(20)) {
      if (!lease->Erneuern()) throw Conflict("Import nicht gefunden: die Übernahme wurde unterbrochen");
      letzteErneuerung = std::chrono::steady_clock::now();
    }
    const PendingRow& r = s.Rows[i];
    if (erledigt.count(r.ID)) {
      ergebnis(r, {});
      ++i;
      continue;
    }
    // A row the preview refused is refused as it was shown: the commit
    // writes what the preview promised and nothing else.
    if (r.Status == "error") {
      ergebnis(r, gespeicherteAblehnung(r));
      ++i;
      continue;
    }
    if (stueckweise) {
      auto stueck = kundenZeilen ? kundenStueck(s.Import, s.Rows, zeilen, verweigert, erledigt, i, nummern)
                                : artikelStueck(s.Import, s.Rows, zeilen, verweigert, erledigt, i, artikelstand);
      if (!stueck.empty()) {
        for (const auto& [j, e] : stueck) ergebnis(s.Rows[j], e);
        i = stueck.back().first + 1;
        continue;
      }
    }
    ergebnis(r, zeileSchreiben(s.Import, r, s.Import.Entity == "subscription_products" ? &keys : nullptr));
    // A row written alone may have drawn a number the keys read before do
    // not know: later rows ask the database for theirs.
    nummern = nullptr;
    artikelstand.keys = nullptr;
    artikelstand.produktSteuersatz.clear();
    ++i;
  }
  // Used up only now that every row is through.
  {
    std::lock_guard<std::mutex> sperre(paketSperre());
    std::error_code ec;
    fs::remove(pendingPath(id), ec);
    if (ec) log::line(log::kWarnung, "Importvorschau " + std::to_string(id) + " nicht entfernt: " + ec.message());
  }
  vermerkeEntfernen(DB, id);
  return out;
}

betriebe::BetriebFreigabe Repository::kundenFreigabe() const {
  if (!ErlaubteBetriebe) return betriebe::BetriebFreigabe::Alle();
  return betriebe::BetriebFreigabe::Nur(*ErlaubteBetriebe);
}

}  // namespace kh::dataimport
