// Change orders of a project and its acceptance protocols with their
// signature, files and PDF.
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "projects/projekt_abfragen.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/projekte/abrechnung.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Create, sign and delete send the browser back here after success and after a caught error alike,
// so the flash message appears above the list. Their redirects use 303, which makes the browser
// load the page with GET, and reloading it repeats no form post.
std::string abnahmeZiel(int64_t projekt) { return projektPfad(projekt, "/abnahme"); }

// Values of one acceptance for the page template. Label and signed state are computed by the
// acceptance itself, and a protocol without a task gets TaskID 0. The key "Dateien" is not set
// here; handleProjektAbnahme adds it, because the files come from a separate lookup.
tmpl::Map abnahmeWerte(const projects::Abnahme& a) {
  return tmpl::Map{{"ID", a.ID},
                   {"Datum", a.Datum},
                   {"Art", a.Art},
                   {"ArtLabel", a.ArtLabel()},
                   {"Teilnehmer", a.Teilnehmer},
                   {"Maengel", a.Maengel},
                   {"Vorbehalte", a.Vorbehalte},
                   {"Jahre", a.Jahre},
                   {"Gewaehrleistung", a.Gewaehrleistung},
                   {"Unterzeichner", a.Unterzeichner},
                   {"UnterschriebenAm", a.UnterschriebenAm},
                   {"Unterschrieben", a.Unterschrieben()},
                   {"TaskID", a.TaskID.value_or(0)}};
}

}  // namespace

// A failed query is logged and yields an empty list, so the caller can go on but cannot tell a
// failure from a project without open change order items.
std::vector<int64_t> offeneNachtragsPositionen(Server& s, int64_t projectID) {
  try {
    return projects::OffeneNachtragsPositionen(s.DB, projectID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Nachtragspositionen " + std::to_string(projectID) + ": " + e.what());
  }
  return {};
}

// Creates a provisional offer, records it as a change order of the project and leads on to the
// offer for entering the work. Errors the user can act on return to the billing page as a flash
// message; the missing right is answered with 403.
void handleProjektNachtrag(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = projektPfad(p.ID, "/abrechnung");
  // Company and customer of the project are dereferenced further down, so a project that cannot be
  // billed has to stop here.
  if (std::string grund = projektAbrechenbar(s, p); !grund.empty()) {
    // The reason is worded for billing. The 14 replaced bytes are exactly "die Abrechnung", so a
    // text containing it then speaks of "einen Nachtrag"; a text without it is shown unchanged.
    if (auto i = grund.find("die Abrechnung"); i != std::string::npos) grund.replace(i, 14, "einen Nachtrag");
    flash::Set(w, r, "error", grund);
    return httpd::redirect(w, r, zurueck, 303);
  }
  if (!auth::Can(userFromContext(r), "betriebe.offers"))
    return httpd::httpError(w, "Für Nachträge ist das Recht „Angebote“ erforderlich.", 403);
  int64_t angebot = 0;
  try {
    // Offer and change order in one transaction: a change order cut off
    // halfway leaves neither.
    const auto belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    const std::string titel = trim(ersterWert(r.form, "title"));
    // The lambda may run more than once, so it begins its own transaction each time and hands the
    // offer's id out as its return value. The title is the same for each attempt and is read once
    // outside.
    angebot = db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      // The project row is locked before anything is written, so two change orders created at the
      // same moment for one project follow one another.
      projects::ProjektZeileSperrenTx(tx, p.ID);
      const int64_t id = belege.CreateProvisionalOfferTx(tx, *p.BetriebID, nutzerID(r), p.ID, *p.CustomerID).ID;
      // The change order refers to the offer, so the offer's id must exist first; both become
      // visible with the commit.
      projects::NachtragVermerkenTx(tx, p.ID, id, titel);
      tx.commit();
      return id;
    });
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Nachtrag konnte nicht angelegt werden: ") + projektLadeFehler(e));
    return httpd::redirect(w, r, zurueck, 303);
  }
  flash::Set(w, r, "success", "Nachtragsangebot angelegt – bitte die Leistungen erfassen und das Angebot finalisieren.");
  httpd::redirect(w, r, "/betriebe/offers/" + std::to_string(angebot), 303);
}

// Lists the acceptances with their files. If loading them fails, the page is still rendered, with
// an empty list and a log entry.
void handleProjektAbnahme(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  auto d = projektSeite(s, r, p, "abnahme");
  // The files of the project's acceptances are fetched in one go and looked up by acceptance id in
  // the loop, which saves a query per protocol.
  const auto dateien = projektDateienNach(s, p.ID, "acceptance");
  tmpl::List l;
  try {
    for (const auto& a : projects::Repository(s.DB).Abnahmen(p.ID)) {
      auto m = abnahmeWerte(a);
      auto it = dateien.find(a.ID);
      // The key is set even without files, so the template finds a list in each entry, if need be
      // an empty one.
      m["Dateien"] = it == dateien.end() ? tmpl::List{} : dokumentListe(it->second);
      l.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Abnahmen laden: ") + e.what());
  }
  d["Abnahmen"] = std::move(l);
  d["Heute"] = uhr::heuteISO();
  render(s, w, r, "project_abnahme", std::move(d));
}

// Validates the form, saves the protocol and then stores the uploaded files under its id. The
// first message found ends the request before anything is saved.
void handleProjektAbnahmeNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!projektDateiFormular(s, w, r)) return;
  // the widths of the page, then the day, the kind and the years by their
  // columns' rules: a kind or a warranty that is none of the choices is
  // named, not saved as the default
  std::map<std::string, std::string> werte;
  std::string m = laengenFehler(r.form, "project_abnahme");
  // The column rules run only when the length check found nothing, so the user sees one message at
  // a time. On a rule violation werte stays empty and is not read, because the redirect below
  // comes first.
  if (m.empty()) try {
      werte = regelnPruefen(r, "project_acceptances", "project_abnahme", {}, &s);
    } catch (const Invalid& e) {
      m = e.what();
    }
  if (!m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, abnahmeZiel(p.ID), 303);
  }
  // no number of years given: the column's five
  const int64_t jahre = werte["warranty_years"].empty() ? 5 : std::stoll(werte["warranty_years"]);
  try {
    // The protocol is saved before its files because they are filed under the new id with the kind
    // "acceptance", the same kind the list and the PDF look them up by.
    const int64_t id = projects::Repository(s.DB).AbnahmeSpeichern(
        p, nutzerID(r), werte["acceptance_date"], werte["acceptance_type"],
        trim(r.formValue("participants")), trim(r.formValue("defects")), trim(r.formValue("reservations")), jahre);
    dateienMelden(w, r, projektDateienSpeichern(s, r, p.ID, "acceptance", id, ""),
                  "Abnahmeprotokoll angelegt. Eine Aufgabe erinnert drei Monate vor Ende der Gewährleistung.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, abnahmeZiel(p.ID), 303);
}

// Stores name and drawn signature of an acceptance. The name is measured against its column first,
// so that a name that is too long gives a readable message instead of a database error.
void handleProjektAbnahmeUnterschrift(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = urlID(r, "abid");
  // The signature pad is the reports' one; the name goes into the
  // acceptance's own column.
  if (auto m = schema::ZuLang("project_acceptances", "signer_name", ersterWert(r.form, "signer_name")); !m.empty()) {
    flash::Set(w, r, "error", "Name: " + m);
    return httpd::redirect(w, r, abnahmeZiel(p.ID), 303);
  }
  try {
    projects::Repository(s.DB).AbnahmeUnterschreiben(s.UploadsDir, id, ersterWert(r.form, "signer_name"),
                                                     ersterWert(r.form, "signature"));
    // Comes after the signing on purpose: if that throws, neither the log entry nor the success
    // message is written.
    protokollieren(s, r, "sign", "project_acceptance", std::to_string(id));
    flash::Set(w, r, "success", "Unterschrift gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, abnahmeZiel(p.ID), 303);
}

// The upload directory is passed along because an acceptance can have files on disk besides its
// database row.
void handleProjektAbnahmeLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).AbnahmeLoeschen(s.UploadsDir, urlID(r, "abid"));
    flash::Set(w, r, "success", "Abnahmeprotokoll gelöscht.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, abnahmeZiel(p.ID), 303);
}

// Loads the acceptance, completes it with photos and files and sends it as a PDF under a name such
// as "Abnahmeprotokoll_P-17_2025-03-01.pdf".
void handleProjektAbnahmePDF(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  projects::Abnahme a;
  try {
    projects::Repository repo(s.DB);
    a = repo.AbnahmeLaden(urlID(r, "abid"));
    // The acceptance id comes from the URL independently of the project id. An acceptance of
    // another project is answered like one that does not exist.
    if (a.ProjectID != p.ID) return nichtGefunden(w);
    // Photos and other files come back as a pair and are spread over the two fields that the PDF
    // reads.
    std::tie(a.Fotos, a.Dateien) = repo.FotosUndDateien(a.ProjectID, "acceptance", a.ID);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Abnahme laden");
  }
  const auto k = projektKopf(p, "");
  // The lambda captures the acceptance and the header by reference, so it may be called only while
  // this handler is running.
  pdfSenden(s, r, w, "Abnahmeprotokoll_" + dateiName(p.ProjectNumber) + "_" + a.Datum + ".pdf", [&] {
    return projects::AbnahmePDF(s.UploadsDir, a, k.Betrieb, k.Projekt, k.Kunde, k.Ort, k.Zusatz);
  });
}

}  // namespace kh::web
