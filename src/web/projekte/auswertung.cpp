// Project templates, the evaluation across projects and the
// post-calculation of one project.
#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The one row shape for projects, customers, employees and the total, so the page can lay out all
// four alike. DB() and DBProzent() are worked out here and reach the template as finished values.
tmpl::Map dbZeileWerte(const projects::DBZeile& z) {
  return tmpl::Map{{"ID", z.ID},           {"Label", z.Label},  {"Zusatz", z.Zusatz},
                   {"Stunden", z.Stunden}, {"Leistung", z.Leistung}, {"Kosten", z.Kosten},
                   {"DB", z.DB()},         {"DBProzent", z.DBProzent()}};
}

// Keeps the order of the input. An empty vector gives an empty list, so the key is still there for
// the template.
tmpl::List dbZeilen(const std::vector<projects::DBZeile>& l) {
  tmpl::List out;
  for (const auto& z : l) out.push_back(dbZeileWerte(z));
  return out;
}

}  // namespace

// Lists what projektZugriff lets the user see. Changing rights are not required here: they are
// only handed to the page as KannAendern.
void handleProjektVorlagen(Server& s, httpd::Request& r, httpd::Response& w) {
  tmpl::List l;
  try {
    // An unset Stunden or Budget becomes 0, so the page cannot tell it from a stored 0. Rates,
    // tasks and milestones are passed as counts, not as lists.
    for (const auto& v : projects::Repository(s.DB).Vorlagen(projektZugriff(s, r)))
      l.push_back(tmpl::Map{{"ID", v.ID},
                            {"Name", v.Name},
                            {"Beschreibung", v.Beschreibung},
                            {"Festpreis", v.BillingMode == "fixed_price"},
                            {"Steuersatz", v.Steuersatz},
                            {"Stunden", v.Stunden.value_or(0)},
                            {"Budget", v.Budget.value_or(0)},
                            {"Saetze", int64_t(v.Saetze.size())},
                            {"Aufgaben", int64_t(v.Aufgaben.size())},
                            {"Meilensteine", int64_t(v.Meilensteine.size())}});
  } catch (const std::exception& e) {
    // The cause goes to the log and the client gets a general text. Rows collected before the
    // throw are dropped with the return.
    log::line(log::kFehler, std::string("Projektvorlagen: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  render(s, w, r, "projects_vorlagen",
         tmpl::Map{{"Vorlagen", std::move(l)}, {"KannAendern", auth::Can(userFromContext(r), "projects")}});
}

// The project is loaded first, then the form is checked. When either helper returns false the
// handler writes nothing more, so the helper has to have answered already.
void handleProjektAlsVorlage(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  // Runs on the raw form before the name is trimmed or replaced, so an overlong entry is reported
  // and not cut.
  if (auto m = laengenFehler(r.form, "_projekt_kopf"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, projektPfad(p.ID, ""), 303);
  }
  // Trimming comes before the empty test: a name of blanks counts as none and falls back to the
  // project's name.
  std::string name = trim(ersterWert(r.form, "name"));
  // Without a name the template is named after the project, whose name may
  // be longer than a template's.
  if (name.empty()) name = schema::AufSpalte("project_templates", "name", p.Name);
  try {
    projects::Repository(s.DB).VorlageAusProjekt(p.ID, name, ersterWert(r.form, "description"), nutzerID(r));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
    return httpd::redirect(w, r, projektPfad(p.ID, ""), 303);
  }
  // Names the template as it was passed on for saving, after trimming or the fallback.
  flash::Set(w, r, "success",
             "Vorlage „" + name + "“ gespeichert. Sie steht beim Anlegen neuer Projekte zur Auswahl.");
  httpd::redirect(w, r, "/projects/vorlagen", 303);
}

// Success and failure both end on the template list; the flash message alone tells them apart.
void handleProjektVorlageLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).VorlageLoeschen(urlID(r, "vid"));
    flash::Set(w, r, "success", "Vorlage gelöscht.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, "/projects/vorlagen", 303);
}

// Both dates may stay empty, which leaves that side of the period open. The dates are settled
// before the query, and the page gets them back as they were used.
void handleProjektAuswertung(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string von = trim(ersterWert(r, "von")), bis = trim(ersterWert(r, "bis"));
  // The default applies when neither date is given and alle is empty: in 2026 von becomes
  // 2026-01-01 and bis stays open. Any value of alle, even 0, lifts it.
  if (von.empty() && bis.empty() && ersterWert(r, "alle").empty()) von = uhr::heuteISO().substr(0, 4) + "-01-01";
  // Runs after the default on purpose of order: von=2001-02-30 is cleared and leaves the start
  // open, it does not fall back to 1 January.
  if (!von.empty() && !projects::validISODate(von)) von.clear();
  if (!bis.empty() && !projects::validISODate(bis)) bis.clear();
  projects::Auswertung a;
  try {
    a = projects::Repository(s.DB).Nachkalkulation(von, bis, projektZugriff(s, r));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Nachkalkulation: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  render(s, w, r, "projects_auswertung",
         tmpl::Map{{"Auswertung", tmpl::Map{{"Projekte", dbZeilen(a.Projekte)},
                                           {"Kunden", dbZeilen(a.Kunden)},
                                           {"Mitarbeiter", dbZeilen(a.Mitarbeiter)},
                                           {"Summe", dbZeileWerte(a.Summe)}}},
                   {"Von", von},
                   {"Bis", bis}});
}

// Compares planned and actual figures of one project. The calculation is finished before the page
// map is built, so a failure answers 500 without a half-filled page.
void handleProjektNachkalkulation(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  projects::ProjektKalkulation k;
  try {
    k = projects::Repository(s.DB).ProjektNachkalkulation(p);
  } catch (const std::exception& e) {
    return httpd::httpError(w, std::string("Nachkalkulation konnte nicht berechnet werden: ") + e.what(), 500);
  }
  // Brings the values shared by the project's tabs; the calculation is added below under its own
  // key Kalk.
  auto d = projektSeite(s, r, p, "nachkalkulation");
  tmpl::List zeilen, kosten, angebote;
  // Balken is the bar's width, held between 0 and 100. At 108 percent the bar stops at 100 while
  // Prozent still says 108; a negative value gives 0.
  for (const auto& z : k.Zeilen)
    zeilen.push_back(tmpl::Map{{"Label", z.Label},
                               {"Einheit", z.Einheit},
                               {"Soll", z.Soll},
                               {"Ist", z.Ist},
                               {"SollBekannt", z.SollBekannt},
                               {"Ampel", z.Ampel},
                               {"Hinweis", z.Hinweis},
                               {"Abweichung", z.Abweichung()},
                               {"Prozent", z.Prozent()},
                               {"Balken", std::min(100.0, std::max(0.0, z.Prozent()))}});
  for (const auto& x : k.Kosten) kosten.push_back(tmpl::Map{{"Label", x.Label}, {"Betrag", x.Betrag}});
  for (const auto& x : k.Angebote)
    angebote.push_back(tmpl::Map{
        {"ID", x.ID}, {"Nummer", x.Nummer}, {"Datum", x.Datum}, {"Netto", x.Netto}, {"Status", x.Status}});
  // The three lists are moved into the map and must not be read after this.
  d["Kalk"] = tmpl::Map{{"SollQuelle", k.SollQuelle}, {"Gesamt", k.Gesamt},     {"DBIst", k.DBIst},
                        {"DBSoll", k.DBSoll},         {"Zeilen", std::move(zeilen)}, {"Kosten", std::move(kosten)},
                        {"Angebote", std::move(angebote)}};
  render(s, w, r, "project_nachkalkulation", std::move(d));
}

}  // namespace kh::web
