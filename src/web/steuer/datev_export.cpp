// The DATEV export page: one business's bookkeeping data of a period for
// the tax advisor as one ZIP archive, written to the run's work folder and
// sent from there.
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "schema/regel.h"
#include "steuerberater/steuerberater.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/faellig.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/uebergabe.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// First and last day of the month due now (the last that has ended), as
// the VAT return and the payroll open on it.
std::pair<std::string, std::string> datevVormonat() {
  const auto fm = faelligerMonat();
  const int j = int(fm.year()), m = int(unsigned(fm.month()));
  char von[16];
  std::snprintf(von, sizeof von, "%04d-%02d-01", j, m);
  return {von, lastDayOfMonth(j, m)};
}

bool datevSchalter(httpd::Request& r, const char* feld) { return !r.postFormValue(feld).empty(); }

// The period, the advisor's and client's numbers and the account length as
// typed, each refused by its rule under the page's label (an empty number is
// the business's own): a number that is none is named, not exported as the
// default. The refusals joined, "" when all are taken.
std::string datevEingabe(httpd::Request& r, steuerberater::Auswahl& sel) {
  const Feldlabels label("datev_export_form", r.path);
  Ablehnungen fehler;
  fehler.pruefen([&] { sel.Von = fmtde::formDatum(r.postFormValue("from"), label("from")); });
  fehler.pruefen([&] { sel.Bis = fmtde::formDatum(r.postFormValue("to"), label("to")); });
  // DATEV numbers an advisor with up to seven digits and a client with up
  // to five; 0 is none, as an empty field
  fehler.pruefen([&] { sel.Berater = fmtde::formGanzzahlImBereich(r.postFormValue("berater_nr"), label("berater_nr"), 0, 9999999); });
  fehler.pruefen([&] { sel.Mandant = fmtde::formGanzzahlImBereich(r.postFormValue("mandant_nr"), label("mandant_nr"), 0, 99999); });
  fehler.pruefen([&] {
    const std::string l = schema::WertPruefen("betriebe", "datev_account_length", r.postFormValue("skont_len"),
                                              fmtde::Zahlquelle::Formular, label("skont_len"));
    sel.Kontenlaenge = l.empty() ? 0 : std::stoll(l);
  });
  return fehler.text();
}

}  // namespace

datevAuswahl datevBetriebSelection(Server& s, httpd::Request& r) {
  datevAuswahl out;
  out.Betriebe = betriebeListe(s, r, true);
  if (out.Betriebe.empty()) return out;
  int64_t id = formGanzzahl(r.formValue("betrieb"));
  if (id <= 0) id = formGanzzahl(r.formValue("betrieb_id"));
  if (id <= 0) {
    try {
      id = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      // no business chosen: the form asks for one
      id = 0;
    }
  }
  for (const auto& b : out.Betriebe)
    if (b.ID == id) out.Betrieb = b;
  if (!out.Betrieb) out.Betrieb = out.Betriebe.front();
  return out;
}

bool datevBetriebeLaden(Server& s, httpd::Request& r, httpd::Response& w, datevAuswahl& a) {
  try {
    a = datevBetriebSelection(s, r);
    return true;
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Betriebe laden");
    return false;
  }
}

std::string datevDateiname(const betriebe::Betrieb& b, const std::string& von, const std::string& bis) {
  auto ohneStriche = [](std::string t) {
    std::erase(t, '-');
    return t;
  };
  std::string teil = trim(b.Slug).empty() ? "betrieb" : sanitizeDocumentNumber(trim(b.Slug));
  if (teil.empty()) teil = "betrieb";
  return "Steuerberater_" + teil + "_" + sanitizeDocumentNumber(ohneStriche(von)) + "_" +
         sanitizeDocumentNumber(ohneStriche(bis)) + ".zip";
}

void handleDatevExportForm(Server& s, httpd::Request& r, httpd::Response& w) {
  datevAuswahl a;
  if (!datevBetriebeLaden(s, r, w, a)) return;
  const auto [von, bis] = datevVormonat();
  int64_t laenge = a.Betrieb && a.Betrieb->DatevAccountLength > 0 ? a.Betrieb->DatevAccountLength : 4;
  PageData d{{"From", von},
             {"To", bis},
             {"Jahr", std::to_string(int(uhr::heute().year()))},
             {"Betriebe", tmpl::toValue(a.Betriebe)},
             {"Betrieb", tmpl::toValue(a.Betrieb)},
             {"DatevAccountLength", laenge}};
  render(s, w, r, "datev_export_form", std::move(d));
}

void handleDatevExportDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  datevAuswahl a;
  if (!datevBetriebeLaden(s, r, w, a)) return;
  const int64_t id = a.Betrieb ? a.Betrieb->ID : 0;
  const std::string zurueck = "/finance/datev-export" + (id > 0 ? "?betrieb=" + std::to_string(id) : std::string());

  steuerberater::Auswahl sel;
  sel.BetriebID = id;
  if (const std::string m = datevEingabe(r, sel); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, zurueck, 303);
  }
  sel.Festschreiben = datevSchalter(r, "festschreiben");
  sel.Rechnungsausgang = datevSchalter(r, "rechnungsausgang");
  sel.Rechnungseingang = datevSchalter(r, "rechnungseingang");
  sel.Journal = datevSchalter(r, "journal");
  sel.JournalOhneRechnungen = datevSchalter(r, "journal_ohne_rechnungen");
  sel.JournalOhneBetrieb = datevSchalter(r, "journal_ohne_betrieb");
  sel.Stammdaten = datevSchalter(r, "stammdaten");
  sel.Belege = datevSchalter(r, "belege");
  sel.GoBD = datevSchalter(r, "gobd");

  const auth::User* u = userFromContext(r);
  steuerberater::Exporter ex(s.DB, s.UploadsDir);
  ex.DokumentPDF = [&s](int64_t doc) { return ensureDocumentPDF(s, doc); };
  ex.ExportiertVon = u ? u->DisplayName : "";
  auto scheitern = [&](const std::exception& e) {
    log::line(log::kWarnung, std::string("DATEV-Export: ") + e.what());
    flash::Set(w, r, "error", "Export fehlgeschlagen: " + anzeigeText(e));
    httpd::redirect(w, r, zurueck, 303);
  };
  steuerberater::Ergebnis erg;
  try {
    erg = ex.Erzeugen(sel);
  } catch (const std::exception& e) {
    return scheitern(e);
  }
  // The archive goes into the run's work folder, which is removed with the
  // result once the answer is sent: no copy of it stays in memory.
  std::string pfad;
  try {
    if (!erg.Ordner) erg.Ordner = std::make_shared<steuerberater::Arbeitsordner>("");
    pfad = erg.Ordner->datei("Steuerberater.zip");
    erg.ZIPSchreiben(pfad);
  } catch (const std::exception& e) {
    return scheitern(e);
  }

  boost::json::object inhalt;
  for (const auto& [art, n] : erg.Zaehler) inhalt[art] = n;
  const boost::json::value neu = boost::json::object{{"from", sel.Von},
                                                     {"to", sel.Bis},
                                                     {"dateien", int64_t(erg.Dateien.size())},
                                                     {"inhalt", std::move(inhalt)},
                                                     {"hinweise", int64_t(erg.Hinweise.size())}};
  // The export leaves the house only with its entry in the audit log: one
  // that cannot be written (a full disk, the database gone while the
  // server stops) refuses the delivery and says why.
  if (auto f = audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "datev_export", "betrieb",
                                std::to_string(id), &r, nullptr, &neu)) {
    log::line(log::kFehler, "DATEV-Export nicht ausgeliefert, Protokolleintrag: " + *f);
    flash::Set(w, r, "error",
               std::string("Export nicht ausgeliefert: ") +
                   (speicherVollText(*f) || f->find(kSpeicherVollText) != std::string::npos ? kSpeicherVollText
                                         : "der Eintrag im Änderungsprotokoll ließ sich nicht schreiben (Einzelheiten "
                                           "im Protokoll). Bitte erneut versuchen."));
    return httpd::redirect(w, r, zurueck, 303);
  }
  try {
    zipAusliefern(w, r, pfad, datevDateiname(erg.Betrieb, sel.Von, sel.Bis));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("DATEV-Export ausliefern: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
  }
}

}  // namespace kh::web
