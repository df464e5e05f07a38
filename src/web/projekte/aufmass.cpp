// The measurement tab of a project: measurements with their lines, the
// take-over of a measured quantity as a billable material entry with its
// stock withdrawal, and the measurement PDF.
#include <algorithm>

#include "auth/service.h"
#include "betriebe/lager/lager.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/log.h"
#include "common/uhr.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/projekte/abrechnung.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "schema/spalten.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Runs the measurement tab: one function builds the page, and the handlers add or delete
// measurements and their lines, take a quantity over as a project entry, or send the PDF. Each
// handler loads the project first, and the writing ones check the form before they touch the
// database. Errors in the rate, the price or the column rules of a new measurement show the page
// again with the typed values; other failed writes leave a message and redirect. The redirect
// carries an anchor only for a positive measurement id, so project 5 with measurement 3 ends in
// "/aufmass#aufmass-3".
std::string aufmassZiel(int64_t projekt, int64_t aufmass = 0) {
  return projektPfad(projekt, "/aufmass" + (aufmass > 0 ? "#aufmass-" + std::to_string(aufmass) : std::string()));
}

tmpl::Map aufmassWerte(const projects::Aufmass& a) {
  tmpl::List zl;
  // The lines are converted first because the finished list is moved into the measurement's map
  // below. Quantities go out twice, as a number and as German text, so the template does not have
  // to format them.
  for (const auto& z : a.Zeilen)
    zl.push_back(tmpl::Map{{"ID", z.ID},
                           {"Beschreibung", z.Beschreibung},
                           {"Formel", z.Formel()},
                           {"Menge", z.Menge},
                           {"MengeText", projects::zahlDE(z.Menge)},
                           {"Abzug", z.Abzug}});
  // Uebernommen depends only on whether a project entry is linked, and Gesperrt is a separate
  // flag: a measurement can be taken over without its entry being locked.
  return tmpl::Map{{"ID", a.ID},
                   {"Titel", a.Titel},
                   {"Einheit", a.Einheit},
                   {"EinheitKurz", projects::einheitKurz(a.Einheit)},
                   {"Einzelpreis", a.Einzelpreis},
                   {"Steuersatz", a.Steuersatz},
                   {"Notiz", a.Notiz},
                   {"Menge", a.Menge},
                   {"MengeText", projects::zahlDE(a.Menge)},
                   {"Betrag", a.Betrag()},
                   {"Uebernommen", a.ProjectEntryID.has_value()},
                   {"Gesperrt", a.PositionGesperrt},
                   {"Zeilen", std::move(zl)}};
}

// A measure of a line given when not blank, by the rule of its column (its
// three places): a text that is no number, or one with a place the line
// does not keep, is refused naming the field, never left out or rounded
// without a word.
std::pair<bool, double> optZahl(const std::string& text, const char* spalte, const char* feld) {
  // The flag keeps "left blank" apart from a typed zero: blank text gives {false, 0}, while "0"
  // goes through the column's rule and comes back with true.
  if (trim(text).empty()) return {false, 0};
  return {true, schema::FormMenge(text, "project_measurement_lines", spalte, feld)};
}

}  // namespace

namespace {

// The page with its measurements; after a refused new measurement with the
// message beside its field and the values as typed.
void aufmassSeite(Server& s, httpd::Request& r, httpd::Response& w, const projects::Project& p,
                  const std::map<std::string, std::string>& feldfehler = {}) {
  auto d = projektSeite(s, r, p, "aufmass");
  // Only a refused new measurement passes messages. They are sent twice, joined into one text for
  // the top of the page and keyed by field. The map sorts by key, so with both wrong the message
  // for tax_rate comes before the one for unit_price.
  if (!feldfehler.empty()) {
    std::string text;
    for (const auto& [feld, m] : feldfehler) text += (text.empty() ? "" : " ") + m;
    d["Error"] = text;
    d["Feldfehler"] = feldfehlerWert(feldfehler);
    // The raw form texts are handed back, not parsed numbers, so an entry such as "12,x" reappears
    // exactly as typed and can be corrected.
    d["Neu"] = tmpl::Map{{"Title", ersterWert(r.form, "title")},
                         {"UnitCode", ersterWert(r.form, "unit_code")},
                         {"UnitPrice", ersterWert(r.form, "unit_price")},
                         {"TaxRate", ersterWert(r.form, "tax_rate")}};
  }
  tmpl::List l;
  try {
    // A failed read is logged and gives an empty list; the form for a new measurement is still
    // rendered.
    for (const auto& a : projects::Repository(s.DB).Aufmasse(p.ID)) l.push_back(aufmassWerte(a));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Aufmaße laden: ") + e.what());
  }
  d["Aufmasse"] = std::move(l);
  bool bekannt = false;
  d["TaxRates"] = steuersatzAuswahl(s, p.BetriebID.value_or(0), p.DefaultTaxRate, bekannt);
  d["Steuervorgabe"] = p.DefaultTaxRate;
  render(s, w, r, "project_aufmass", std::move(d));
}

// The rate of a new measurement: one of the rates the form offers (those
// of the business in force today, and the project's own), nothing else.
std::optional<double> aufmassSteuersatz(Server& s, const projects::Project& p, const std::string& text,
                                        std::string& fehler) {
  const std::string t = trim(text);
  // A blank field is no error but stands for the project's default rate.
  if (t.empty()) return p.DefaultTaxRate;
  const auto v = fmtde::ParseFormDecimalOK(t);
  // Rates are compared with a small tolerance, because decimals parsed from text and stored values
  // may differ in their last digits. The parse result is tested before it is dereferenced, as text
  // that is no number yields no value.
  bool bekannt = v && std::fabs(*v - p.DefaultTaxRate) < 0.000001;
  // each rate once, however many of the business's rates carry it
  std::vector<std::string> erlaubt;
  // The loop keeps going after a match, since it also collects the rates to name in the refusal.
  for (const auto& satz : steuersaetzeFuer(s, p.BetriebID.value_or(0), uhr::heuteISO())) {
    bekannt = bekannt || (v && std::fabs(satz.Rate - *v) < 0.000001);
    const std::string text = fmtde::InputPctDE(satz.Rate) + " %";
    // Duplicates are recognised by the formatted text: rates of 19, 7 and 7 leave two entries, so
    // the message names 7 once.
    if (std::find(erlaubt.begin(), erlaubt.end(), text) == erlaubt.end()) erlaubt.push_back(text);
  }
  // From here on an empty result means that the message has been filled in; the caller relies on
  // that pairing.
  if (v && bekannt) return *v;
  fehler = "„USt.“: «" + t + "» ist kein Steuersatz dieses Betriebs (erlaubt: " + join(erlaubt, ", ") + ").";
  return std::nullopt;
}

}  // namespace

void handleProjektAufmass(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  aufmassSeite(s, r, w, p);
}

void handleProjektAufmassNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  // A missing or negative article id is passed on as 0.
  const int64_t variante = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "variant_id")));
  std::map<std::string, std::string> feldfehler;
  std::string satzFehler;
  const auto steuer = aufmassSteuersatz(s, p, ersterWert(r.form, "tax_rate"), satzFehler);
  // The rate's error is noted without returning, so a wrong price is found in the same pass and
  // the user sees both messages at once.
  if (!steuer) feldfehler["tax_rate"] = satzFehler;
  double preis = 0;
  try {
    preis = schema::FormBetrag(ersterWert(r.form, "unit_price"), "project_measurements", "unit_price",
                               "Einzelpreis netto");
  } catch (const Invalid& e) {
    // Only refused input becomes a field message. Any other exception leaves the handler, as it
    // says nothing about what was typed.
    feldfehler["unit_price"] = e.what();
  }
  // the unit, the price's sign and the article by their columns' rules (a
  // unit that is none of the codes an invoice line takes is named, not
  // stored), the rate by the business's rates above
  if (feldfehler.empty()) try {
      regelnPruefen(r, "project_measurements", "project_aufmass", {{"tax_rate", ""}}, &s);
    } catch (const Invalid& e) {
      // The key "regeln" belongs to no single input field; the message still reaches the user
      // through the joined text at the top of the page.
      feldfehler["regeln"] = e.what();
    }
  // This return protects the dereference of the rate further down: a missing rate has put an entry
  // into the map, so the code below runs only with a rate present. The page is rendered directly
  // because a redirect would lose the typed values.
  if (!feldfehler.empty()) return aufmassSeite(s, r, w, p, feldfehler);
  if (auto m = laengenFehler(r.form, "project_aufmass"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, aufmassZiel(p.ID), 303);
  }
  try {
    projects::Repository(s.DB).AufmassAnlegen(p.ID, ersterWert(r.form, "title"), trim(ersterWert(r.form, "unit_code")),
                                              variante, trim(ersterWert(r.form, "note")), preis, *steuer,
                                              nutzerID(r));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufmassZiel(p.ID), 303);
}

void handleProjektAufmassZeile(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t mid = urlID(r, "mid");
  // The first argument is used both as the name of the form field and as the column whose rule
  // applies, so the two must stay the same. A blank field becomes nullopt and not zero.
  auto mass = [&](const char* feld, const char* label) -> std::optional<double> {
    auto [gegeben, v] = optZahl(ersterWert(r.form, feld), feld, label);
    return gegeben ? std::optional<double>(v) : std::nullopt;
  };
  if (auto m = laengenFehler(r.form, "project_aufmass"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, aufmassZiel(p.ID, mid), 303);
  }
  try {
    // The factor goes straight to the column's rule, without the blank check the three dimensions
    // get. It is parsed inside the try block so that a refusal turns into a message.
    const double faktor =
        schema::FormMenge(ersterWert(r.form, "factor"), "project_measurement_lines", "factor", "Faktor");
    // The dimensions are parsed while the arguments are being built, so a refused one throws
    // before the line is created. With several wrong, only one is reported, and C++ does not fix
    // which comes first. The line counts as a deduction only if the field is exactly "1".
    projects::Repository(s.DB).AufmassZeileAnlegen(mid, trim(ersterWert(r.form, "description")), faktor,
                                                   mass("length", "Länge"), mass("width", "Breite"),
                                                   mass("height", "Höhe"), ersterWert(r.form, "is_deduction") == "1");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufmassZiel(p.ID, mid), 303);
}

void handleProjektAufmassZeileLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t mid = urlID(r, "mid");
  try {
    projects::Repository(s.DB).AufmassZeileLoeschen(mid, urlID(r, "zid"));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  // The measurement itself remains after one of its lines is deleted, so its anchor is still a
  // valid target.
  httpd::redirect(w, r, aufmassZiel(p.ID, mid), 303);
}

void handleProjektAufmassUebernehmen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  // Read once, because the same user id goes to the entry and, through the callback, to the stock
  // withdrawal.
  const int64_t nutzer = nutzerID(r);
  const betriebe::StockRepository lager(s.DB);
  try {
    // The entry and the withdrawal of its article in one transaction.
    const bool neu =
        projects::Repository(s.DB)
            .AufmassUebernehmen(urlID(r, "mid"), nutzer,
                                [&](db::Session& tx, int64_t e) {
                                  // Runs with the session of the transaction that writes the entry
                                  // and receives that entry's id. It must use this session and not
                                  // open its own, or the withdrawal could remain although the
                                  // entry was rolled back.
                                  betriebe::ProjektMaterialAbgleichenTx(tx, &lager, e, nutzer, true);
                                })
            .second;
    // A first take-over creates the entry. Repeating it after the measurement has changed updates
    // the existing entry, and the returned flag selects the matching message.
    flash::Set(w, r, "success",
               neu ? "Aufmaß als Projekt-Position übernommen."
                   : "Die Projekt-Position wurde auf die Menge des Aufmaßes aktualisiert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufmassZiel(p.ID), 303);
}

void handleProjektAufmassLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).AufmassLoeschen(urlID(r, "mid"));
    flash::Set(w, r, "success", "Aufmaß gelöscht (eine bereits übernommene Projekt-Position bleibt bestehen).");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  // No anchor here, since the measurement it would point to has just been deleted.
  httpd::redirect(w, r, aufmassZiel(p.ID), 303);
}

void handleProjektAufmassPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  std::vector<projects::Aufmass> aufmasse;
  try {
    // Read before the PDF is started. Unlike on the page, a failure ends the request with status
    // 500, because a document lacking its measurements would look like a complete one.
    aufmasse = projects::Repository(s.DB).Aufmasse(p.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Aufmaß-PDF: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  const auto k = projektKopf(p, "");
  // The project number passes through dateiName before it becomes part of the file name. The
  // callback only lays out data loaded above and does not query the database itself.
  pdfSenden(s, r, w, "Aufmass_" + dateiName(p.ProjectNumber) + ".pdf", [&] {
    return projects::AufmassPDF(aufmasse, k.Betrieb, k.Projekt, k.Kunde, k.Ort, k.Zusatz);
  });
}

}  // namespace kh::web
