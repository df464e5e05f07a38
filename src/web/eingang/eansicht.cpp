// The e-invoice viewer of an incoming invoice: the file as it was received,
// read, checked and shown as a formatted document with its check report,
// and the attachments it carries, taken out into a folder of their own.
// The rendered document is foreign content: it is served in a sandbox that
// keeps its inline script away from the application's origin.
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "audit/audit.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "mailtexte/mailtexte.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/render.h"
#include "web/anfrage.h"
#include "web/belege/belegmail.h"
#include "web/belege/mailtexte_werte.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/eingang/incoming.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "xrviewer/check/check.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/parse.h"
#include "xrviewer/render/render.h"

namespace kh::web {

// These descriptions make the structs readable for the templates. In eAnhang they also name the
// methods Vorschau and Symbol, so renaming one of them means changing this list and the templates
// that use it.
BOOST_DESCRIBE_STRUCT(eBefund, (), (Stufe, Regel, Text))
BOOST_DESCRIBE_STRUCT(eBefundGruppe, (), (Stufe, Titel, Befunde))
BOOST_DESCRIBE_STRUCT(ePruefStatus, (),
                      (Stufe, Fehler, Hinweise, Infos, Standard, Version, VersionKurz, Befunde, Gruppen, Anhaenge,
                       PDFQuelle))
BOOST_DESCRIBE_STRUCT(eAnhang, (), (Nr, Name, Datei, Mime, Beschreibung, URI, Quelle, Groesse, Vorschau, Symbol))

namespace {

namespace ein = betriebe::eingang;
namespace fs = std::filesystem;
namespace xr = xrviewer;

constexpr int64_t kQuelleMax = 105906176;      // 101 MiB
constexpr size_t kAnhangMax = size_t(104857600);  // 100 MiB

// The extension with its dot in lower case, taken from the file name alone so that a dot in a
// folder name does not count: "a.b/Rechnung.PDF" gives ".pdf", "a.b/Rechnung" gives an empty text.
std::string endungKlein(const std::string& datei) {
  std::string n = fs::path(datei).filename().string();
  size_t p = n.rfind('.');
  return p == std::string::npos ? "" : toLower(n.substr(p));
}

bool bildEndung(const std::string& e) {
  return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".gif" || e == ".webp";
}

// The stored path resolved below the uploads directory, or empty when it
// would lead outside it.
fs::path sichererPfad(const std::string& uploads, const std::string& gespeichert) {
  std::error_code ec;
  const fs::path basis = fs::absolute(uploads, ec).lexically_normal();
  const fs::path pfad = fs::absolute(uploadpath::Resolve(basis, gespeichert), ec).lexically_normal();
  // The path relative to the base shows where it leads: "betriebe/x.xml" lies below it, "../x.xml"
  // outside. The slash in the second test matters, as a name that merely begins with two dots is
  // still allowed.
  const std::string rel = pfad.lexically_relative(basis).generic_string();
  if (ec || rel.empty() || rel == ".." || rel.starts_with("../")) return {};
  return pfad;
}

// Name and Inhalt may be used only while Fehler is empty. Errors are returned as text rather than
// thrown, so that each caller can choose its own status or exception.
struct Quelle {
  std::string Name, Inhalt, Fehler;
};

// Finds and reads the e-invoice file. For ZUGFeRD the invoice data sits inside the PDF, so the PDF
// is preferred when its path is stored; otherwise the XML path is used.
Quelle eAnsichtQuelle(const std::string& uploads, const ein::IncomingInvoice& inv) {
  Quelle q;
  std::string gespeichert;
  if (inv.SourceFormat == "zugferd" && inv.PdfPath && !trim(*inv.PdfPath).empty()) {
    gespeichert = *inv.PdfPath;
  } else if (!trim(inv.XMLPath).empty()) {
    gespeichert = inv.XMLPath;
  } else {
    q.Fehler = "zu dieser Eingangsrechnung gibt es keine E-Rechnungsdatei";
    return q;
  }
  const fs::path pfad = sichererPfad(uploads, gespeichert);
  if (pfad.empty()) {
    q.Fehler = "ungültiger Dateipfad";
    return q;
  }
  // The size is asked for before anything is read, so an oversized file never enters memory. The
  // variant with an error code reports a missing file without throwing.
  std::error_code ec;
  const auto groesse = fs::file_size(pfad, ec);
  if (ec) {
    q.Fehler = "die E-Rechnungsdatei ist nicht mehr vorhanden";
    return q;
  }
  if (int64_t(groesse) > kQuelleMax) {
    q.Fehler = "die E-Rechnungsdatei ist zu groß für die Ansicht";
    return q;
  }
  std::ifstream f(pfad, std::ios::binary);
  q.Inhalt.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // A stream that could not be opened has its fail state set without reaching the end of the file.
  // It ends here with an error, where otherwise it would pass as an empty e-invoice.
  if (!f.good() && !f.eof()) {
    q.Fehler = "die E-Rechnungsdatei ist nicht mehr vorhanden";
    return q;
  }
  q.Name = pfad.filename().string();
  return q;
}

// How far loading came. Without Invoice the answer is 404; with Invoice but without Doc, Status
// and Fehler tell why; with Doc, Status is still 200. Invoice is also set when access was refused,
// so callers must rule out 403 before they show anything of it.
struct Geladen {
  std::optional<ein::IncomingInvoice> Invoice;
  std::optional<xr::model::Document> Doc;
  Quelle Q;
  int Status = 200;
  std::string Fehler;
};

// The common start of the viewer's handlers: id, invoice, access, file, parsing, check. The first
// step that fails fills Status and Fehler and returns, so the later fields stay empty.
Geladen eAnsichtLaden(Server& s, httpd::Request& r) {
  Geladen g;
  auto id = r.pathInt("id");
  if (!id) {
    g.Status = 404;
    g.Fehler = "404 page not found";
    return g;
  }
  try {
    g.Invoice = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("E-Rechnungsansicht: Eingangsrechnung ") + std::to_string(*id) + " laden: " + e.what());
    g.Status = 404;
    g.Fehler = anzeigeText(e);
    return g;
  }
  // The business is known only from the loaded invoice, so access can be tested no earlier. It is
  // tested before the file is touched.
  if (!requireBetriebAccess(s, r, g.Invoice->BetriebID)) {
    g.Status = 403;
    g.Fehler = "Keine Berechtigung für diesen Beleg.";
    return g;
  }
  g.Q = eAnsichtQuelle(s.UploadsDir, *g.Invoice);
  if (!g.Q.Fehler.empty()) {
    g.Status = 404;
    g.Fehler = g.Q.Fehler;
    return g;
  }
  try {
    g.Doc = xr::parse::Bytes(g.Q.Name, g.Q.Inhalt);
  } catch (const std::exception& e) {
    // The file is there but is no readable e-invoice, which 422 keeps apart from the 404 of a
    // missing one.
    g.Status = 422;
    g.Fehler = std::string("die Datei lässt sich nicht als E-Rechnung lesen: ") + e.what();
    return g;
  }
  // The check works on the document in place and must run before ePruefStatusAus, which reads the
  // findings from it.
  xr::check::Run(*g.Doc);
  return g;
}

}  // namespace

// The kind of preview by extension: "Liste.PDF" gives "pdf", "daten.xml" gives "text", a zip file
// an empty text. An attachment without a stored file is only a link and has no preview.
std::string eAnhang::Vorschau() const {
  if (Datei.empty()) return "";
  const std::string e = endungKlein(Datei);
  if (e == ".pdf") return "pdf";
  if (bildEndung(e)) return "bild";
  if (e == ".txt" || e == ".csv" || e == ".xml") return "text";
  return "";
}

// Picks the icon by extension. An attachment without a stored file gets the link icon, an unknown
// extension the plain file icon.
std::string eAnhang::Symbol() const {
  if (Datei.empty()) return "bi-link-45deg";
  const std::string e = endungKlein(Datei);
  if (e == ".pdf") return "bi-file-earmark-pdf";
  if (bildEndung(e)) return "bi-file-earmark-image";
  if (e == ".csv" || e == ".xls" || e == ".xlsx" || e == ".ods") return "bi-file-earmark-spreadsheet";
  if (e == ".txt" || e == ".xml") return "bi-file-earmark-text";
  if (e == ".zip") return "bi-file-earmark-zip";
  return "bi-file-earmark";
}

// Shortens the specification identifier for display. The last "xrechnung_" counts, and the rest is
// cut at the next "#" or ":", so an identifier ending in "xrechnung_3.0#x" becomes "XRechnung
// 3.0". The search runs on a lower-case copy, while the text is cut from the original.
std::string eVersionKurz(const std::string& version) {
  const std::string klein = toLower(version);
  if (size_t p = klein.rfind("xrechnung_"); p != std::string::npos) {
    std::string rest = version.substr(p + std::string("xrechnung_").size());
    if (size_t e = rest.find_first_of("#:"); e != std::string::npos) rest.resize(e);
    return "XRechnung " + rest;
  }
  // The order decides, since the first match wins. "basicwl" contains "basic" and must come before
  // it, and "en16931" stands last because the identifiers of other profiles contain it too.
  for (auto [muster, text] : {std::pair<const char*, const char*>{"extended", "Profil EXTENDED"},
                              {"basicwl", "Profil BASIC WL"},
                              {"basic", "Profil BASIC"},
                              {"minimum", "Profil MINIMUM"},
                              {"en16931", "EN 16931"}})
    if (klein.find(muster) != std::string::npos) return text;
  // Unknown identifiers are shown as they are, cut to 40 characters with an ellipsis. Characters
  // are counted, not bytes, so no multi-byte character is split.
  if (runeCount(version) > 40) return ersteZeichen(version, 40) + "…";
  return version;
}

namespace {

// Turns the findings of a checked document into what the page shows: counters, a sorted list,
// groups by severity and one overall level. The document must have been checked before, otherwise
// the level is "ok" for lack of findings.
ePruefStatus ePruefStatusAus(const xr::model::Document& doc) {
  ePruefStatus p;
  p.Stufe = "ok";
  p.Standard = doc.Standard;
  p.Version = doc.Version;
  p.VersionKurz = eVersionKurz(doc.Version);
  p.Anhaenge = int64_t(doc.Attachments.size());
  p.PDFQuelle = doc.SourcePDF.has_value();
  const auto& de = xr::i18n::Get("de");
  // A severity that is neither error nor warning is treated as "info", so no finding is dropped.
  // The messages are translated into German here.
  for (const auto& f : doc.Findings) {
    eBefund b;
    b.Stufe = f.Severity == xr::model::SevError ? "error" : f.Severity == xr::model::SevWarning ? "warning" : "info";
    b.Regel = f.Rule;
    b.Text = de.T(f.Message);
    (b.Stufe == "error" ? p.Fehler : b.Stufe == "warning" ? p.Hinweise : p.Infos)++;
    p.Befunde.push_back(std::move(b));
  }
  // Errors come first, then warnings, then the rest. The sort is stable, so within a level the
  // findings keep the order of the check.
  auto rang = [](const std::string& st) { return st == "error" ? 0 : st == "warning" ? 1 : 2; };
  std::stable_sort(p.Befunde.begin(), p.Befunde.end(),
                   [&](const eBefund& a, const eBefund& b) { return rang(a.Stufe) < rang(b.Stufe); });
  // A new group starts whenever the level changes, which gives one group per level only because
  // the list is sorted. Error, warning, error would make three groups unsorted, but makes two
  // here.
  for (const auto& b : p.Befunde) {
    if (p.Gruppen.empty() || p.Gruppen.back().Stufe != b.Stufe)
      p.Gruppen.push_back({b.Stufe, b.Stufe == "error" ? "Fehler" : b.Stufe == "warning" ? "Warnungen" : "Hinweise", {}});
    p.Gruppen.back().Befunde.push_back(b);
  }
  // The worst level wins. Findings of level "info" alone leave the status at "ok".
  if (p.Fehler > 0) p.Stufe = "error";
  else if (p.Hinweise > 0) p.Stufe = "warning";
  return p;
}

// The options shared by the HTML view and the PDF, so that both show the same stamp and language.
// The time is taken once and serves the stamp as well as the rendering.
xr::render::RenderOptions eAnsichtOptionen(const xr::model::Document& doc) {
  xr::render::RenderOptions o = xr::render::DefaultOptions();
  o.Now = uhr::jetzt();
  o.Stamp = xr::render::DefaultStamp(doc.Kind, o.Now);
  const auto vorschlag = o.Stamp.Prefill(doc);
  for (auto& f : o.Stamp.Fields) {
    // Fields of kind "sign" and "fixed" keep their value. The others take the suggestion stored
    // under their label, unless it is empty, in which case the default remains.
    if (f.Kind == "sign" || f.Kind == "fixed") continue;
    if (auto it = vorschlag.find(f.Label); it != vorschlag.end() && !it->second.empty()) f.Value = it->second;
  }
  o.Carry = true;
  o.GiroCode = true;
  o.Lang = "de";
  return o;
}

}  // namespace

// Sums up errors and warnings in words: two errors and one warning give "2 Fehler, 1 Warnung".
// Findings of level "info" are not mentioned, so with three of them alone the text is still "keine
// Beanstandungen".
std::string ePruefungText(const ePruefStatus& p) {
  if (p.Fehler == 0 && p.Hinweise == 0) return "keine Beanstandungen";
  std::vector<std::string> teile;
  if (p.Fehler > 0) teile.push_back(std::to_string(p.Fehler) + " Fehler");
  if (p.Hinweise > 0) teile.push_back(std::to_string(p.Hinweise) + (p.Hinweise == 1 ? " Warnung" : " Warnungen"));
  return join(teile, ", ");
}

// Checks an invoice outside the viewer's pages. An empty result means that there is no e-invoice
// to view, while one that cannot be read or parsed throws, so callers can tell the two apart.
std::optional<ePruefStatus> ePruefungDerRechnung(const std::string& uploads, const ein::IncomingInvoice& inv) {
  if (!ein::eAnsichtVerfuegbar(inv)) return std::nullopt;
  Quelle q = eAnsichtQuelle(uploads, inv);
  if (!q.Fehler.empty()) throw Error("die E-Rechnung lässt sich nicht prüfen: " + q.Fehler);
  xr::model::Document doc;
  try {
    doc = xr::parse::Bytes(q.Name, std::move(q.Inhalt));
  } catch (const std::exception& e) {
    throw Error(std::string("die E-Rechnung lässt sich nicht prüfen: ") + e.what());
  }
  xr::check::Run(doc);
  return ePruefStatusAus(doc);
}

// Each invoice has a folder of its own, named by its id. That allows rebuilding or removing its
// attachments by deleting the whole folder.
std::string eAnhangOrdner(const std::string& uploads, int64_t id) {
  return (fs::path(uploads) / "betriebe" / "incoming" / "anhaenge" / std::to_string(id)).string();
}

// Makes a file name from the name given in the e-invoice. A path is cut down to its last part and
// characters outside the permitted set become underscores: "C:\Daten\Liste?.pdf" gives
// "Liste_.pdf". The number is used only when no usable name remains.
std::string eAnhangName(const std::string& name, const std::string& mime, int64_t nr) {
  std::string n = trim(name);
  // Backslashes are turned into slashes first, so that one search for the last slash cuts paths of
  // either style.
  for (char& c : n)
    if (c == '\\') c = '/';
  if (size_t p = n.rfind('/'); p != std::string::npos) n = n.substr(p + 1);
  std::string out;
  for (size_t i = 0; i < n.size();) {
    size_t start = i;
    char32_t c = nextRune(n, i);
    const bool ascii = c < 0x80;
    // The ASCII test comes first because isalnum is defined only for values that fit an unsigned
    // char. Beyond ASCII, characters below U+00C0 and the replacement character for invalid UTF-8
    // are refused.
    const bool erlaubt = ascii ? (std::isalnum(static_cast<unsigned char>(c)) || std::string_view(" ._-()+,&").find(char(c)) != std::string_view::npos)
                               : c != 0xFFFD && c >= 0xC0;  // letters and digits of other scripts
    if (erlaubt) out.append(n, start, i - start);
    else out += '_';
  }
  // Dots at the ends go, so the name is neither hidden nor a directory reference: ".." shrinks to
  // nothing and gets the numbered name below.
  out = trim(out);
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  while (!out.empty() && out.back() == '.') out.pop_back();
  // Limits the name to 120 characters and keeps a short extension: 200 characters ending in ".pdf"
  // become 116 characters plus ".pdf". An extension of more than 10 characters is cut along with
  // the rest.
  if (runeCount(out) > 120) {
    size_t p = out.rfind('.');
    std::string ext = p == std::string::npos ? "" : out.substr(p);
    if (!ext.empty() && runeCount(ext) <= 10) out = ersteZeichen(out, 120 - runeCount(ext)) + ext;
    else out = ersteZeichen(out, 120);
  }
  if (out.empty() || out == "_") out = "Anhang-" + std::to_string(nr);
  // A name without any dot gets its extension from the declared type. Parameters are cut off
  // first, so "text/csv; charset=utf-8" is looked up as "text/csv" and gives ".csv". An unknown
  // type adds nothing.
  if (out.find('.') == std::string::npos) {
    std::string m = toLower(trim(mime.substr(0, mime.find(';'))));
    static const std::pair<const char*, const char*> tabelle[] = {
        {"application/pdf", ".pdf"},  {"image/png", ".png"},  {"image/jpeg", ".jpg"}, {"image/gif", ".gif"},
        {"image/webp", ".webp"},      {"text/csv", ".csv"},   {"text/plain", ".txt"}, {"text/xml", ".xml"},
        {"application/xml", ".xml"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
        {"application/zip", ".zip"}};
    for (const auto& [t, e] : tabelle)
      if (m == t) out += e;
  }
  return out;
}

// Returns the attachments and takes them out of the e-invoice when needed. The folder acts as a
// cache: its index is used while it fits the source file, otherwise the folder is built anew. The
// viewer and the sending of single attachments both come through here, so either may trigger the
// rebuild. A source that cannot be read throws.
std::vector<eAnhang> eAnhaenge(const std::string& uploads, const ein::IncomingInvoice& inv) {
  std::vector<eAnhang> liste;
  if (!ein::eAnsichtVerfuegbar(inv)) return liste;
  const std::string quelle =
      inv.SourceFormat == "zugferd" && inv.PdfPath && !trim(*inv.PdfPath).empty() ? *inv.PdfPath : inv.XMLPath;
  const fs::path quellPfad = sichererPfad(uploads, quelle);
  std::error_code ec;
  // A source that is missing or has a refused path counts as size -1. This never equals the size
  // in a stored index, so the code goes on to the rebuild, where reading the source reports the
  // actual error.
  const int64_t groesse = quellPfad.empty() ? -1 : int64_t(fs::file_size(quellPfad, ec));
  const fs::path ordner = eAnhangOrdner(uploads, inv.ID);
  const fs::path index = ordner / "anhaenge.json";
  const std::string quellName = fs::path(quelle).filename().string();
  try {
    std::ifstream f(index);
    if (f) {
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      auto j = boost::json::parse(text).as_object();
      // The index counts only if format version, file name and size of the source all match. A
      // change in how files are named or stored therefore needs a new version number here and
      // where the index is written, or old folders stay in use.
      if (j.at("version").as_int64() == 1 && j.at("quelle").as_string() == quellName &&
          j.at("groesse").as_int64() == (ec ? -1 : groesse)) {
        for (const auto& a : j.at("anhaenge").as_array()) {
          const auto& o = a.as_object();
          eAnhang e;
          e.Nr = o.at("nr").as_int64();
          e.Name = std::string(o.at("name").as_string());
          e.Datei = std::string(o.at("datei").as_string());
          e.Mime = std::string(o.at("mime").as_string());
          if (auto* b = o.if_contains("beschreibung")) e.Beschreibung = std::string(b->as_string());
          if (auto* u = o.if_contains("uri")) e.URI = std::string(u->as_string());
          if (auto* q = o.if_contains("quelle")) e.Quelle = std::string(q->as_string());
          e.Groesse = o.at("groesse").as_int64();
          liste.push_back(std::move(e));
        }
        return liste;
      }
    }
  } catch (const std::exception& e) {
    // An unreadable index is rebuilt from the e-invoice below.
    log::line(log::kHinweis, "Anhangsverzeichnis " + index.string() + " neu aufgebaut: " + e.what());
    // Entries read before the error must go, otherwise they would appear a second time after the
    // rebuild.
    liste.clear();
  }
  Quelle q = eAnsichtQuelle(uploads, inv);
  if (!q.Fehler.empty()) throw Error("die E-Rechnung lässt sich nicht lesen: " + q.Fehler);
  xr::model::Document doc;
  try {
    doc = xr::parse::Bytes(q.Name, q.Inhalt);
  } catch (const std::exception& e) {
    throw Error(std::string("die E-Rechnung lässt sich nicht lesen: ") + e.what());
  }
  // The old folder is removed first, so that no files of a former source remain beside the new
  // ones. Creating the folder sets the error code anew, and only that result is tested.
  fs::remove_all(ordner, ec);
  fs::create_directories(ordner, ec);
  if (ec) throw Error("Ablageordner für Anhänge: " + ec.message());
  fs::permissions(ordner, fs::perms(0750), ec);
  std::set<std::string> belegt;
  int64_t nr = 0;
  for (const auto& a : doc.Attachments) {
    // The number is the position in the document and is counted even for attachments that are
    // skipped. If the second of three is left out, the list holds 1 and 3, so the number is no
    // index into the list.
    ++nr;
    eAnhang e;
    e.Nr = nr;
    e.Mime = trim(a.MimeType);
    e.Beschreibung = trim(a.Description);
    e.Quelle = a.Source;
    e.Name = eAnhangName(trim(a.Filename).empty() ? a.ID : a.Filename, e.Mime, nr);
    // An attachment without data is a mere link. Only http and https addresses are kept, since the
    // entry may become a link on the page; other schemes leave the attachment out.
    if (!a.Data) {
      const std::string uri = trim(a.URI);
      if (!uri.starts_with("https://") && !uri.starts_with("http://")) continue;
      e.URI = uri;
      liste.push_back(std::move(e));
      continue;
    }
    // An attachment above the limit is left out of the list altogether, but its number stays used.
    if (a.Data->size() > kAnhangMax) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld_", static_cast<long long>(nr));
    // The number in front keeps equal names apart: "01_Liste.pdf" and "02_Liste.pdf". Should a
    // name still be taken, the loop forms "02-2_Liste.pdf". Names are compared in lower case, so
    // they also differ on file systems that ignore case.
    std::string datei = buf + e.Name;
    for (int n = 2; belegt.count(toLower(datei)); ++n) {
      std::snprintf(buf, sizeof buf, "%02lld-%d_", static_cast<long long>(nr), n);
      datei = buf + e.Name;
    }
    belegt.insert(toLower(datei));
    {
      std::ofstream out(ordner / datei, std::ios::binary);
      out.write(a.Data->data(), std::streamsize(a.Data->size()));
      // The exception leaves the folder without an index, so the next call does not trust the
      // partial content and starts the rebuild again.
      if (!out) throw Error("Anhang " + e.Name + " ablegen: " + std::strerror(errno));
    }
    fs::permissions(ordner / datei, fs::perms(0640), ec);
    e.Datei = datei;
    e.Groesse = int64_t(a.Data->size());
    liste.push_back(std::move(e));
  }
  boost::json::array arr;
  for (const auto& e : liste) {
    boost::json::object o{{"nr", e.Nr}, {"name", e.Name}, {"datei", e.Datei}, {"mime", e.Mime}, {"groesse", e.Groesse}};
    // Optional texts are written only when present, matching the reading above, which accepts
    // these keys as missing but demands the others.
    if (!e.Beschreibung.empty()) o["beschreibung"] = e.Beschreibung;
    if (!e.URI.empty()) o["uri"] = e.URI;
    if (!e.Quelle.empty()) o["quelle"] = e.Quelle;
    arr.push_back(std::move(o));
  }
  const boost::json::object idx{{"version", 1}, {"quelle", quellName}, {"groesse", groesse}, {"anhaenge", arr}};
  {
    // The index is written last and under a temporary name, then renamed. A reader thus finds
    // either no index or one that was written to the end, and the index never names files that are
    // not stored yet.
    std::ofstream out(ordner / ".anhaenge.json.tmp");
    out << boost::json::serialize(idx);
  }
  fs::rename(ordner / ".anhaenge.json.tmp", index, ec);
  // The list itself is complete, so a failed rename is only logged. Without a valid index the next
  // call extracts the attachments again.
  if (ec) log::line(log::kWarnung, "Anhangsverzeichnis " + index.string() + ": " + ec.message());
  return liste;
}

// Removes the whole folder of an invoice; one that does not exist is no error. An id of zero or
// less belongs to no stored invoice and is ignored. A failure is logged and not thrown, so the
// caller can go on.
void eAnhaengeEntfernen(const std::string& uploads, int64_t id) {
  if (id <= 0) return;
  std::error_code ec;
  fs::remove_all(eAnhangOrdner(uploads, id), ec);
  if (ec) log::line(log::kWarnung, "Anhangsordner " + std::to_string(id) + " entfernen: " + ec.message());
}

namespace {

// The data of the viewer page and of its modal fragment.
PageData eAnsichtSeitenDaten(Server& s, httpd::Request& r, Geladen& g) {
  // Needs a loaded invoice, but not a readable document: without one the page shows the error in
  // place of the check result. The attachments are loaded in a block of their own, so their
  // failure becomes a message on the page and the rest still appears.
  PageData d{{"Fehler", g.Doc ? std::string() : g.Fehler},
             {"Zurueck", "/betriebe/incoming/" + std::to_string(g.Invoice->ID) + "/ansicht"},
             {"Modal", false}};
  if (g.Doc) d["Pruefung"] = tmpl::toValue(ePruefStatusAus(*g.Doc));
  try {
    d["EAnhaenge"] = tmpl::toValue(eAnhaenge(s.UploadsDir, *g.Invoice));
  } catch (const std::exception& e) {
    d["EAnhaengeFehler"] = anzeigeText(e);
  }
  d["Invoice"] = tmpl::toValue(*g.Invoice);
  return d;
}

}  // namespace

// A missing or unreadable e-invoice file still gives the page, with the reason on it. Only an
// unknown invoice or refused access ends in a plain error answer.
void handleEAnsicht(Server& s, httpd::Request& r, httpd::Response& w) {
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Invoice) return httpd::httpError(w, g.Status == 403 ? g.Fehler : "404 page not found", g.Status);
  if (g.Status == 403) return httpd::httpError(w, g.Fehler, 403);
  render(s, w, r, "betriebe_incoming_ansicht", eAnsichtSeitenDaten(s, r, g));
}

// Delivers the rendered document for the frame of the viewer. Unlike the page around it, it needs
// a parsed document and otherwise answers with the status from loading.
void handleEAnsichtBeleg(Server& s, httpd::Request& r, httpd::Response& w) {
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Doc) return httpd::httpError(w, g.Fehler, g.Status);
  std::string html;
  // The HTML is complete before the first header is set, so a failure can still be answered as an
  // error page.
  try {
    html = xr::render::HTML(*g.Doc, eAnsichtOptionen(*g.Doc));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "E-Ansicht");
  }
  auto& h = w.header();
  h.set("Content-Type", "text/html; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Cache-Control", "no-store");
  // The two policies differ in what the sandbox permits: the printed copy keeps the origin but
  // runs no script, the other runs scripts but loses the origin. The permissions must not be
  // combined, since a script with the application's origin could reach out of its sandbox.
  if (ersterWert(r, "druck") == "1") {
    // The copy the viewer prints: no script runs in it at all, so the page
    // may reach into the frame to start printing.
    h.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; frame-ancestors 'self'; "
          "sandbox allow-same-origin allow-modals");
  } else {
    // The document's own layout script runs, but in a sandbox: an opaque
    // origin without access to the application's cookies, storage or pages.
    h.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; script-src 'unsafe-inline'; "
          "frame-ancestors 'self'; sandbox allow-scripts");
  }
  w.writeHeader(200);
  w.write(html);
}

namespace {

// Both attachment routes end here, and anzeigen only states the wish to show the file in the
// browser. The invoice is loaded again and its business checked, because an attachment number says
// nothing about access.
void eAnhangSenden(Server& s, httpd::Request& r, httpd::Response& w, bool anzeigen) {
  auto id = r.pathInt("id");
  auto nr = r.pathInt("nr");
  if (!id || !nr) return httpd::httpError(w, "404 page not found", 404);
  std::optional<ein::IncomingInvoice> inv;
  try {
    inv = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("E-Rechnungsanhang: Eingangsrechnung ") + std::to_string(*id) + " laden: " + e.what());
    return httpd::httpError(w, anzeigeText(e), 404);
  }
  if (!requireBetriebAccess(s, r, inv->BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  std::vector<eAnhang> liste;
  try {
    // This may extract the attachments first, so a direct link works even if the viewer was never
    // opened or the folder was removed.
    liste = eAnhaenge(s.UploadsDir, *inv);
  } catch (const std::exception& e) {
    log::line(log::kWarnung,
              std::string("E-Rechnungsanhänge der Eingangsrechnung ") + std::to_string(*id) + " lesen: " + e.what());
    return httpd::httpError(w, anzeigeText(e), 404);
  }
  // The search goes by the stored number, because the numbering can have gaps. Entries without a
  // file are links and cannot be delivered, so they count as not found.
  auto it = std::find_if(liste.begin(), liste.end(), [&](const eAnhang& a) { return a.Nr == *nr && !a.Datei.empty(); });
  if (it == liste.end()) return httpd::httpError(w, "Anhang nicht gefunden", 404);
  std::error_code ec;
  const fs::path ordner = fs::absolute(eAnhangOrdner(s.UploadsDir, inv->ID), ec).lexically_normal();
  // The file name comes from the index on disk. Only its last part is used, and the result must
  // lie directly in the invoice's folder.
  const fs::path pfad = ordner / fs::path(it->Datei).filename();
  if (pfad.parent_path() != ordner) return httpd::httpError(w, "ungültiger Dateipfad", 403);
  // Shown in the browser only as PDF or raster image; everything else is a
  // download, whatever the e-invoice declares.
  const std::string e = endungKlein(it->Datei);
  // The extension of the stored file decides, not the declared type. An XML attachment is
  // therefore sent as a download even on the display route, although its preview kind is "text".
  const bool inl = anzeigen && (e == ".pdf" || bildEndung(e));
  httpd::gespeicherteDateiAusliefern(w, r, pfad, it->Name, inl);
}

}  // namespace

void handleEAnhangAnzeigen(Server& s, httpd::Request& r, httpd::Response& w) { eAnhangSenden(s, r, w, true); }
void handleEAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w) { eAnhangSenden(s, r, w, false); }

// ---- the modal fragment ----

void handleEAnsichtKopf(Server& s, httpd::Request& r, httpd::Response& w) {
  // Loading and refusals are the same as in handleEAnsicht, and so is the page data; only the
  // template's inner block is rendered. The token is fetched before the fragment is written,
  // because the call works on the response as well.
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Invoice) return httpd::httpError(w, g.Status == 403 ? g.Fehler : "404 page not found", g.Status);
  if (g.Status == 403) return httpd::httpError(w, g.Fehler, 403);
  PageData d = eAnsichtSeitenDaten(s, r, g);
  d["Modal"] = true;
  d["CSRFToken"] = auth::CSRFToken(w, r, s.SecureCookie);
  renderFragment(w, "betriebe_incoming_ansicht", "eansicht_inhalt", std::move(d), "E-Ansicht (Modal)",
                 "Die Ansicht konnte nicht aufgebaut werden.");
}

// ---- the PDF and forwarding by mail ----

std::string eAnsichtZurueck(const std::string& verlangt, int64_t id) {
  // Checks the page to return to after sending. A target that fails a test is replaced by the
  // invoice's own page: "/betriebe/incoming/7?tab=2#x" becomes "/betriebe/incoming/7?tab=2", while
  // "//host/x" gives the default.
  const std::string standard = "/betriebe/incoming/" + std::to_string(id);
  std::string v = trim(verlangt);
  // Browsers read a double slash or a backslash as the start of another host, and a line break
  // would end the redirect header early.
  if (v.empty() || v.find_first_of("\\\r\n") != std::string::npos || v.find("//") != std::string::npos)
    return standard;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return standard;
  if (size_t f = v.find('#'); f != std::string::npos) v.resize(f);
  // Only the part before the question mark is tested below; without one, substr takes the whole
  // text. The query is handed back unchanged.
  const size_t q = v.find('?');
  const std::string pfad = v.substr(0, q);
  // Only a local path below the incoming-invoice pages; an escaped path is
  // refused rather than decoded, since the pages never send one.
  if (pfad != "/betriebe/incoming" && !pfad.starts_with("/betriebe/incoming/")) return standard;
  // Two dots could lead out of the permitted pages again after the prefix has matched.
  if (pfad.find("..") != std::string::npos || pfad.find('%') != std::string::npos) return standard;
  return v;
}

// Joins the parts that remain after cleaning, for example "Eingangsrechnung_Muster_R17.pdf". If
// supplier and number are both empty, the name is "Eingangsrechnung.pdf".
std::string eAnsichtPDFName(const ein::IncomingInvoice& inv) {
  std::string name = "Eingangsrechnung";
  for (const std::string& teil : {sanitizeDocumentNumber(inv.VendorName), sanitizeDocumentNumber(inv.InvoiceNumber)})
    if (!teil.empty()) name += "_" + teil;
  return name + ".pdf";
}

namespace {

// The picture types that eAnsichtPDF turns into pages. This goes by MIME type and includes BMP,
// whereas bildEndung goes by extension and decides what the browser may show.
bool bildTyp(const std::string& mime) {
  return mime == "image/bmp" || mime == "image/gif" || mime == "image/png" || mime == "image/jpeg" ||
         mime == "image/webp";
}

// A name not yet taken, compared without case: "Anlage (2).pdf" after
// "Anlage.pdf".
std::string freierName(std::set<std::string>& belegt, const std::string& name) {
  // A dot at the very start does not count as an extension, so ".xml" becomes ".xml (2)". The name
  // returned is entered as taken, so successive calls with the same set never give a name twice.
  std::string n = name;
  const size_t punkt = name.rfind('.');
  const std::string stamm = punkt == std::string::npos || punkt == 0 ? name : name.substr(0, punkt);
  const std::string endung = punkt == std::string::npos || punkt == 0 ? "" : name.substr(punkt);
  for (int i = 2; belegt.count(toLower(n)); ++i) n = stamm + " (" + std::to_string(i) + ")" + endung;
  belegt.insert(toLower(n));
  return n;
}

}  // namespace

std::string eAnsichtPDF(const xr::model::Document& doc, const std::string& quellName, const std::string& quelle) {
  // Builds one PDF from the rendered invoice, its attachments as further pages and the received
  // file embedded. Each step has a fallback: what cannot become a page is embedded, and a failed
  // merge or embedding still leaves a PDF. Only a failure to render the invoice itself reaches the
  // caller.
  const xr::render::RenderOptions opt = eAnsichtOptionen(doc);
  const std::string beleg = xr::render::PDF(doc, opt);

  std::vector<pdfa::Anhang> einbetten;
  // The received file comes first in the list, so it keeps its name when names are made unique
  // below. If the source was a PDF, that PDF is embedded, otherwise the XML as it was read.
  if (doc.SourcePDF) {
    einbetten.push_back({quellName, *doc.SourcePDF, "application/pdf", "Elektronische Originaldatei (maßgeblich)"});
  } else if (!quelle.empty()) {
    einbetten.push_back({quellName, quelle, "application/xml", "Elektronische Originaldatei (maßgeblich)"});
  }
  // Pictures become pages and readable PDFs are appended; each remembers
  // its file so that a failed merge embeds it instead of losing it.
  std::vector<std::string> seiten{beleg};
  // Runs parallel to seiten without its first entry, the invoice. Both lists must be filled
  // together, or the fallback after a failed merge would miss a file.
  std::vector<pdfa::Anhang> seitenDateien;
  for (const auto& a : doc.Attachments) {
    // Attachments that are only links have no content to add.
    if (!a.Data) continue;
    const std::string mime = toLower(xr::render::MimeOf(a));
    // Only the last part of the declared name is used. If that is blank, the attachment's key
    // serves as the name.
    std::string name = fs::path(a.Filename).filename().string();
    if (trim(name).empty()) name = "Anhang-" + a.Key;
    pdfa::Anhang datei{name, *a.Data, mime, "Anhang " + a.Key + " aus dem Beleg"};
    std::optional<std::string> seite;
    if (bildTyp(mime)) {
      // If the picture cannot be drawn, seite stays empty and the file is embedded below.
      try {
        seite = xr::render::ImagePage(doc, a.Key, opt);
      } catch (const std::exception& e) {
        log::line(log::kHinweis, "E-Ansicht PDF: Bild " + name + " wird eingebettet: " + e.what());
      }
    } else if (mime == "application/pdf") {
      try {
        // The page count is not used; the call is there because it throws on a PDF that cannot be
        // read. Found here, such a file is embedded alone, where in the merge it would make the
        // whole step fail.
        pdfgen::Seitenzahl(*a.Data);
        seite = *a.Data;
      } catch (const std::exception& e) {
        log::line(log::kHinweis, "E-Ansicht PDF: " + name + " ist kein lesbares PDF und wird eingebettet: " + e.what());
      }
    }
    if (seite) {
      seiten.push_back(std::move(*seite));
      seitenDateien.push_back(std::move(datei));
    } else {
      einbetten.push_back(std::move(datei));
    }
  }
  std::string pdf = beleg;
  // With the invoice as the only part there is nothing to merge. If merging fails, pdf still holds
  // the invoice alone, and the files meant as pages move to the embedded ones.
  if (seiten.size() > 1) {
    try {
      pdf = pdfgen::Zusammenfuegen(seiten, false);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("E-Ansicht PDF: Anhänge nicht angefügt, sie werden eingebettet: ") + e.what());
      einbetten.insert(einbetten.end(), seitenDateien.begin(), seitenDateien.end());
    }
  }
  if (einbetten.empty()) return pdf;
  std::set<std::string> belegt;
  // This comes after the fallback above, so files moved over from there get distinct names too.
  for (auto& d : einbetten) d.Dateiname = freierName(belegt, d.Dateiname);
  try {
    // If embedding fails, the pages are delivered without embedded files and a warning is logged.
    return pdfa::Einbetten(pdf, einbetten, uhr::jetzt());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("E-Ansicht PDF ohne eingebettete Dateien: ") + e.what());
    return pdf;
  }
}

void handleEAnsichtPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Doc) return httpd::httpError(w, g.Fehler, g.Status);
  std::string pdf;
  try {
    pdf = eAnsichtPDF(*g.Doc, g.Q.Name, g.Q.Inhalt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "E-Ansicht PDF " + std::to_string(g.Invoice->ID));
  }
  // Signing comes last, because any later change to the bytes would invalidate the signature.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  const auth::User* u = userFromContext(r);
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "einvoice_pdf", "incoming_invoice",
             std::to_string(g.Invoice->ID), &r);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", dispositionKopf("attachment", eAnsichtPDFName(*g.Invoice)));
  // The length has to be read before the text is moved into the response, which leaves it without
  // defined content.
  h.set("Content-Length", std::to_string(pdf.size()));
  w.writeHeader(200);
  w.writeOwned(std::move(pdf));
}

namespace {

// 15 times 1,048,576 gives 15,728,640 bytes for all attachments together. The form's MaxMB and the
// error text repeat the figure and must change with it.
constexpr int64_t kWeiterleitungMax = 15 * 1024 * 1024;

}  // namespace

// Prepares the forwarding form with subject, text and recipient filled in. It needs a readable
// document, since the check result is shown and the file itself is to be attached.
void handleEAnsichtSendenForm(Server& s, httpd::Request& r, httpd::Response& w) {
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Doc) return httpd::httpError(w, g.Fehler, g.Status);
  const auth::User* u = userFromContext(r);
  std::optional<betriebe::Betrieb> b;
  // The business only supplies values for the mail text. If it cannot be loaded, the form still
  // appears and the helper gets null instead.
  try {
    b = s.Betriebe->Get(g.Invoice->BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Betrieb " + std::to_string(g.Invoice->BetriebID) + " für die Weiterleitung: " + e.what());
  }
  const ein::IncomingInvoice& inv = *g.Invoice;
  mailtexte::Werte werte = mailWerteAllgemein(b ? &*b : nullptr, u, "", "");
  werte["rechnungsnummer"] = trim(inv.InvoiceNumber);
  werte["lieferant"] = trim(inv.VendorName);
  werte["rechnungsdatum"] = mailDatum(inv.InvoiceDate);
  werte["betrag"] = betragDE(inv.Currency, inv.TotalGross);
  auto [betreff, text] = mailtexte::Fuellen(s.DB, "incoming_forward_email", werte);
  // Trimming first removes the space that an empty supplier name leaves at the end, so that the
  // test below can find the dangling word: "Rechnung 17 von " becomes "Rechnung 17".
  betreff = trim(betreff);
  // What the default subject leaves when the supplier name is empty.
  if (betreff.ends_with(" von")) betreff = trim(betreff.substr(0, betreff.size() - 4));
  // With no stored recipient the box for remembering the address starts ticked; once one is stored
  // it starts empty, so a single different address does not replace it unasked.
  const std::string empfaenger = trim(settings::Get(s.DB, "einvoice_forward_email", ""));
  PageData d{{"Betreff", betreff},
             {"Text", text},
             {"Empfaenger", empfaenger},
             {"QuelleName", g.Q.Name},
             {"PDFName", eAnsichtPDFName(inv)},
             {"Pruefung", tmpl::toValue(ePruefStatusAus(*g.Doc))},
             {"MaxMB", int64_t(15)},
             {"MerkenStd", empfaenger.empty()},
             {"Zurueck", eAnsichtZurueck(ersterWert(r, "zurueck"), inv.ID)}};
  d["Invoice"] = tmpl::toValue(inv);
  seitenMeldungen(w, r, d, {{"mail_error", "MailError"}});
  render(s, w, r, "betriebe_incoming_senden", std::move(d));
}

// Forwards the e-invoice by mail. Form, document, recipient, attachments, total size and mail
// settings are checked in turn, and a problem returns to the form with a message. Remembering the
// recipient and the audit entry follow only after the mail was sent.
void handleEAnsichtSenden(Server& s, httpd::Request& r, httpd::Response& w) {
  // The form may have 20 MiB, more than the 15 MiB allowed for attachments, so a slightly larger
  // upload still reaches the size check below and gets its own message.
  if (!formularPruefen(s, w, r, 20971520)) return;
  Geladen g = eAnsichtLaden(s, r);
  if (!g.Doc) return httpd::httpError(w, g.Fehler, g.Status);
  const ein::IncomingInvoice& inv = *g.Invoice;
  // The checked target serves twice: for the redirect after success and, escaped, as a parameter
  // of the form after an error.
  const std::string zurueck = eAnsichtZurueck(ersterWert(r.postForm, "zurueck"), inv.ID);
  auto fehler = [&](const std::string& text) {
    weiterMitMeldung(w, r, "/betriebe/incoming/" + std::to_string(inv.ID) + "/senden?zurueck=" + httpd::queryEscape(zurueck),
                     "mail_error", text);
  };
  const auto an = einzelneMailAdresse(trim(ersterWert(r.postForm, "to_email")));
  if (!an) return fehler("Ungültige Empfänger-Adresse.");
  std::string betreff = trim(ersterWert(r.postForm, "subject"));
  if (betreff.empty()) betreff = "Eingangsrechnung " + inv.InvoiceNumber;
  const std::string inhalt = ersterWert(r.postForm, "inhalt");
  std::vector<mail::Attachment> anhaenge;
  // "original" sends only the received file and "pdf" only the generated one. Any other value,
  // including a missing one, attaches both.
  if (inhalt != "original") {
    std::string pdf;
    try {
      pdf = eAnsichtPDF(*g.Doc, g.Q.Name, g.Q.Inhalt);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "E-Ansicht PDF " + std::to_string(inv.ID) + ": " + e.what());
      return fehler(std::string("PDF konnte nicht erzeugt werden: ") + anzeigeText(e));
    }
    anhaenge.push_back({eAnsichtPDFName(inv), pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf)});
  }
  if (inhalt != "pdf") anhaenge.push_back({g.Q.Name, g.Q.Inhalt});
  if (r.multipartForm) {
    if (auto it = r.multipartForm->file.find("extra_attachments[]"); it != r.multipartForm->file.end()) {
      for (const auto& f : it->second) {
        const std::string name = httpd::uploadDateiname(f.filename);
        std::string daten;
        try {
          daten = f.read();
        } catch (const std::exception& e) {
          // A file the user chose is missing from the mail only when the
          // user is told: the mail is not sent.
          log::line(log::kFehler, "Anhang " + name + " der Weiterleitung nicht lesbar: " + e.what());
          return fehler("Der Anhang " + name + " konnte nicht gelesen werden.");
        }
        if (daten.empty()) continue;  // an empty file field
        anhaenge.push_back({name, std::move(daten)});
      }
    }
  }
  int64_t summe = 0;
  for (const auto& a : anhaenge) summe += int64_t(a.Data.size());
  // The sum covers the generated PDF, the received file and the extra files, so it can be formed
  // only once all of them are in memory.
  if (summe > kWeiterleitungMax) return fehler("Die Anhänge sind zusammen größer als 15 MB.");
  std::string text = ersterWert(r.postForm, "body") + "\n\nAnlagen:";
  for (const auto& a : anhaenge) text += "\n- " + a.Name;
  // Escaping must come before the line breaks are replaced, otherwise the inserted tags would be
  // escaped as well. Carriage returns are dropped, so a line end of two characters gives one
  // break.
  std::string html = htmlEscapeDoc(text);
  std::string mitUmbruch;
  for (char c : html) {
    if (c == '\n') mitUmbruch += "<br>";
    else if (c != '\r') mitUmbruch += c;
  }
  html = "<html><body><p>" + mitUmbruch + "</p></body></html>";
  const std::string nichtEingerichtet =
      "E-Mail-Versand ist nicht eingerichtet oder ausgeschaltet (Einstellungen → E-Mail → Postausgang).";
  {
    // The settings are tested before sending, so that a mail account that is off or lacks host or
    // sender gives a clear message. Send can still report that it made no attempt, and that leads
    // to the same text below.
    const mail::Config konto = mail::LoadConfig(s.DB);
    if (!konto.Enabled || trim(konto.Host).empty() || trim(konto.FromEmail).empty()) return fehler(nichtEingerichtet);
  }
  mail::SendErgebnis erg;
  try {
    mail::SendOptionen opt;
    opt.EmpfaengerName = an->Name;
    erg = mail::Send(s.DB, an->Adresse, betreff, html, true, anhaenge, opt);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Weiterleitung der Eingangsrechnung " + std::to_string(inv.ID) + ": " + e.what());
    return fehler(std::string("Versand fehlgeschlagen: ") + anzeigeText(e));
  }
  if (!erg.Versucht) return fehler(nichtEingerichtet);
  // The mail is already out at this point, so failing to store the recipient is only logged and
  // must not look like a failed dispatch. The address is stored as typed, without surrounding
  // spaces.
  if (!ersterWert(r.postForm, "merken").empty()) {
    try {
      settings::Set(s.DB, "einvoice_forward_email", trim(ersterWert(r.postForm, "to_email")));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Standard-Empfänger für E-Rechnungen nicht gespeichert: ") + e.what());
    }
  }
  const auth::User* u = userFromContext(r);
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "einvoice_email", "incoming_invoice",
             std::to_string(inv.ID), &r);
  flash::Set(w, r, "success", "E-Rechnung " + trim(inv.InvoiceNumber) + " gesendet an " + an->Adresse + ".");
  httpd::redirect(w, r, zurueck, 303);
}

}  // namespace kh::web
