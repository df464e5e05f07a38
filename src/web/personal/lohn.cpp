// The payroll pages: the computed month with its findings, trial files and
// the overview, month close and corrections, the archive with downloads,
// protocols and revocation, and the payroll settings with the wage types.
#include <algorithm>
#include <chrono>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "lohn/lohn.h"
#include "pdfsig/pdfsig.h"
#include "web/faellig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/personal/personal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The business a payroll request works on, with the list for the page's selection. The id may be
// used only if ok is true: then it is not 0 and the user has access to it.
struct LohnBetrieb {
  int64_t id = 0;
  std::vector<betriebe::Betrieb> liste;
  bool ok = false;
};

// Takes the business from the request's text, else the current one, else the first of the list.
// Whichever it is, the access check at the end decides on ok.
LohnBetrieb lohnBetrieb(Server& s, const httpd::Request& r, const std::string& text) {
  LohnBetrieb b;
  try {
    b.liste = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    // A failed load is only logged. The list stays empty, but the text or the current business can
    // still supply the id.
    log::line(log::kFehler, std::string("Lohnexport: Betriebe laden: ") + e.what());
  }
  b.id = formGanzzahl(text);
  // Zero and negative numbers count as no choice, so that they do not reach the access check.
  if (b.id <= 0) {
    b.id = 0;
    try {
      b.id = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      // no current business: the first of the list stands in below
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Lohnexport: aktueller Betrieb: ") + e.what());
    }
  }
  // The last resort, reached when neither the text nor the current business gave an id.
  if (b.id == 0 && !b.liste.empty()) b.id = b.liste.front().ID;
  // The id may come straight from the request, so it is checked here for every caller. With id 0
  // the access check is skipped and ok stays false.
  b.ok = b.id != 0 && requireBetriebAccess(s, r, b.id);
  return b;
}

// Writes year and month with leading zeros, such as "2026-05", the form that lohnPeriode accepts.
std::string monatText(std::chrono::year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
  return buf;
}

// Returns the text only if it is a real month written as YYYY-MM. "2026-5" fails on its length and
// "2026-13" on its month; both give the month due now, so callers need no error path.
std::string lohnPeriode(const std::string& text) {
  const bool form = text.size() == 7 && text[4] == '-' &&
                    std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
                    std::isdigit(static_cast<unsigned char>(text[5])) && std::isdigit(static_cast<unsigned char>(text[6]));
  if (form) {
    // The two digits are already checked, so std::stoi cannot throw here.
    const int m = std::stoi(text.substr(5));
    if (m >= 1 && m <= 12) return text;
  }
  // The month due now, as the tax pages open on it.
  return monatText(faelligerMonat());
}

// Expects a month that went through lohnPeriode, because it cuts the text at fixed places. Adding
// months carries over the year: "2026-01" with -1 gives "2025-12".
std::string nachbarMonat(const std::string& periode, int n) {
  const std::chrono::year_month ym{std::chrono::year{std::stoi(periode.substr(0, 4))},
                                   std::chrono::month{unsigned(std::stoi(periode.substr(5)))}};
  return monatText(ym + std::chrono::months{n});
}

// The month page's address, to which the closing and the revocation redirect.
std::string lohnZiel(int64_t betrieb, const std::string& monat) {
  return "/projects/lohn?betrieb=" + std::to_string(betrieb) + "&monat=" + httpd::queryEscape(monat);
}

// Sends a payroll file as a download, in the encoding of its format. The format must be the one
// the content was built for, since it also picks the Content-Type.
void lohnDateiSenden(httpd::Response& w, const std::string& name, const std::string& format, const std::string& inhalt) {
  const std::string bytes = lohn::Bytes(format, inhalt);
  w.header().set("Content-Type", format == "csv" ? "text/csv; charset=utf-8" : "text/plain; charset=windows-1252");
  // The name is built from fixed words, digits and "_" only.
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", name));
  // The length counts the converted bytes, not the text passed in: an umlaut takes two bytes in
  // UTF-8 but one in windows-1252.
  w.header().set("Content-Length", std::to_string(bytes.size()));
  // Keeps payroll data out of browser and proxy caches.
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(bytes);
}

// Sends a PDF for display in the browser, signed if signing is switched on. Signing can change the
// size, so the length is taken from its result.
void pdfSenden(Server& s, httpd::Response& w, const std::string& name, const std::string& pdf) {
  const std::string bytes = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("inline", name));
  w.header().set("Content-Length", std::to_string(bytes.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(bytes);
}

// Loads the export named in the path and checks the user's access to it. If the result is empty
// the 404 or 403 is already written, and the caller must just return.
std::optional<lohn::Export> lohnExportZugriff(Server& s, httpd::Response& w, const httpd::Request& r) {
  const int64_t id = r.pathInt("id").value_or(0);
  std::optional<lohn::Export> e;
  try {
    e = lohn::Repository(s.DB).Export(id);
  } catch (const std::exception&) {
    // Any failure to load ends here, so the page tells an unknown id and another failure apart in
    // no way.
    httpd::httpError(w, "404 page not found", 404);
    return std::nullopt;
  }
  // The path holds only the export's id, so the business to check comes from the loaded record.
  // That is why the load has to come first.
  if (!requireBetriebAccess(s, r, e->BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return e;
}

tmpl::List betriebeWerte(const std::vector<betriebe::Betrieb>& l) {
  tmpl::List out;
  for (const auto& b : l) out.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  return out;
}

tmpl::List formateWerte() {
  tmpl::List out;
  for (const auto& f : lohn::Formate()) out.push_back(tmpl::Map{{"Key", f.Key}, {"Label", f.Label}, {"Hinweis", f.Hinweis}});
  return out;
}

// One archive row for the template. The file's content is left out; it is sent only by the
// download.
tmpl::Map exportWerte(const lohn::Export& e) {
  return tmpl::Map{{"ID", e.ID},           {"Periode", e.Periode},         {"MonatLabel", lohn::MonatLabel(e.Periode)},
                   {"ArtLabel", e.ArtLabel()}, {"Art", e.Art},              {"FormatLabel", e.FormatLabel()},
                   {"Dateiname", e.Dateiname}, {"Mitarbeiter", e.Mitarbeiter}, {"Zeilen", e.Zeilen},
                   {"Stunden", e.Stunden},  {"Aktiv", e.Aktiv()},           {"AufgehobenAm", e.AufgehobenAm},
                   {"Grund", e.Grund},      {"ErstelltAm", e.ErstelltAm},   {"ErstelltVon", e.ErstelltVon},
                   {"Hash", e.Hash}};
}

}  // namespace

// Shows the computed month. A failed computation ends the request with a 500, while a failed load
// of the archive is logged and leaves that part of the page empty.
void handleLohnMonat(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = lohnBetrieb(s, r, ersterWert(r, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Kein Betrieb verfügbar bzw. keine Berechtigung.", 403);
  const std::string periode = lohnPeriode(ersterWert(r, "monat"));
  lohn::Repository repo(s.DB);
  lohn::Monat m;
  try {
    m = repo.Berechnen(b.id, periode, uhr::jetzt());
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Lohnmonat berechnen: ") + e.what());
    return httpd::httpError(w, "Lohnmonat konnte nicht berechnet werden: " + anzeigeText(e), 500);
  }
  std::vector<lohn::Export> verlauf;
  try {
    // the newest 24 handovers of all months
    verlauf = repo.Exporte(b.id, "", 24);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Lohnexport: Archiv laden: ") + e.what());
  }

  // These categories are the table's columns. The header and each employee's values walk the same
  // list, so the cells line up by position.
  const auto kategorien = m.GenutzteKategorien();
  tmpl::List kats;
  for (const auto& k : kategorien) {
    const auto la = m.Lohnarten[k.Key];
    kats.push_back(tmpl::Map{{"Key", k.Key}, {"Label", k.Label}, {"Hinweis", k.Hinweis}, {"Nummer", la.Nummer},
                             {"Einheit", la.Einheit}, {"Summe", m.Summe(k.Key).Stunden}, {"SummeTage", m.Summe(k.Key).Tage}});
  }
  tmpl::List leute;
  for (const auto& x : m.Mitarbeiter) {
    tmpl::List werte;
    for (const auto& k : kategorien) {
      const auto v = x.Wert(k.Key);
      // Each cell carries hours and days; the category's unit stands in the column entry.
      werte.push_back(tmpl::Map{{"Stunden", v.Stunden}, {"Tage", v.Tage}, {"Uebertragen", m.Uebertragen(x, k.Key)}});
    }
    const auto& e = x.Mitarbeiter;
    leute.push_back(tmpl::Map{{"ID", e.ID},
                              {"Personalnr", e.PayrollNumber},
                              {"Name", e.Name},
                              {"Beschaeftigung", e.BeschaeftigungLabel()},
                              {"Gehalt", e.PayType == "gehalt"},
                              {"Soll", x.Soll},
                              {"Ist", x.Ist},
                              {"Entgelt", x.Entgelt},
                              {"Werte", std::move(werte)}});
  }
  tmpl::List befunde;
  for (const auto& f : m.AlleBefunde())
    befunde.push_back(tmpl::Map{{"Fehler", f.Fehler}, {"Text", f.Text}, {"Link", f.Link}});
  tmpl::List abw;
  for (const auto& d : m.Abweichungen)
    abw.push_back(tmpl::Map{{"Personalnr", d.Personalnr}, {"Name", d.Name}, {"Kategorie", d.KategorieLabel()},
                            {"Lohnart", d.Lohnart}, {"Tage", d.Einheit == "days"}, {"Wert", d.Wert()}});
  tmpl::List hist;
  for (const auto& e : verlauf) hist.push_back(exportWerte(e));

  tmpl::Map d;
  // The closing record is optional. An open month gets empty texts for its date and author, and
  // the record is not touched.
  d["M"] = tmpl::Map{{"MonatLabel", m.MonatLabel()},
                     {"Abgeschlossen", m.Abschluss.has_value()},
                     {"AbschlussAm", m.Abschluss ? m.Abschluss->ErstelltAm : ""},
                     {"AbschlussVon", m.Abschluss ? m.Abschluss->ErstelltVon : ""},
                     {"Fehler", m.Fehler()},
                     // a month without anything to hand over is not ready to close
                     {"Leer", m.Positionen().empty()},
                     {"Beraternummer", m.Einstellungen.Beraternummer},
                     {"Mandantennummer", m.Einstellungen.Mandantennummer},
                     {"Anzahl", int64_t(m.Mitarbeiter.size())},
                     {"Mitarbeiter", std::move(leute)},
                     {"Abweichungen", std::move(abw)}};
  d["Betriebe"] = betriebeWerte(b.liste);
  d["BetriebID"] = b.id;
  d["Periode"] = periode;
  // The neighbours carry over the year: for "2026-01" they are "2025-12" and "2026-02".
  d["Vormonat"] = nachbarMonat(periode, -1);
  d["Folgemonat"] = nachbarMonat(periode, 1);
  d["Kategorien"] = std::move(kats);
  d["Befunde"] = std::move(befunde);
  d["Verlauf"] = std::move(hist);
  d["Formate"] = formateWerte();
  d["FormatLabel"] = lohn::FormatLabel(m.Einstellungen.Format);
  // Only tells the template whether the user may change payroll data; this handler refuses nothing
  // because of it.
  d["DarfAendern"] = auth::Can(userFromContext(r), "payroll");
  render(s, w, r, "personal_lohn", std::move(d));
}

// Builds the month's file and sends it at once. It calls neither Abschliessen nor Korrektur and
// writes no protocol entry, unlike the real handover.
void handleLohnProbe(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = lohnBetrieb(s, r, ersterWert(r, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Keine Berechtigung.", 403);
  try {
    const auto m = lohn::Repository(s.DB).Berechnen(b.id, lohnPeriode(ersterWert(r, "monat")), uhr::jetzt());
    std::string format = ersterWert(r, "format");
    const auto& f = lohn::Formate();
    // A missing or unknown format gives way to the one in the business's settings. This must be
    // settled first, because the file and its encoding both depend on it.
    if (std::none_of(f.begin(), f.end(), [&](const lohn::Format& x) { return x.Key == format; }))
      format = m.Einstellungen.Format;
    const auto datei = lohn::Datei(m, format, m.Positionen(), "probe", 0);
    lohnDateiSenden(w, datei.Name, format, datei.Inhalt);
  } catch (const std::exception& e) {
    httpd::httpError(w, anzeigeText(e), 400);
  }
}

// The two steps fail differently: a month that cannot be computed gives a 400 with its reason, a
// PDF that cannot be made goes to the general error answer.
void handleLohnUebersichtPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = lohnBetrieb(s, r, ersterWert(r, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Keine Berechtigung.", 403);
  lohn::Monat m;
  try {
    m = lohn::Repository(s.DB).Berechnen(b.id, lohnPeriode(ersterWert(r, "monat")), uhr::jetzt());
  } catch (const std::exception& e) {
    return httpd::httpError(w, anzeigeText(e), 400);
  }
  std::string pdf;
  try {
    pdf = lohn::UebersichtPDF(m);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lohnübersicht");
  }
  // Cuts the "-" out of the month: "2026-05" gives "Lohnuebersicht_202605.pdf".
  pdfSenden(s, w, "Lohnuebersicht_" + m.Periode.substr(0, 4) + m.Periode.substr(5, 2) + ".pdf", pdf);
}

// Closes the month or hands over a correction. From the confirmation check on, each outcome is a
// message and a 303 redirect, so that reloading the page does not post again.
void handleLohnAbschliessen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto b = lohnBetrieb(s, r, ersterWert(r.form, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Keine Berechtigung.", 403);
  const std::string periode = lohnPeriode(ersterWert(r.form, "monat"));
  const std::string ziel = lohnZiel(b.id, periode);
  // Without the confirmation nothing is computed or stored.
  if (ersterWert(r.form, "bestaetigt") != "1") {
    flash::Set(w, r, "error", "Bitte bestätigen, dass die Werte geprüft sind.");
    return httpd::redirect(w, r, ziel, 303);
  }
  lohn::Repository repo(s.DB);
  try {
    // The month is computed anew from the present data, so the export can differ from what the
    // page showed if something changed since.
    const auto m = repo.Berechnen(b.id, periode, uhr::jetzt());
    const bool korrektur = ersterWert(r.form, "art") == "korrektur";
    // Only the exact value "korrektur" makes a correction; anything else is taken as a month
    // close.
    const auto e = korrektur ? repo.Korrektur(m, nutzerID(r)) : repo.Abschliessen(m, nutzerID(r));
    // Comes after the export is stored, because the entry needs its id. If storing throws, no
    // entry is written.
    protokollieren(s, r, korrektur ? "payroll_correction" : "payroll_close", "payroll_export", std::to_string(e.ID));
    flash::Set(w, r, "success",
               e.ArtLabel() + " " + m.MonatLabel() + " erstellt: " + e.Dateiname + " (" + std::to_string(e.Zeilen) +
                   " Zeilen, " + lohn::zahl(e.Stunden) +
                   " Std.). Die Datei steht unten im Archiv zum Herunterladen.");
    // Success leads down to the archive, where the new file is listed. A failure goes to the page
    // without that jump.
    return httpd::redirect(w, r, ziel + "#archiv", 303);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

// Sends the content stored with the export, not a new computation, so later changes to the month
// do not alter the file.
void handleLohnExportDatei(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto e = lohnExportZugriff(s, w, r);
  if (!e) return;
  // The download is recorded before the file goes out.
  protokollieren(s, r, "download", "payroll_export", std::to_string(e->ID));
  lohnDateiSenden(w, e->Dateiname, e->Format, e->Inhalt);
}

void handleLohnExportPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto e = lohnExportZugriff(s, w, r);
  if (!e) return;
  std::string pdf;
  try {
    pdf = lohn::Repository(s.DB).ProtokollPDF(*e);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Übergabeprotokoll");
  }
  std::string name = e->Dateiname;
  // Drops ".txt" so that the name does not end in ".txt.pdf". The size is tested first because
  // size() - 4 would wrap around for a shorter name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.resize(name.size() - 4);
  pdfSenden(s, w, "Uebergabeprotokoll_" + name + ".pdf", pdf);
}

// Revokes an export. The form check comes before the record is loaded, and the access check before
// anything is changed.
void handleLohnExportAufheben(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto e = lohnExportZugriff(s, w, r);
  if (!e) return;
  // Built from the export's own business and month, so the user returns to the month the export
  // belongs to, whether or not the revocation succeeds.
  const std::string ziel = lohnZiel(e->BetriebID, e->Periode) + "#archiv";
  try {
    lohn::Repository(s.DB).Aufheben(e->ID, ersterWert(r.form, "grund"), nutzerID(r));
    protokollieren(s, r, "payroll_revoke", "payroll_export", std::to_string(e->ID));
    // Only revoking a "final" export reopens the month, so only then does the message say so.
    flash::Set(w, r, "success",
               e->Art == "final" ? "Monatsabschluss aufgehoben – der Monat ist wieder offen. Bitte das Lohnbüro "
                                   "informieren, falls die Datei schon importiert ist."
                                 : "Übergabe aufgehoben.");
  } catch (const std::exception& x) {
    flash::Set(w, r, "error", anzeigeText(x));
  }
  httpd::redirect(w, r, ziel, 303);
}

// Shows the settings with one row for each category.
void handleLohnEinstellungen(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = lohnBetrieb(s, r, ersterWert(r, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Keine Berechtigung.", 403);
  lohn::Repository repo(s.DB);
  const auto e = repo.Einstellungen(b.id);
  const auto arten = repo.Lohnarten(b.id);
  tmpl::List zeilen;
  for (const auto& k : lohn::Kategorien()) {
    // at() throws for a missing key, so the repository has to supply an entry for each category,
    // including those not yet set up.
    const auto& l = arten.at(k.Key);
    // "K" holds the fixed description of the category and "L" what is stored for this business.
    // Both have an "Ausfall" of their own.
    zeilen.push_back(tmpl::Map{{"K", tmpl::Map{{"Key", k.Key}, {"Label", k.Label}, {"Hinweis", k.Hinweis}, {"Ausfall", k.Ausfall}}},
                               {"L", tmpl::Map{{"Nummer", l.Nummer}, {"Ausfall", l.Ausfall}, {"Einheit", l.Einheit}}}});
  }
  tmpl::Map d;
  d["E"] = tmpl::Map{{"Beraternummer", e.Beraternummer}, {"Mandantennummer", e.Mandantennummer}, {"Format", e.Format},
                     {"FreigabePflicht", e.FreigabePflicht}, {"KostenstelleUeberg", e.KostenstelleUeberg},
                     {"GehaltStunden", e.GehaltStunden}, {"Mehrarbeit", e.Mehrarbeit}};
  d["Zeilen"] = std::move(zeilen);
  d["Betriebe"] = betriebeWerte(b.liste);
  d["BetriebID"] = b.id;
  d["Formate"] = formateWerte();
  d["DarfAendern"] = auth::Can(userFromContext(r), "payroll");
  render(s, w, r, "personal_lohn_einstellungen", std::move(d));
}

// Saves the settings and wage types in one go. Refused input comes back as a message on the
// settings page, with nothing stored.
void handleLohnEinstellungenSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  // the business of the page's hidden field must be there
  if (!formularPruefen(s, w, r) || !betriebDesFormularsVorhanden(s, w, r)) return;
  const auto b = lohnBetrieb(s, r, ersterWert(r.form, "betrieb"));
  if (!b.ok) return httpd::httpError(w, "Keine Berechtigung.", 403);
  const std::string ziel = "/projects/lohn/einstellungen?betrieb=" + std::to_string(b.id);
  lohn::Einstellungen e;
  e.BetriebID = b.id;
  e.Beraternummer = ersterWert(r.form, "consultant_number");
  e.Mandantennummer = ersterWert(r.form, "client_number");
  e.Format = ersterWert(r.form, "format");
  // This switch and the three below are on only for "1"; any other value turns them off.
  e.FreigabePflicht = ersterWert(r.form, "require_approval") == "1";
  e.KostenstelleUeberg = ersterWert(r.form, "transfer_cost_center") == "1";
  e.GehaltStunden = ersterWert(r.form, "salaried_hours") == "1";
  e.Mehrarbeit = ersterWert(r.form, "overtime_mode") == "1";
  std::vector<lohn::Lohnart> arten;
  // The rows are built from the known categories, not from the posted names, so a field for an
  // unknown category is ignored. A category's key forms its field names, such as "la_" plus the
  // key for the number.
  for (const auto& k : lohn::Kategorien())
    arten.push_back({k.Key, ersterWert(r.form, "la_" + k.Key), ersterWert(r.form, "as_" + k.Key),
                     ersterWert(r.form, "unit_" + k.Key)});
  lohn::Repository repo(s.DB);
  try {
    // the format by its column's rule under the page's label, before
    // anything is written; the wage types' units by the same list as their
    // column's rule, under each row's own label (the page's field names are
    // made per category, so the page cannot name them); then the settings
    // and the wage types together, so that a refused one stores neither
    if (auto m = laengenFehler(r.form, "personal_lohn_einstellungen"); !m.empty()) throw Invalid(m);
    regelnPruefen(r, "payroll_settings", "personal_lohn_einstellungen", {}, &s);
    repo.Speichern(e, arten);
    // Reached only once everything is stored, because a refusal above leaves by exception.
    protokollieren(s, r, "update", "payroll_settings", std::to_string(b.id));
    flash::Set(w, r, "success", "Einstellungen für den Lohnexport gespeichert.");
  } catch (const std::exception& x) {
    flash::Set(w, r, "error", anzeigeText(x));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
