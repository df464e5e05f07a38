// The frame of the audit export: the archive with its work folder and the
// ZIP, the page frame and style sheet, the start page, the status chip and
// the small text functions, and the order of the building steps.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>

#include "common/tempdatei.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "finance/audit/audit_intern.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "uploadpath/uploadpath.h"
#include "ziplimit/schreiben.h"

namespace kh::finance {

namespace fs = std::filesystem;

namespace {

// A fresh private folder below the system's temporary folder.
fs::path neuerOrdner(const char* praefix) {
  // There is no return after the handler: rethrowWrapped() has to leave by an exception, and it
  // needs the one being handled, so it can only be called from within a catch block.
  try {
    return tempdatei::verzeichnis(praefix);
  } catch (const std::exception&) {
    rethrowWrapped("Arbeitsordner für den Prüfungsexport konnte nicht angelegt werden");
  }
}

// Both callers are destructors, so a failed removal is taken through the error code and logged
// instead of thrown. A folder that could not be removed stays on the disk.
void ordnerEntfernen(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) log::line(log::kWarnung, "Arbeitsordner " + p.string() + " nicht entfernt: " + ec.message());
}

}  // namespace

// Removes the whole folder around the file, not just the file. The path given to the constructor
// must therefore lie in a folder of its own; in a shared one everything beside it would be deleted
// too.
AuditZipDatei::~AuditZipDatei() { ordnerEntfernen(pfad_.parent_path()); }

// Asks the disk on each call and throws a filesystem error when the file cannot be read; before
// the archive is written there is no size.
std::uintmax_t AuditZipDatei::Groesse() const { return fs::file_size(pfad_); }

// ---- archive -------------------------------------------------------------------

auditArchive::auditArchive() : dir_(neuerOrdner("kh-pruefexport-")) {}

// All generated pages go with the folder, so zipFile() must have run while the object lives. The
// finished ZIP lies in a different folder and is not touched.
auditArchive::~auditArchive() { ordnerEntfernen(dir_); }

// A second call with the same path gets the same work file and replaces its content, so the
// archive keeps one entry per path.
void auditArchive::addBytes(const std::string& path, std::string_view bytes) {
  fs::path datei = arbeitsdatei(path);
  std::FILE* f = std::fopen(datei.c_str(), "wb");
  if (!f) throw Error("Prüfungsexport: " + path + " kann nicht geschrieben werden");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the expression so that it runs even after a short write; with the
  // operands swapped the handle would leak. Its result counts because buffered bytes may reach the
  // disk only now, and a full disk shows up here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw Error("Prüfungsexport: " + path + " kann nicht geschrieben werden");
}

// The returned object owns the open handle. The caller has to end with schliessen(), as only that
// reports a failed last write; the destructor closes silently.
auditArchive::Teildatei auditArchive::addInPieces(const std::string& path) {
  fs::path datei = arbeitsdatei(path);
  std::FILE* f = std::fopen(datei.c_str(), "wb");
  if (!f) throw Error("Prüfungsexport: " + path + " kann nicht geschrieben werden");
  return Teildatei(f, path);
}

// Registers the path and hands out the place on disk without creating anything. The caller must
// have written and closed that file before lesen() or zipFile() comes to it.
fs::path auditArchive::addWrittenElsewhere(const std::string& path) { return arbeitsdatei(path); }

// Work files are named by a running number instead of their archive path, so no subfolders are
// needed and no character of a path reaches the file system. The number is used up only for a new
// path: "index.html" gets 1, the next path 2, and "index.html" asked for again still 1.
fs::path auditArchive::arbeitsdatei(const std::string& path) {
  auto [it, neu] = generated_.try_emplace(path, n_ + 1);
  if (neu) ++n_;
  return dir_ / std::to_string(it->second);
}

auditArchive::Teildatei::~Teildatei() {
  // Left open only on the way out of a failed export, whose archive is
  // discarded with its work folder.
  if (f_) std::fclose(f_);
}

// Writing after schliessen() throws as well, since the handle is then null; a late piece cannot
// vanish unnoticed.
void auditArchive::Teildatei::schreiben(std::string_view teil) {
  if (!f_ || std::fwrite(teil.data(), 1, teil.size(), f_) != teil.size())
    throw Error("Prüfungsexport: " + path_ + " kann nicht geschrieben werden");
}

void auditArchive::Teildatei::schliessen() {
  // The handle is cleared before closing, so the destructor does not close it a second time even
  // when this close fails. A second call finds null and throws.
  std::FILE* f = std::exchange(f_, nullptr);
  if (!f || std::fclose(f) != 0) throw Error("Prüfungsexport: " + path_ + " kann nicht geschrieben werden");
}

// Drops the answer of anhaengen(). A caller that links to the file needs that answer, because the
// file may already lie in the archive under another path.
void auditArchive::addAttachment(const std::string& path, const std::string& diskPath) { anhaengen(path, diskPath); }

// Returns the archive path under which the file is found and whether this call added it. A file on
// disk goes in once: after "a/x.pdf" was registered, asking for "b/y.pdf" with the same disk file
// returns "a/x.pdf" and false. Links must use the returned path, and counts the flag. An empty
// path or disk path registers nothing and also returns false.
std::pair<std::string, bool> auditArchive::anhaengen(const std::string& path, const std::string& diskPath) {
  if (path.empty() || diskPath.empty()) return {path, false};
  std::error_code ec;
  // Links and ".." are resolved so that different spellings of one file give the same key. If that
  // fails, the path as given serves as the key.
  std::string schluessel = std::filesystem::weakly_canonical(diskPath, ec).string();
  if (ec || schluessel.empty()) schluessel = diskPath;
  if (auto it = nachDatei_.find(schluessel); it != nachDatei_.end()) return {it->second, false};
  attachments_[path] = diskPath;
  nachDatei_.emplace(schluessel, path);
  return {path, true};
}

std::string auditArchive::lesen(const std::string& path) const {
  auto it = generated_.find(path);
  // A path that was never generated gives an empty text, just like an empty file; only a
  // registered file that cannot be opened throws. Attachments are not found here.
  if (it == generated_.end()) return {};
  std::FILE* f = std::fopen((dir_ / std::to_string(it->second)).c_str(), "rb");
  if (!f) throw Error("Prüfungsexport: " + path + " kann nicht gelesen werden");
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Only the pages produced by the export, without the attached files, which are kept in a separate
// table.
std::vector<std::string> auditArchive::generatedPaths() const {
  std::vector<std::string> out;
  for (const auto& [p, d] : generated_) out.push_back(p);
  return out;
}

// Writes the generated files first and then the attachments, all with the same time stamp.
// Generated files are not probed beforehand as the attachments are: they belong to the export
// itself, while an attachment may have disappeared since.
void auditArchive::zipFile(const fs::path& ziel, std::time_t zeit) const {
  ziplimit::Dateizip zip(ziel.string());
  // std::map orders by bytes already.
  for (const auto& [p, n] : generated_) zip.dateiHinzufuegen(p, (dir_ / std::to_string(n)).string(), zeit);
  for (const auto& [p, d] : attachments_) {
    // A file gone or unreadable since it was registered is left out.
    std::FILE* f = std::fopen(d.c_str(), "rb");
    if (!f) continue;
    std::fclose(f);
    zip.dateiHinzufuegen(p, d, zeit);
  }
  zip.schliessen();
}

// ---- text functions ------------------------------------------------------------

std::string auditEsc(std::string_view s) { return httpd::htmlEscape(s); }

std::string auditNL2BR(std::string_view s) {
  // Escaping has to come before the line breaks are replaced; the other way round the inserted
  // tags would be escaped and shown as text.
  std::string e = auditEsc(s), out;
  out.reserve(e.size());
  for (char c : e) {
    if (c == '\n') out += "<br>";
    else out.push_back(c);
  }
  return out;
}

std::string auditBemerkung(std::string_view notes) {
  // Notes of blanks only give no block at all. Otherwise the text goes in as it is, with its line
  // breaks and outer blanks.
  if (trim(notes).empty()) return {};
  return "<div class=\"feld-block\"><div class=\"feld-label\">Bemerkung</div><div class=\"feld-wert\">" +
         auditNL2BR(notes) + "</div></div>";
}

// One step up for each folder level of the page that carries the link: "berichte/2026" gives
// "../../buchungen/", and an empty folder gives "buchungen/". Empty parts from a leading, doubled
// or trailing slash do not count as levels.
std::string auditBuchungHref(std::string_view folder) {
  std::string out;
  for (const auto& seg : split(folder, '/'))
    if (!seg.empty()) out += "../";
  return out + "buchungen/";
}

std::string auditDate(std::string_view s) { return fmtde::Date(fmtde::Arg(s)); }

std::string auditMoney(double v) { return fmtde::Money(v); }

// Each run of other characters becomes one underscore: "Rechnung 12 / 3.pdf" gives
// "Rechnung_12_3.pdf". Slashes are replaced too, so the result is always a single path component.
// Different names can end up equal, so the result alone is no unique key. "beleg" stands in only
// for an empty text; "///" gives "_".
std::string auditSafeFileName(std::string_view s) {
  std::string out;
  bool lauf = false;
  // Umlauts written out ("März" gives "Maerz"), as the DATEV files do.
  for (unsigned char c : asciiUmschrift(s)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (ok) {
      out.push_back(char(c));
      // Only replaced characters form a run. An underscore from the input ends it, so "a_ b" gives
      // "a__b".
      lauf = false;
    } else if (!lauf) {
      out.push_back('_');
      lauf = true;
    }
  }
  return out.empty() ? "beleg" : out;
}

std::string auditExportFilename(int year, int firstMonth, int lastMonth) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Rechnungspruefungs_Export_%d_M%02d-%02d.zip", year, firstMonth, lastMonth);
  return buf;
}

// Pads to at least six places and never cuts: 42 gives "000042", 1234567 stays as it is.
std::string auditID6(int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(id));
  return buf;
}

// The trim removes the joining blank when the number or the name is empty.
std::string auditKonto(const std::string& nr, const std::string& name) { return trim(nr + " " + name); }

std::string auditUTF8(std::string s) {
  if (validUTF8(s)) return s;
  std::string out;
  out.reserve(s.size() + 8);
  // The loop has no step of its own: nextRune() moves `i` on. Only text that failed the check
  // above is rebuilt this way; valid text is returned unchanged.
  for (std::size_t i = 0; i < s.size();) appendUTF8(out, nextRune(s, i));
  return out;
}

// Turns a stored path into the real file below the uploads folder. An empty path, a missing file
// or folder, a place outside and anything but a regular file all give nullopt, so the caller has
// one case to handle and no exception for a lost file.
std::optional<fs::path> auditDiskPath(const std::string& uploadsDir, const std::string& stored) {
  std::string s = trim(stored);
  if (s.empty() || uploadsDir.empty()) return std::nullopt;
  std::error_code ec;
  // The base is resolved like the candidate below. If the uploads folder is itself reached through
  // a link, comparing an unresolved base would reject every file.
  fs::path basis = fs::canonical(uploadsDir, ec);
  if (ec) return std::nullopt;
  // An absolute path is accepted here, but it has to pass the same check against the base.
  fs::path kandidat = fs::path(s).is_absolute() ? fs::path(s) : uploadpath::Resolve(uploadsDir, s);
  fs::path echt = fs::canonical(kandidat, ec);
  if (ec) return std::nullopt;
  // Below the uploads folder after every link is resolved, or not at all:
  // the archive leaves the company.
  auto [b, e] = std::mismatch(basis.begin(), basis.end(), echt.begin(), echt.end());
  // The paths are compared component by component, so with the base /srv/uploads a file in
  // /srv/uploads-alt does not pass, as it would with a comparison of text prefixes. The second
  // condition rejects the uploads folder itself.
  if (b != basis.end() || e == echt.end()) return std::nullopt;
  if (!fs::is_regular_file(echt, ec)) return std::nullopt;
  return echt;
}

// ---- page frame ------------------------------------------------------------------

auditMetaTable auditMeta(int year, int firstMonth, int lastMonth, const std::string& von, const std::string& bis) {
  // Every page of an export gets its header from this table or a copy with more entries; the keys
  // must match the list in auditHTMLLayout(), which sets their order.
  auditMetaTable m;
  char buf[64];
  m["Jahr"] = std::to_string(year);
  std::snprintf(buf, sizeof buf, "%02d bis %02d", firstMonth, lastMonth);
  m["Monate"] = buf;
  m["Zeitraum"] = auditDate(von) + " bis " + auditDate(bis);
  m["Erstellt am"] = uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M");
  return m;
}

// Built once and then handed out by reference. The sheet is copied into each page, so a page needs
// no second file to be displayed. The nine column widths of the journal table go by position and
// add up to 100 %; a column added or moved there needs them adjusted.
const std::string& auditStyleSheet() {
  static const std::string css = R"CSS(
*{box-sizing:border-box}
body{margin:0;padding:26px;font-family:Inter,Arial,sans-serif;font-size:14px;line-height:1.5;color:#0f172a;background:linear-gradient(180deg,#e0f2fe 0%,#f1f5f9 45%,#e2e8f0 100%);min-height:100vh}
.container{max-width:1600px;margin:0 auto}
a{color:#1d4ed8}
.header{position:relative;overflow:hidden;background:linear-gradient(135deg,#0f172a,#1d4ed8);color:#fff;border-radius:26px;padding:24px 28px;margin-bottom:20px;box-shadow:0 18px 40px rgba(15,23,42,.25)}
.header::after{content:"";position:absolute;right:-60px;bottom:-60px;width:220px;height:220px;border-radius:50%;background:rgba(255,255,255,.08)}
.header h1{font-size:30px;margin:10px 0 8px;line-height:1.2}
.marke{display:flex;align-items:center;gap:10px;font-size:16px}
.marke-logo{width:26px;height:26px;flex:none}
.marke-text b{font-weight:800}
.eyebrow{display:inline-block;margin-top:12px;padding:3px 10px;border-radius:999px;background:rgba(255,255,255,.16);font-size:11px;font-weight:700;letter-spacing:.06em;text-transform:uppercase}
.meta{display:flex;flex-wrap:wrap;gap:6px 10px;font-size:12px;color:#bfdbfe}
.meta b{color:#fff}
.meta-sep{opacity:.5}
.lead{color:#475569}
.grid{display:grid;grid-template-columns:1fr 1fr;gap:16px;margin-bottom:16px}
@media (max-width:980px){.grid{grid-template-columns:1fr}}
.card{background:#fff;border-radius:22px;box-shadow:0 8px 24px rgba(15,23,42,.08);margin-bottom:16px;overflow:hidden}
.card-header{display:flex;justify-content:space-between;align-items:center;gap:12px;flex-wrap:wrap;padding:14px 18px;font-weight:700;border-bottom:1px solid #e2e8f0;background:#f8fafc}
.card-body{padding:16px 18px}
.table-wrap{overflow-x:auto;border:1px solid #e2e8f0;border-radius:14px}
.table{width:100%;border-collapse:collapse;font-size:12px}
.table th{position:sticky;top:0;background:#eff6ff;text-transform:uppercase;font-size:11px;letter-spacing:.04em;text-align:left;padding:8px;border-bottom:1px solid #cbd5e1}
.table td{padding:7px 8px;border-bottom:1px solid #eef2f7;vertical-align:top}
.table tbody tr:nth-child(even){background:#f8fafc}
.table tbody tr:hover{background:#eef6ff}
.row-storno,.table tbody tr.row-storno{background:#fef2f2}
.row-cancelled,.table tbody tr.row-cancelled{background:#f1f5f9;color:#64748b}
.status-chip,.badge{display:inline-block;padding:2px 9px;border-radius:999px;font-size:11px;font-weight:700;background:#e2e8f0;color:#334155}
.badge-storno,.badge-danger{color:#b91c1c;background:#fee2e2;border:1px solid #dc2626}
.badge-cancelled{color:#475569;background:#e2e8f0}
.badge-success{color:#15803d;background:#dcfce7}
.text-end{text-align:right}
.muted{color:#64748b}
.small{font-size:11px}
.link{color:#1d4ed8;font-weight:700;text-decoration:none}
.link:hover{text-decoration:underline}
.pill-nav{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:16px}
.pill-link{display:inline-block;padding:4px 12px;border:1px solid #93c5fd;border-radius:999px;background:#fff}
.kpi{font-size:32px;font-weight:900}
.panel-note{background:#eff6ff;border:1px solid #bfdbfe;border-radius:14px;padding:12px 16px;margin-bottom:16px}
.status-note{display:block;margin-top:3px}
.list-links{margin:0;padding-left:18px}
.list-links li{margin-bottom:8px}
.search-toolbar{display:flex;flex-wrap:wrap;gap:10px;align-items:center;margin-bottom:12px}
.search-input{flex:1 1 320px;padding:8px 12px;border:1px solid #cbd5e1;border-radius:12px;font:inherit}
.search-input:focus{outline:none;border-color:#2563eb;box-shadow:0 0 0 3px rgba(37,99,235,.25)}
.journal-table{table-layout:fixed}
.journal-table td{word-break:break-all;overflow-wrap:anywhere}
.journal-table th:nth-child(1){width:7%}.journal-table th:nth-child(2){width:8%}.journal-table th:nth-child(3){width:9%}
.journal-table th:nth-child(4){width:11%}.journal-table th:nth-child(5){width:12%}.journal-table th:nth-child(6){width:29%}
.journal-table th:nth-child(7){width:9%}.journal-table th:nth-child(8){width:9%}.journal-table th:nth-child(9){width:6%;text-align:right}
.satz{display:flex;align-items:center;gap:18px;flex-wrap:wrap}
.satz-konto{flex:1 1 200px}
.satz-pfeil{font-size:24px;color:#64748b}
.satz-betrag{margin-left:auto;text-align:right}
.satz-label{font-size:11px;text-transform:uppercase;letter-spacing:.05em;color:#64748b}
.satz-wert{font-size:16px;font-weight:700}
.satz-text{margin-top:14px;padding-top:12px;border-top:1px solid #e2e8f0}
@media (max-width:640px){.satz-pfeil{display:none}.satz-betrag{margin-left:0;text-align:left}}
.feldraster{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:12px}
.feld-label{font-size:11px;text-transform:uppercase;color:#64748b}
.feld-wert{font-weight:600}
.feld-block{margin-top:14px;padding-top:12px;border-top:1px solid #e2e8f0}
.fuss{text-align:center;font-size:12px;color:#64748b;margin:24px 0 8px}
.fuss a{color:#1d4ed8}
)CSS";
  return css;
}

// Title and header entries are escaped here, but `body` goes in as finished HTML, so whoever
// builds it must escape the data in it.
std::string auditHTMLLayout(const std::string& title, const std::string& body, const auditMetaTable& meta) {
  // Fixes the order of the header entries, which the table's own order would not give: "Jahr"
  // comes before "Betrieb". Any other key follows after these.
  static const char* feste[] = {"Jahr", "Monate", "Zeitraum", "Erstellt am", "Monat", "Ansicht", "Buchung", "Betrieb"};
  std::vector<std::pair<std::string, std::string>> items;
  for (const char* k : feste) {
    auto it = meta.find(k);
    // A known entry with an empty value is dropped, while an additional one is shown even when
    // empty.
    if (it != meta.end() && !it->second.empty()) items.emplace_back(it->first, it->second);
  }
  for (const auto& [k, v] : meta) {
    bool fest = false;
    for (const char* f : feste) fest = fest || k == f;
    if (!fest) items.emplace_back(k, v);
  }
  std::string t = auditEsc(title);
  std::string out;
  out.reserve(auditStyleSheet().size() + body.size() + 2048);
  out += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"UTF-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>";
  out += t;
  out += "</title>\n<style>";
  out += auditStyleSheet();
  out += "</style>\n</head>\n<body>\n<div class=\"container\">\n<div class=\"header\">\n<div class=\"marke\">"
         "<svg class=\"marke-logo\" viewBox=\"0 0 26 26\" width=\"26\" height=\"26\" aria-hidden=\"true\">"
         "<rect x=\"1\" y=\"1\" width=\"24\" height=\"24\" rx=\"7\" fill=\"#ffffff\" fill-opacity=\"0.16\"/>"
         "<path d=\"M6 13 13 7l7 6M8 11.5V19h10v-7.5M11.5 19v-4h3v4\" fill=\"none\" stroke=\"#ffffff\" "
         "stroke-width=\"2.2\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/></svg>"
         "<span class=\"marke-text\">Kontor<b>Buchhaus</b></span></div>\n"
         "<div class=\"eyebrow\">Rechnungsprüfungs-Export</div>\n<h1>";
  out += t;
  out += "</h1>\n";
  if (!items.empty()) {
    out += "<div class=\"meta\">";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += "<span class=\"meta-sep\">•</span>";
      out += "<span><b>" + auditEsc(items[i].first) + ":</b> " + auditEsc(items[i].second) + "</span>";
    }
    out += "</div>\n";
  }
  out += "</div>\n";
  out += body;
  out += "\n<div class=\"fuss\">Erstellt mit KontorBuchhaus</div>\n</div>\n</body>\n</html>\n";
  return out;
}

// Returns the chip and the note separately, so that the caller can place them apart. Without a
// label the booking counts as active and a note is ignored; without a note the second part is
// empty.
std::pair<std::string, std::string> auditStatusHTML(const auditBookingStatus& s) {
  if (s.Label.empty()) return {"<span class=\"muted\">Aktiv</span>", ""};
  std::string chip = "<span class=\"status-chip " + auditEsc(s.BadgeClass) + "\">" + auditEsc(s.Label) + "</span>";
  std::string note;
  if (!s.Note.empty())
    note = "<span class=\"small status-note " + auditEsc(s.BadgeClass) + "\">" + auditEsc(s.Note) + "</span>";
  return {chip, note};
}

// ---- start page ------------------------------------------------------------------

void auditBuildIndex(auditArchive& a, int year, int firstMonth, int lastMonth,
                     const std::vector<AuditIntegrityIssue>& issues, bool hasStock, const auditMetaTable& meta,
                     const std::vector<auditReceiptLink>& betriebe) {
  std::string n = std::to_string(issues.size());
  std::string b;
  // The warning stands at the top and appears only with findings; the list below always links to
  // the check and shows either OK or the number.
  if (!issues.empty()) {
    b += "<div class=\"panel-note\" style=\"border-color:#dc2626;background:#fef2f2\"><b>Achtung:</b> Die "
         "Integritätsprüfung der Belege hat " +
         n +
         " Auffälligkeit(en) gefunden – siehe <a class=\"link\" "
         "href=\"berichte/integritaetspruefung.html\">Integritätsprüfung</a>.</div>\n";
  }
  b += "<div class=\"panel-note\">Alle Beleglinks sind relativ und funktionieren direkt innerhalb des entpackten "
       "Archivs. Das Buchungsjournal liegt zusätzlich als ODS-Datei bei und ist in HTML monatsweise "
       "aufgeteilt.</div>\n";
  // Inserts link and text unescaped, which is fine for the fixed texts; values from the data must
  // be escaped by the caller, as the loop over `betriebe` does.
  auto li = [](const std::string& href, const std::string& text) {
    return "<li><a class=\"link\" href=\"" + href + "\">" + text + "</a></li>\n";
  };
  b += "<div class=\"grid\">\n<div class=\"card\"><div class=\"card-header\">Inhalt</div><div class=\"card-body\">"
       "<ul class=\"list-links\">\n";
  b += li("berichte/guv.html", "Gewinn- und Verlustrechnung (GuV)");
  b += li("berichte/bilanz.html", "Bestandskonten: Veränderungen im Zeitraum (Aktiva / Passiva mit Ergebnis)");
  b += li("steuern/index.html", "EÜR und Umsatzsteuer (je Betrieb und gesamt)");
  b += li("berichte/buchungsjournal.html", "Buchungsjournal (Start mit erstem Monat)");
  b += li("berichte/buchungsjournal-gesamt.html", "Buchungsjournal (Gesamtansicht optional)");
  b += li("berichte/buchungsjournal.ods", "Buchungsjournal (ODS)");
  b += li("berichte/buchungsjournal.pdf", "Buchungsjournal (PDF)");
  b += li("berichte/inventarverzeichnis.html", "Inventarverzeichnis (Anlagen, Stichtagswerte)");
  b += li("berichte/vermoegensbilanz.html", "Vermögensübersicht (Eigenkapital)");
  // The stock page is not part of every export, and without this condition the start page could
  // carry a dead link.
  if (hasStock) b += li("berichte/lagerbestand.html", "Warenbestand der Betriebe (Einkaufspreise)");
  for (const auto& l : betriebe) b += li(auditEsc(l.Href), auditEsc(l.Label));
  b += li("berichte/korrekturprotokoll.html", "Korrekturprotokoll (direkte Buchungskorrekturen)");
  b += "<li><a class=\"link\" href=\"berichte/integritaetspruefung.html\">Integritätsprüfung der Belege</a> ";
  b += issues.empty() ? "<span class=\"badge badge-success\">OK</span>"
                      : "<span class=\"badge badge-danger\">" + n + " Auffälligkeit(en)</span>";
  b += "</li>\n</ul></div></div>\n";
  char zeitraum[64];
  // The months 1 to 3 of 2026 give "01/2026 - 03/2026".
  std::snprintf(zeitraum, sizeof zeitraum, "%02d/%d - %02d/%d", firstMonth, year, lastMonth, year);
  b += "<div class=\"card\"><div class=\"card-header\">Zeitraum</div><div class=\"card-body\"><div class=\"kpi\">";
  b += zeitraum;
  b += "</div><p>Der Export bündelt Journal, Berichte, Inventar, Lagerbestand, Betriebe-Rechnungen und alle "
       "verknüpften PDF-/XML-Belege in einem ZIP-Archiv.</p></div></div>\n</div>\n";
  a.addText("index.html", auditHTMLLayout("Rechnungsprüfungs-Export " + std::to_string(year), b, meta));
}

// ---- the export ------------------------------------------------------------------

AuditExportResult BuildAuditExport(const db::DB& db, const BookingRepository& bookings, const std::string& uploadsDir,
                                   int year, int firstMonth, int lastMonth, const std::string& von,
                                   const std::string& bis) {
  // Computed once for the whole export, so all pages carry the same time of creation.
  auditMetaTable meta = auditMeta(year, firstMonth, lastMonth, von, bis);
  // Lives on the stack, so an exception in any step below removes the work folder with everything
  // written so far.
  auditArchive a;
  try {
    // This builder returns its pages instead of writing them, while the later ones receive the
    // archive and add to it themselves.
    for (const auto& [pfad, seite] : auditBuildFinancialHTML(db, year, von, bis, meta)) a.addText(pfad, seite);
  } catch (const std::exception&) {
    rethrowWrapped("GuV/Bilanz-Ermittlung fehlgeschlagen");
  }
  std::vector<auditJournalRow> rows;
  try {
    // Loaded once and used three times: for the journal, for the integrity check and for the
    // booking count. All three therefore speak of the same bookings.
    rows = auditJournalRows(db, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Buchungsjournal laden fehlgeschlagen");
  }
  auditJournalResult journal;
  try {
    journal = auditBuildJournalHTML(a, db, uploadsDir, year, firstMonth, lastMonth, meta, rows);
  } catch (const std::exception&) {
    rethrowWrapped("Buchungsjournal exportieren fehlgeschlagen");
  }
  int64_t inventar = 0;
  try {
    inventar = auditBuildInventory(a, db, bookings, uploadsDir, bis, year, meta);
  } catch (const std::exception&) {
    rethrowWrapped("Inventar exportieren fehlgeschlagen");
  }
  try {
    auditBuildVermoegen(a, db, bookings, uploadsDir, bis, year, meta);
  } catch (const std::exception&) {
    rethrowWrapped("Vermögensübersicht exportieren fehlgeschlagen");
  }
  bool lager = false;
  try {
    // Tells whether the archive has a stock page; the start page takes its link from this.
    lager = auditBuildStock(a, db, bis, year, meta);
  } catch (const std::exception&) {
    rethrowWrapped("Lagerbestand exportieren fehlgeschlagen");
  }
  std::pair<std::vector<auditReceiptLink>, int64_t> betriebe;
  try {
    betriebe = auditBuildBetriebeInvoices(a, db, uploadsDir, von, bis, meta);
  } catch (const std::exception&) {
    rethrowWrapped("Betriebsrechnungen exportieren fehlgeschlagen");
  }
  try {
    auditBuildSteuern(a, db, von, bis, meta);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR/UStVA exportieren fehlgeschlagen");
  }
  auditBuildKorrekturen(a, db, von, bis, meta);
  auditBuildIntegrity(a, rows, journal.Issues, meta);
  // Comes last among the pages, as it needs the findings of the journal, the stock flag and the
  // links of the businesses.
  auditBuildIndex(a, year, firstMonth, lastMonth, journal.Issues, lager, meta, betriebe.first);

  AuditExportResult r;
  r.Filename = auditExportFilename(year, firstMonth, lastMonth);
  // A folder for the ZIP alone, because AuditZipDatei removes the parent folder of its file. It is
  // not the work folder, which disappears when this function returns.
  fs::path ordner = neuerOrdner("kh-pruefzip-");
  // The owner exists before the file is written, so a failure while zipping removes the
  // half-written archive too.
  auto zip = std::make_shared<AuditZipDatei>(ordner / r.Filename);
  try {
    a.zipFile(zip->Pfad(), std::time_t(uhr::jetztSekunden()));
  } catch (const std::exception&) {
    rethrowWrapped("ZIP-Erzeugung fehlgeschlagen");
  }
  r.Zip = std::move(zip);
  r.BookingCount = int64_t(rows.size());
  // Sums what the journal, the inventory and the invoices of the businesses each report for their
  // own part.
  r.ReceiptCount = journal.ReceiptCount + inventar + betriebe.second;
  // Moved only now, after the integrity page and the start page have read the findings.
  r.IntegrityIssues = std::move(journal.Issues);
  return r;
}

}  // namespace kh::finance
