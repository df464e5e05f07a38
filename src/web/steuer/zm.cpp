// The recapitulative statement page and its upload file.
#include "common/error.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/steuer.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

// Page and CSV download share one path up to the rows, so both show the same figures for a
// business and period. The query needs the business and the period settled first.
void handleZM(Server& s, httpd::Request& r, httpd::Response& w) {
  std::optional<betriebe::Betrieb> b;
  try {
    b = vatReturnRequiredBetrieb(s, r);
  } catch (const NotFound&) {
    // A NotFound is not final: the current business is tried, and taken only if
    // requireBetriebAccess agrees. An exception in here is logged and leaves b empty, while any
    // other kind from vatReturnRequiredBetrieb passes on to the caller.
    try {
      auto aktuell = currentBetrieb(s, r);
      if (requireBetriebAccess(s, r, aktuell.ID)) b = aktuell;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("ZM: kein aktueller Betrieb: ") + e.what());
    }
  }
  if (!b) {
    flash::Set(w, r, "error", "Bitte einen Betrieb wählen.");
    return httpd::redirect(w, r, "/finance/vat-return", 303);
  }
  const vatPeriod p = resolveVatReturnPeriod(s, w, r);
  std::vector<vat::ZMZeile> zeilen;
  try {
    zeilen = s.Vat->ZusammenfassendeMeldung(b->ID, p.From, p.To);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Zusammenfassende Meldung berechnen");
  }
  if (ersterWert(r, "export") == "csv") {
    // A business with id 7 and no slug gets a file name starting with "zm_7_".
    const std::string stamm = b->Slug.empty() ? std::to_string(b->ID) : b->Slug;
    // Built before the status goes out, so an exception here does not cut off a response already
    // begun.
    const std::string datei = vat::ZMCSV(zeilen);
    w.header().set("Content-Type", "text/csv; charset=ISO-8859-15");
    w.header().set("Content-Disposition", dispositionKopf("attachment", "zm_" + stamm + "_" + vatPeriodFile(p) + ".csv"));
    w.writeHeader(200);
    w.write(datei);
    return;
  }
  // Rows with Art "S" add to leistungen and all others to lieferungen: 100 under "S" and 50 under
  // another Art give 100 and 50. fehlend counts rows with a Hinweis; these still enter the sums
  // and the list.
  double lieferungen = 0, leistungen = 0;
  int64_t fehlend = 0;
  tmpl::List liste;
  for (const auto& z : zeilen) {
    (z.Art == "S" ? leistungen : lieferungen) += z.Betrag;
    if (!z.Hinweis.empty()) ++fehlend;
    liste.push_back(tmpl::Map{{"Land", z.Land},
                              {"UstID", z.UstID},
                              {"Kunde", z.Kunde},
                              {"Art", z.Art},
                              {"ArtName", z.ArtName()},
                              {"Betrag", z.Betrag},
                              {"BetragEuro", z.BetragEuro()},
                              {"Belege", z.Belege},
                              {"Hinweis", z.Hinweis}});
  }
  PageData d{{"Betrieb", tmpl::toValue(*b)},
             {"BetriebID", b->ID},
             {"Zeilen", std::move(liste)},
             {"Lieferungen", lieferungen},
             {"Leistungen", leistungen},
             {"Fehlend", fehlend},
             {"Year", p.Year},
             {"Month", p.Month},
             {"Quarter", p.Quarter},
             {"Period", p.Mode},
             {"PeriodLabel", vatPeriodLabel(p)},
             {"Years", tmpl::toValue(vatJahre())}};
  render(s, w, r, "finance_zm", std::move(d));
}

}  // namespace kh::web
