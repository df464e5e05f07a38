// The export cards with their downloads, and the import: upload and
// analysis, preview page, confirmation and cancellation. Results travel as
// flash messages to the cards page.
#include "web/daten/exports.h"

#include <algorithm>
#include <filesystem>

#include "auth/session.h"
#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dataimport/dataimport.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// 20 * 1024 * 1024 bytes, that is 20 MiB.
constexpr int64_t kImportSpeicher = 20971520;  // multipart bytes held in memory
const char* kKeinImport = "Kein zwischengespeicherter Import gefunden. Bitte Datei erneut hochladen.";

// One kind of import. kind is the key used by the form field, the card and the stored preview;
// recht is the permission needed; profile tells whether formats other than "native" are accepted
// for it.
struct Importart {
  const char* kind;
  const char* recht;
  const char* label;
  bool profile;
};
// In the order their imports depend on each other: a customer's prices and
// discounts name articles and categories, a subscription its customer and
// product.
const Importart kImportarten[] = {
    {"product_categories", "betriebe.products", "Artikel-Kategorien", true},
    {"products", "betriebe.products", "Artikel", true},
    {"stock", "betriebe.products", "Lagerbestand", false},
    {"contacts", "contacts", "Kontakte", false},
    {"customers", "betriebe.customers", "Kunden", true},
    {"subscription_products", "betriebe.subscriptions", "Abo-Produkte", false},
    {"subscriptions", "betriebe.subscriptions", "Abos", false},
};

// Gives nullptr for an unknown kind, so callers must test the result: importPermissionAllowed then
// denies, importLabel falls back to the key.
const Importart* importart(const std::string& kind) {
  for (const auto& a : kImportarten)
    if (kind == a.kind) return &a;
  return nullptr;
}

std::string importLabel(const std::string& kind) {
  const Importart* a = importart(kind);
  return a ? a->label : kind;
}

// Ends a request with one message on the cards page. The message is set before the redirect
// completes the answer, and the 303 makes the browser fetch the page with GET, so a reload does
// not post again.
void zurKarte(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text) {
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, "/exports", 303);
}

// A status outside the four known ones is returned as it is, so its count still appears in the
// closing message.
std::string statusLabel(const std::string& s) {
  if (s == "create") return "neu angelegt";
  if (s == "update") return "aktualisiert";
  if (s == "unchanged") return "unverändert";
  if (s == "error") return "übersprungen (Fehler)";
  return s;
}

constexpr int64_t kZeilenJeSeite = 100;

// The preview's figures, and with seite > 0 the rows of that page (a file
// of many thousand rows is never one page).
tmpl::Map vorschauDaten(const dataimport::ImportSummary& s, int64_t seite = 0) {
  tmpl::List zeilen;
  // Starts as false for a file without rows, so that an empty file is not reported as one in which
  // every row failed.
  bool alleFehler = !s.Rows.empty();
  for (const auto& r : s.Rows)
    if (r.Status != "error") alleFehler = false;
  const int64_t anzahl = int64_t(s.Rows.size());
  // Rounds up: 250 rows give (250 + 99) / 100 = 3 pages. No rows give 0, raised to 1, so there is
  // a valid page to show.
  const int64_t seiten = std::max<int64_t>(1, (anzahl + kZeilenJeSeite - 1) / kZeilenJeSeite);
  // A page past the end shows the last one: page 9 of 3 becomes 3.
  if (seite > seiten) seite = seiten;
  // With seite 0 the start lies behind the last row and the loop adds nothing, which leaves the
  // figures only. Page 3 of 250 rows starts at index 200 and stops at 250.
  const size_t von = seite > 0 ? size_t((seite - 1) * kZeilenJeSeite) : s.Rows.size();
  for (size_t i = von; i < s.Rows.size() && i < von + size_t(kZeilenJeSeite); ++i) {
    const auto& r = s.Rows[i];
    zeilen.push_back(tmpl::Map{{"ID", r.ID},
                               {"RowIndex", r.RowIndex},
                               {"Status", r.Status},
                               {"Label", r.Label},
                               {"Message", r.Message}});
  }
  tmpl::List zahlen;
  for (const auto& [status, n] : s.Counts)  // std::map: alphabetical
    if (n > 0) zahlen.push_back(tmpl::Map{{"Status", status}, {"Count", n}});
  tmpl::List fehlend;
  for (const auto& h : s.MissingHeaders) fehlend.push_back(h);
  // RowCount and Counts describe the whole file, not the page shown. The pagination gets at least
  // page 1, also in the call that asks for figures only.
  return tmpl::Map{{"ID", std::to_string(s.Import.ID)},
                   {"Entity", s.Import.Entity},
                   {"FileName", s.Import.FileName},
                   {"ProfileLabel", s.Import.ProfileLabel},
                   {"Renumber", s.Import.Renumber},
                   {"Rows", std::move(zeilen)},
                   {"RowCount", int64_t(s.Rows.size())},
                   {"Counts", std::move(zahlen)},
                   {"MissingHeaders", join(s.MissingHeaders, ", ")},
                   {"AllFailed", alleFehler},
                   {"Pagination", paginationVM(std::max<int64_t>(seite, 1), seiten, anzahl,
                                               "/exports/import/" + std::to_string(s.Import.ID) + "?")}};
}

// Writes no answer itself: a missing or unreadable id becomes 0, goes to the repository like any
// other, and the handlers answer when Get throws.
int64_t pfadID(httpd::Request& r) {
  auto id = r.pathInt("id");
  return id ? *id : 0;
}

// The file ending from the last "." on, lower-cased; none when a path
// separator follows it.
std::string endung(const std::string& name) {
  // "Liste.2026.ODS" gives ".ods", a name without a dot gives an empty ending, and so does
  // "a.b/c", whose dot belongs to a folder.
  const auto punkt = name.rfind('.');
  if (punkt == std::string::npos) return "";
  if (name.find_first_of("/\\", punkt) != std::string::npos) return "";
  return toLower(name.substr(punkt));
}

// Accepts both separators, since a name may arrive as a whole path of either style:
// "Daten/Artikel.csv" gives "Artikel.csv".
std::string letzterTeil(const std::string& name) {
  const auto p = name.find_last_of("/\\");
  return p == std::string::npos ? name : name.substr(p + 1);
}

}  // namespace

// The permission and the profile flag of a card must agree with kImportarten: the card decides
// what the page offers, importPermissionAllowed and the preview handler decide what is accepted. A
// new kind therefore needs an entry in both tables.
std::vector<exportCard> exportCardsForUser(const auth::User* u) {
  static const std::vector<exportCard> karten = {
      {"bookings", "journal-text", "Buchungsjournal", true, true, "", false, "", false, ""},
      {"invoices", "receipt", "Ausgangsrechnungen", true, true, "", false, "", false, ""},
      {"incoming", "file-earmark-arrow-down", "Eingangsrechnungen", true, true, "", false, "", false, ""},
      // the lists an import reads back, in the order to import them in
      {"product_categories", "tags", "Artikel-Kategorien", false, false, "betriebe.products", true, "", false, ""},
      {"products", "box-seam", "Artikel", false, false, "betriebe.products", true, "Artikelnummern neu vergeben", false,
       "Eine Zeile je Variante mit allen Artikeldaten – dieselbe Datei wie der Export der Artikelverwaltung. "
       "Bearbeitet wieder einlesen, um Artikel zu aktualisieren; fehlende Spalten bleiben unverändert."},
      {"stock", "boxes", "Lagerbestand", false, false, "betriebe.products", false, "", false, ""},
      {"contacts", "person-lines-fill", "Kontakte", false, false, "contacts", false, "", false, ""},
      {"customers", "person-rolodex", "Kunden", false, false, "betriebe.customers", true,
       "Kundennummern neu vergeben", false, ""},
      {"subscription_products", "arrow-repeat", "Abo-Produkte", false, false, "betriebe.subscriptions", false, "",
       false, ""},
      {"subscriptions", "calendar2-check", "Abos", false, false, "betriebe.subscriptions", false, "", false, ""},
      {"assets", "pc-display", "Anlagenverzeichnis", false, false, "", false, "", false, ""},
      {"projects", "kanban", "Projekte", false, false, "", false, "", false, ""},
      {"accounts", "list-columns", "Kontenplan", false, false, "", false, "", false, ""},
  };
  // The table is built once and shared by all requests, so it is copied before the flag that
  // depends on the user is set.
  std::vector<exportCard> out = karten;
  // A card without an import permission can only be exported, and without a user nothing can be
  // imported; u is tested before it is used.
  for (auto& k : out) k.CanImport = !k.ImportPermission.empty() && u && u->Can(k.ImportPermission);
  return out;
}

// Denies when there is no user, the kind is unknown or the permission is missing. The handlers
// call this themselves, because a hidden button does not stop a request.
bool importPermissionAllowed(const auth::User* u, const std::string& kind) {
  const Importart* a = importart(kind);
  return u && a && u->Can(a->recht);
}

// Sets up the import repository for one request with the user's businesses, the current business
// and the preview folder. The import handlers all get theirs here: a preview stored by one request
// is found by the next only when TempDir is derived the same way.
std::unique_ptr<dataimport::Repository> importRepoForRequest(Server& s, httpd::Request& r) {
  auto repo = std::make_unique<dataimport::Repository>(s.DB, s.CustomerNumbering.get());
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // Set only for a restricted user; for the others the field keeps its default.
  if (freigabe.Restricted) repo->ErlaubteBetriebe = freigabe.IDs;
  try {
    // The current business is used twice, for new customers with their number format and as
    // default for rows that name no business. Only its absence is caught below; other errors pass
    // on to the caller.
    const betriebe::Betrieb b = currentBetrieb(s, r);
    repo->CustomerBetriebID = b.ID;
    repo->DefaultBetriebID = b.ID;
    repo->CustomerPrefix = b.CustomerPrefix;
    repo->CustomerDigits = int(b.InvoiceDigits);
  } catch (const KeinAktuellerBetrieb&) {
    // no current business: new customer numbers and rows without business
    // are refused by the row importers
  }
  // Previews hold names, addresses and bank accounts: they lie below the
  // program's own storage, not in the shared temporary folder.
  std::filesystem::path basis = std::filesystem::path(s.UploadsDir).lexically_normal();
  // Both spellings of the folder must lead to the same place. "data/uploads" has a file name, so
  // one step up gives "data"; "data/uploads/" has none, so the first step only drops the slash and
  // a second is needed. Previews then lie in "data/imports".
  if (basis.has_filename()) basis = basis.parent_path();
  else basis = basis.parent_path().parent_path();
  // A plain "uploads" has no parent and leaves an empty path, so the current folder stands in for
  // it.
  if (basis.empty()) basis = ".";
  repo->TempDir = (basis / "imports").string();
  return repo;
}

void handleExportsIndex(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  tmpl::List betriebe;
  // The list only fills a filter, so a failure is logged and the page opens without it.
  try {
    for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebe für Exporte: ") + e.what());
  }
  auto repo = importRepoForRequest(s, r);
  tmpl::Map offen;
  try {
    // Every preview file read once for all kinds.
    const auto alle = repo->PendingAll();
    // Called without a page number, vorschauDaten gives the figures and no rows, which is enough
    // for a card. Kinds without a waiting preview get no key.
    for (const auto& a : kImportarten)
      if (auto it = alle.find(a.kind); it != alle.end()) offen[a.kind] = vorschauDaten(it->second);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Importvorschauen: ") + e.what());
  }
  tmpl::List karten;
  for (const auto& k : exportCardsForUser(u))
    karten.push_back(tmpl::Map{{"Type", k.Type},
                               {"Icon", k.Icon},
                               {"Title", k.Title},
                               {"HasFilter", k.HasFilter},
                               {"HasBetrieb", k.HasBetrieb},
                               {"ImportPermission", k.ImportPermission},
                               {"HasImportProfiles", k.HasImportProfiles},
                               {"RenumberLabel", k.RenumberLabel},
                               {"CanImport", k.CanImport},
                               {"Hint", k.Hint}});
  PageData data;
  data["Cards"] = std::move(karten);
  data["Betriebe"] = std::move(betriebe);
  data["CurrentYear"] = int64_t(int(uhr::heute().year()));
  data["Pending"] = std::move(offen);
  render(s, w, r, "exports_index", std::move(data));
}

void handleExportsDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string typ = ersterWert(r, "type");
  listenexport::ExportFilter f;
  // Numbers that are missing or unreadable become 0 instead of refusing the export.
  f.Year = int(httpd::atoiOder(ersterWert(r, "year"), 0));
  f.BetriebID = httpd::atoiOder(ersterWert(r, "betrieb_id"), 0);
  f.DateFrom = ersterWert(r, "date_from");
  f.DateTo = ersterWert(r, "date_to");
  f.CostCenterID = httpd::atoiOder(ersterWert(r, "cost_center_id"), 0);
  f.DebitAccountID = httpd::atoiOder(ersterWert(r, "debit_account_id"), 0);
  f.CreditAccountID = httpd::atoiOder(ersterWert(r, "credit_account_id"), 0);
  // The restriction comes from the user's rights and is handed over beside the requested
  // betrieb_id, so BuildExport knows both what was asked for and what is allowed.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  f.Restricted = freigabe.Restricted;
  f.AllowedBetriebIDs = freigabe.IDs;
  listenexport::ExportData daten;
  try {
    daten = listenexport::BuildExport(s.DB, typ, f);
  } catch (const Invalid& e) {
    // Invalid means that the request itself cannot be met, hence 400 with the reason; other
    // failures get the general error answer.
    return httpd::httpError(w, "Export fehlgeschlagen: " + anzeigeText(e), 400);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Export");
  }
  std::string datei;
  try {
    datei = listenexport::WriteExportXLSX(daten);
  } catch (const std::exception&) {
    // a full disk answers as one (507), with the way to ask again
    return fehlerAntwort(s, w, r, "Export schreiben");
  }
  const std::tm t = uhr::lokal(uhr::jetzt());
  char stempel[32];
  // std::tm counts years from 1900 and months from 0: tm_year 126, tm_mon 2 and day 5 at 09:07:03
  // give 20260305_090703, 15 characters that fit the buffer with their end mark.
  std::snprintf(stempel, sizeof stempel, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  // Both steps that can fail are done and the file is complete in memory. Up to here an error
  // could still choose its own status; after writeHeader it could not.
  auto& h = w.header();
  h.set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // The type is text from the request, so the name goes through the header helper instead of being
  // put into the value directly.
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", "export_" + typ + "_" + stempel + ".ods"));
  h.set("Content-Length", std::to_string(datei.size()));
  w.writeHeader(200);
  w.write(datei);
}

void handleExportsImportPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    // The token lies in the multipart body, so the form has to be parsed before the CSRF check can
    // read it.
    httpd::parseAnyFormMax(&r, kImportSpeicher);
  } catch (const std::exception&) {
    return zurKarte(w, r, "error", "Ungültige Import-Anfrage.");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const std::string kind = trim(r.formValue("entity"));
  const Importart* art = importart(kind);
  // Asked before the permission, which would also fail for an unknown kind but with a misleading
  // answer.
  if (!art) return zurKarte(w, r, "error", "Unbekannter Import-Typ.");
  const auth::User* u = userFromContext(r);
  if (!importPermissionAllowed(u, kind)) return httpd::httpError(w, "Keine Berechtigung", 403);
  std::string profil = trim(r.formValue("profile"));
  if (profil.empty()) profil = "native";
  // A format other than "native" passes only for kinds whose profile flag is set; "stock", for
  // example, takes native files alone. After this line profil has one of three values, on which
  // the last branch of the parsing below relies.
  if (profil != "native" && !((profil == "faktura_xp" || profil == "lexware") && art->profile))
    return zurKarte(w, r, "error", "Unbekanntes Import-Schema.");
  const bool renumber = r.formValue("renumber") == "1";
  const httpd::FileHeader* datei = r.formFile("import_file");
  if (!datei)
    return zurKarte(w, r, "error",
                    profil == "lexware"      ? "Bitte eine .csv- oder .txt-Datei auswählen."
                    : profil == "faktura_xp" ? "Bitte eine .csv-Datei auswählen."
                                             : "Bitte eine .ods-Datei auswählen.");
  std::string inhalt;
  try {
    inhalt = datei->read();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Importdatei lesen: ") + e.what());
    return zurKarte(w, r, "error", "Datei konnte nicht gelesen werden.");
  }
  // The stored name is only the last part of what was sent; the ending decides below whether the
  // file suits the chosen format.
  const std::string name = letzterTeil(datei->filename), ende = endung(datei->filename);
  std::vector<std::string> kopf;
  std::vector<dataimport::Zeile> zeilen;
  std::string profilLabel;
  try {
    // The branches differ in ending and parser but fill the same header and row lists, so the
    // analysis after them is the same for all formats.
    if (profil == "native") {
      if (ende != ".ods")
        return zurKarte(w, r, "error",
                        "Nur .ods-Dateien werden unterstützt – am besten eine zuvor hier exportierte Datei "
                        "wiederverwenden.");
      // The ending says nothing about the content, so the bytes are looked at before the parser
      // gets them.
      if (!odswriter::IsODS(inhalt)) return zurKarte(w, r, "error", "Die Datei enthält keine lesbaren Daten.");
      std::tie(kopf, zeilen) = dataimport::ParseUploadedODS(inhalt);
      profilLabel = "Kontorbuchhaus (.ods)";
    } else if (profil == "lexware") {
      if (ende != ".csv" && ende != ".txt")
        return zurKarte(w, r, "error", "Nur .csv- oder .txt-Dateien werden für dieses Import-Schema unterstützt.");
      std::tie(kopf, zeilen) = dataimport::ParseLegacyProfile("lexware", kind, inhalt);
      profilLabel = dataimport::kLexwareLabel;
    } else {
      if (ende != ".csv")
        return zurKarte(w, r, "error", "Nur .csv-Dateien werden für dieses Import-Schema unterstützt.");
      std::tie(kopf, zeilen) = dataimport::ParseLegacyProfile("faktura_xp", kind, inhalt);
      profilLabel = dataimport::kFakturaXpLabel;
    }
  } catch (const std::exception& e) {
    // Only raw errors are logged. A file that the parser refuses is an ordinary case, and telling
    // the user is enough.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Importdatei: ") + e.what());
    return zurKarte(w, r, "error", anzeigeText(e));
  }
  int64_t id = 0;
  try {
    // Stores a preview and returns its id. The rows are taken over only when
    // handleExportsImportConfirm commits that id.
    id = importRepoForRequest(s, r)->StartAnalysis(kind, name, profilLabel, profil == "native", renumber, kopf,
                                                   zeilen, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Importanalyse: ") + e.what());
    return zurKarte(w, r, "error", anzeigeText(e));
  }
  // The preview has an address of its own, so reloading it does not upload the file again.
  httpd::redirect(w, r, "/exports/import/" + std::to_string(id), 303);
}

void handleExportsImportReview(Server& s, httpd::Request& r, httpd::Response& w) {
  auto repo = importRepoForRequest(s, r);
  dataimport::ImportSummary sum;
  try {
    sum = repo->Get(pfadID(r));
  } catch (const std::exception&) {
    return zurKarte(w, r, "error", kKeinImport);
  }
  // The kind is known only from the stored import, so the permission can be checked only after
  // loading it. Confirming and cancelling keep the same order.
  if (!importPermissionAllowed(userFromContext(r), sum.Import.Entity))
    return httpd::httpError(w, "Keine Berechtigung", 403);
  PageData data;
  // A missing, zero or negative page becomes 1. This matters because 0 would ask vorschauDaten for
  // figures without rows; a page that is too high is lowered there.
  data["Summary"] = vorschauDaten(sum, std::max<int64_t>(1, httpd::atoiOder(ersterWert(r, "page"), 1)));
  data["EntityLabel"] = importLabel(sum.Import.Entity);
  // A confirmation that broke off (its process killed, its database gone)
  // left rows written: the page says so, and how many stand.
  try {
    // An extra for the page: if the state cannot be read, the preview is still shown, and without
    // saved rows the key is left out.
    const auto stand = repo->Stand(sum.Import.ID);
    if (stand.Gespeichert > 0)
      data["Zwischenstand"] = tmpl::Map{{"Gespeichert", stand.Gespeichert}, {"Laeuft", stand.Laeuft}};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Importvorschau: Stand der Übernahme nicht lesbar: ") + e.what());
  }
  render(s, w, r, "exports_import_review", std::move(data));
}

void handleExportsImportConfirm(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto repo = importRepoForRequest(s, r);
  const int64_t id = pfadID(r);
  dataimport::ImportSummary sum;
  try {
    // A preview that does not exist gives 404, while one that cannot be read for another reason
    // leads back to the cards with a message.
    sum = repo->Get(id);
  } catch (const NotFound&) {
    // an import that is not (or no longer) there commits nothing
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return zurKarte(w, r, "error", kKeinImport);
  }
  if (!importPermissionAllowed(userFromContext(r), sum.Import.Entity))
    return httpd::httpError(w, "Keine Berechtigung", 403);
  dataimport::CommitResult c;
  try {
    c = repo->Commit(id);
  } catch (const std::exception& e) {
    // Keeps the failure of Commit at hand for the checks further down, past the nested try with
    // its own exception.
    const std::exception_ptr err = std::current_exception();
    if (errorIsRaw(err)) log::line(log::kFehler, std::string("Import: ") + e.what());
    // The rows go in chunks of their own: what stood before the failure
    // stays, and the answer says how much, as the import's page does (never
    // that nothing was saved).
    int64_t gespeichert = 0;
    // If the count cannot be read either, it stays 0 and the plain failure message at the end is
    // used.
    try {
      gespeichert = repo->Stand(id).Gespeichert;
    } catch (const std::exception& x) {
      log::line(log::kWarnung, "Import " + std::to_string(id) + ": Zwischenstand nicht lesbar: " + x.what());
    }
    // With rows already saved the user goes back to the import's own page and not to the cards,
    // because confirming there again takes over the rest. With 200 of 500 rows saved, the message
    // names both numbers.
    if (gespeichert > 0) {
      // Full storage and a lost database are named first, as their cause lies outside the file;
      // otherwise the error's own text is used.
      const std::string grund = speicherVoll(err)   ? "der Speicherplatz des Servers ist voll"
                                : datenbankWeg(err) ? "die Datenbank ist nicht erreichbar"
                                                    : httpd::fehlerSatz(anzeigeText(e));
      flash::Set(w, r, "error",
                 "Import unterbrochen (" + grund + "): " + std::to_string(gespeichert) + " von " +
                     std::to_string(sum.Rows.size()) +
                     " Zeile(n) sind gespeichert. „Import bestätigen“ übernimmt die übrigen, ohne die gespeicherten "
                     "ein zweites Mal anzulegen.");
      return httpd::redirect(w, r, "/exports/import/" + std::to_string(id), 303);
    }
    return zurKarte(w, r, "error", "Import fehlgeschlagen: " + anzeigeText(e));
  }
  std::vector<std::string> teile;
  // Statuses sets the order of the figures, and a status without rows is left out: 3 created and 1
  // failed give "3 neu angelegt, 1 übersprungen (Fehler)".
  for (const auto& st : c.Statuses)
    if (c.Counts[st] > 0) teile.push_back(std::to_string(c.Counts[st]) + " " + statusLabel(st));
  const bool fehler = c.Counts["error"] > 0;
  // Rows taken without a value they could not place say so beside the
  // figures, as their preview did.
  if (!c.Hinweise.empty())
    teile.push_back(std::to_string(c.Hinweise.size()) + " mit nicht übernommenen Angaben");
  // "success" needs both no failed row and no note; otherwise the summary is a warning, since the
  // import did finish.
  flash::Set(w, r, fehler || !c.Hinweise.empty() ? "warning" : "success",
             importLabel(sum.Import.Entity) + "-Import abgeschlossen: " + join(teile, ", ") + ".");
  // At most ten errors are shown one by one. With 13, ten appear and the line after them speaks of
  // 3 more.
  for (size_t i = 0; i < c.Errors.size() && i < 10; ++i) flash::Set(w, r, "warning", c.Errors[i]);
  if (c.Errors.size() > 10)
    flash::Set(w, r, "warning",
               "… und " + std::to_string(c.Errors.size() - 10) + " weitere übersprungene Zeile(n).");
  // Notes are cut at five in the same way: 7 notes show five and a line for the other 2.
  for (size_t i = 0; i < c.Hinweise.size() && i < 5; ++i) flash::Set(w, r, "warning", c.Hinweise[i]);
  if (c.Hinweise.size() > 5)
    flash::Set(w, r, "warning",
               "… und " + std::to_string(c.Hinweise.size() - 5) + " weitere Zeile(n) mit nicht übernommenen Angaben.");
  // Reached only when Commit returned; a confirmation that broke off has left earlier and writes
  // no entry here.
  protokollieren(s, r, "import", sum.Import.Entity, std::to_string(id));
  httpd::redirect(w, r, "/exports", 303);
}

void handleExportsImportCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto repo = importRepoForRequest(s, r);
  // The id comes from a form field here and not from the path as in review and confirmation; an
  // unreadable one becomes 0.
  const int64_t id = httpd::atoiOder(trim(r.formValue("import_id")), 0);
  dataimport::ImportSummary sum;
  try {
    sum = repo->Get(id);
  } catch (const std::exception&) {
    // Nothing can be loaded, so there is nothing to discard: a second click on cancel simply lands
    // on the cards, without an error.
    return httpd::redirect(w, r, "/exports", 303);
  }
  if (!importPermissionAllowed(userFromContext(r), sum.Import.Entity))
    return httpd::httpError(w, "Keine Berechtigung", 403);
  try {
    repo->Discard(id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Importvorschau " + std::to_string(id) + " verwerfen: " + e.what());
  }
  zurKarte(w, r, "info", "Import abgebrochen. Es wurden keine Daten übernommen.");
}

}  // namespace kh::web
