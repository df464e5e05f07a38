// The EÜR as a PDF: one business, a tax group or all businesses, for a year
// or a free date range.
#include <algorithm>
#include <cstdio>

#include "auth/session.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/berichte/berichte.h"
#include "finance/report_pdf.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "vat/vat.h"
#include "web/faellig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/steuer/report_letterhead.h"
#include "web/server.h"
#include "web/steuer/steuer.h"
#include "web/steuer/steuergruppen.h"

namespace kh::web {

// Produces the EÜR as a PDF download for the businesses the request selects. The handler loads the
// visible businesses, settles the period, and picks either all of them, a tax group or a single
// one. It then calculates each business separately, merges the results, and signs the finished
// document before sending it. Two given dates take precedence over the year; otherwise the whole
// year applies.
std::pair<std::string, std::string> berichtZeitraum(httpd::Request& r) {
  int64_t jahr = formGanzzahl(ersterWert(r, "year"));
  if (jahr < 1990 || jahr > 2100) jahr = berichtsjahr();
  const std::string von = ersterWert(r, "date_from"), bis = ersterWert(r, "date_to");
  if (!von.empty() && !bis.empty()) return {von, bis};
  return berichtsjahrZeitraum(int(jahr));
}

std::string bwaPeriodLabel(const std::string& von, const std::string& bis) {
  return finance::fmtDateDE(von) + " bis " + finance::fmtDateDE(bis);
}

void handleEuerPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  // A failed load leaves the list empty, so it is logged here and then answered like having no
  // active business.
  try {
    liste = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("EÜR-PDF: Betriebe laden: ") + e.what());
  }
  if (liste.empty()) return httpd::httpError(w, "kein aktiver Betrieb", 400);
  const auto [von, bis] = berichtZeitraum(r);
  const std::string sel = trim(ersterWert(r, "betrieb"));

  std::vector<betriebe::Betrieb> auswahl;
  std::string name;
  bool klein = false;
  bool einzeln = false;
  std::optional<steuerGruppe> gruppe = steuerGruppeAusParam(liste, sel);
  // The order of the branches matters: "all" is tested first, then a group, then a single id. With
  // only one visible business "all" does not apply and the name of that business is used instead
  // of the collective title.
  if (sel == "all" && liste.size() > 1) {
    auswahl = liste;
    name = "Alle Betriebe";
  } else if (gruppe) {
    auswahl = gruppe->Betriebe;
    name = "St.-Nr. " + gruppe->Steuernummer + ": " + gruppe->Namen();
  } else {
    // The named business among the visible ones, else the first of them.
    const int64_t id = formGanzzahl(sel);
    // Points into liste, which is not changed afterwards; the chosen business is copied into
    // auswahl.
    const betriebe::Betrieb* b = &liste.front();
    for (const auto& x : liste)
      if (id > 0 && x.ID == id) b = &x;
    auswahl = {*b};
    name = b->Name;
    // Set only for a single business, so a combined report is never produced as a small-business
    // one, even if some members are.
    klein = b->TaxScheme == "small_business";
    einzeln = true;
  }

  std::vector<vat::EuerResult> ergebnisse;
  for (const auto& b : auswahl) {
    try {
      ergebnisse.push_back(s.Vat->CalculateEuer(b.ID, von, bis));
    } catch (const std::exception&) {
      // A sum without one business would look complete: the download fails.
      return fehlerAntwort(s, w, r, "EÜR-PDF: Betrieb " + std::to_string(b.ID));
    }
  }
  if (ergebnisse.empty()) return httpd::httpError(w, "keine Daten für den gewählten Zeitraum", 400);
  std::string pdf;
  try {
    // Only a single business supplies its own letterhead; for a group or all businesses the null
    // pointer says that none is singled out.
    pdf = finance::GenerateEuerPDF(klein, name, bwaPeriodLabel(von, bis), vat::MergeEuerResults(ergebnisse),
                                   reportLetterhead(s, einzeln ? &auswahl.front() : nullptr));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-PDF");
  }
  // Signing must be the last step that touches the bytes, since a PDF signature covers the
  // document's content and a later change would invalidate it.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", dispositionKopf("attachment", "EUER_" + von + "_bis_" + bis + ".pdf"));
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
