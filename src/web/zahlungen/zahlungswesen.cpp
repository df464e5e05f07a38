// The payments page ("Zahlungswesen") of one business: a tab per payment
// source (bank import, SEPA, PayPal, SumUp) of which only the chosen one is
// computed, the counts of open documents the reconciliation matches
// against, and the switch between the businesses the user may see.
#include <functional>

#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "betriebe/stamm/betrieb.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/sumup/sumup.h"
#include "web/anfrage.h"
#include "web/bank/ansicht.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Runs one count and turns an exception into 0 plus a warning in the log, so that a failed count
// costs the page a number and not its display. A shown 0 can therefore also mean that the count
// failed.
int64_t zaehlen(const std::function<int64_t()>& zaehler) {
  try {
    return zaehler();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Zahlungswesen: Zähler: ") + e.what());
    return 0;
  }
}

// Moves the entries of a tab's data into the page data. A key present in both takes the tab's
// value, so whatever must survive the merge has to be set after it.
void uebernehmen(PageData& d, PageData&& quelle) {
  for (auto& [k, v] : quelle) d[k] = std::move(v);
}

}  // namespace

void handlePaymentsPage(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  try {
    liste = betriebeListe(s, r, false);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betriebe laden: ") + e.what());
    return httpd::httpError(w, "Betriebe konnten nicht geladen werden", 500);
  }
  PageData d;
  if (liste.empty()) {
    d["Betriebe"] = tmpl::List{};
    d["ActiveTab"] = "bank_import";
    d["PaymentsTab"] = "bank_import";
    return render(s, w, r, "betriebe_payments", std::move(d));
  }
  // Points into `liste`, which must therefore stay unchanged until the last use below. The choice
  // falls through four steps: requested id, current business, first active one, first of the list.
  const betriebe::Betrieb* gewaehlt = nullptr;
  // An id that is no positive number or is not in the list is passed over without an error, so
  // `betrieb=abc` ends up at the next step.
  if (const int64_t id = formGanzzahl(ersterWert(r, "betrieb")); id >= 1)
    for (const auto& b : liste)
      if (b.ID == id) gewaehlt = &b;
  if (!gewaehlt) {
    try {
      const auto aktuell = currentBetrieb(s, r);
      for (const auto& b : liste)
        if (b.ID == aktuell.ID) gewaehlt = &b;
    } catch (const std::exception& e) {
      // Having no current business is an expected case and stays out of the log; other failures
      // are logged, and the choice goes on either way.
      if (!dynamic_cast<const KeinAktuellerBetrieb*>(&e))
        log::line(log::kWarnung, std::string("Zahlungswesen: aktueller Betrieb: ") + e.what());
    }
  }
  // The inner `!gewaehlt` keeps the first active business; without it the last one would win.
  if (!gewaehlt)
    for (const auto& b : liste)
      if (!gewaehlt && b.IsActive) gewaehlt = &b;
  if (!gewaehlt) gewaehlt = &liste.front();
  int64_t aktive = 0;
  tmpl::List betriebe;
  for (const auto& b : liste) {
    aktive += b.IsActive ? 1 : 0;
    betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}, {"IsActive", b.IsActive}});
  }
  std::string tab = ersterWert(r, "ptab");
  // From here on `tab` is one of four values, which lets the last branch below stand for the bank
  // import.
  if (tab != "bank_import" && tab != "sepa" && tab != "paypal" && tab != "sumup") tab = "bank_import";
  const int64_t id = gewaehlt->ID;
  d["Betrieb"] = tmpl::Map{{"ID", id}, {"Name", gewaehlt->Name}, {"IsActive", gewaehlt->IsActive}};
  d["Betriebe"] = std::move(betriebe);
  d["ActiveBetriebID"] = id;
  d["ActiveBetriebCount"] = aktive;
  d["OpenOut"] = zaehlen(
      [&] { return betriebe::OffeneAusgangsbelege(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id); });
  d["OpenIn"] = zaehlen([&] { return betriebe::eingang::OffeneEingangsrechnungen(s.DB, id); });
  d["ActiveTab"] = tab;
  if (tab == "sepa") {
    // The SEPA data is not even computed for a restricted user; the page gets the mark instead.
    if (allowedBetriebIDsForRequest(s, r).Restricted)
      d["SepaGesperrt"] = true;
    else
      uebernehmen(d, sepaViewData(s, r));
  } else if (tab == "sumup") {
    uebernehmen(d, sumupPageData(s, id));
    d["SumupTotal"] = zaehlen([&] { return finance::SumupUmsaetzeGesamt(s.DB, id); });
  } else if (tab == "paypal") {
    uebernehmen(d, paypalImportViewData(s, r));
    d["PaypalEmbed"] = true;
  } else {
    // A failing bank import leaves the frame, its counts and the other tabs usable. The data is
    // complete before it is merged, so a failure while loading leaves no half of it behind.
    try {
      uebernehmen(d, bankImportCloneViewData(s, r));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Zahlungswesen: Bankimport: ") + e.what());
      d["BankFehler"] = "Der Bankimport konnte nicht geladen werden.";
    }
    d["BankEmbed"] = true;
  }
  // Set after the merge, so that no key of the tab's data can replace the chosen tab.
  d["PaymentsTab"] = tab;
  // The bank import's actions come back here with their outcome for its
  // own alerts; the other tabs' messages stay with the frame.
  if (tab == "bank_import")
    seitenMeldungen(w, r, d, {{"success", "Success"}, {"error", "Error"}, {"warning", "Warning"}, {"info", "Info"}});
  render(s, w, r, "betriebe_payments", std::move(d));
}

}  // namespace kh::web
