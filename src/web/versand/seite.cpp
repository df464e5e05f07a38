// The shipping page: the tab choice, the view data every tab gets and the
// carrier connection list.
#include <string>

#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

// A value other than the four named here, a missing one included, becomes "shipments", so
// handleShippingPage branches on one of five known names and no raw query text reaches the
// template as the tab.
std::string shippingTab(httpd::Request& r) {
  const std::string t = ersterWert(r, "tab");
  if (t == "create" || t == "carriers" || t == "settings" || t == "anschriften") return t;
  return "shipments";
}

void handleShippingPage(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  const std::string tab = shippingTab(r);
  d["Tab"] = tab;
  d["CSRFToken"] = auth::CSRFToken(w, r, s.SecureCookie);
  seitenMeldungen(w, r, d);
  d["APIInfos"] = apiListe();
  // Stays empty when currentBetrieb throws KeinAktuellerBetrieb. The tab functions then get 0 as
  // the business, and "Betrieb" is an empty value in the view data.
  std::optional<betriebe::Betrieb> betrieb;
  try {
    betrieb = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // the connections of every allowed business are listed below
  }
  d["Betrieb"] = betrieb ? tmpl::Value(tmpl::Map{{"ID", betrieb->ID}, {"Name", betrieb->Name}}) : tmpl::Value();
  std::vector<shipping::Connection> verbindungen;
  try {
    const auto repo = versandRepo(s);
    if (betrieb) {
      verbindungen = repo.ListConnections(betrieb->ID);
    } else {
      // Without a current business the list is read with 0 and narrowed here to the ids this
      // request may use. Without the check the page would list connections of businesses the user
      // has no access to.
      const auto frei = allowedBetriebIDsForRequest(s, r);
      for (auto& c : repo.ListConnections(0))
        if (frei.erlaubt(c.BetriebID)) verbindungen.push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Paketdienst-Schnittstellen laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  tmpl::List liste;
  // Becomes true with the first active connection and stays true: inactive, active, inactive ends
  // as true, an empty list as false. It covers just the connections listed on this page.
  bool aktiv = false;
  for (const auto& c : verbindungen) {
    aktiv = aktiv || c.IsActive;
    liste.push_back(verbindungWerte(c));
  }
  d["Connections"] = std::move(liste);
  d["HasActiveConnection"] = aktiv;
  if (tab == "shipments") {
    try {
      shippingShipmentsTabData(s, r, betrieb ? betrieb->ID : 0, d);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Sendungen laden: ") + e.what());
      return httpd::httpError(w, "interner Fehler", 500);
    }
  }
  if (tab == "create") shippingCreateTabData(s, r, betrieb ? betrieb->ID : 0, d);
  if (tab == "anschriften") shippingAnschriftenTabData(s, r, betrieb ? betrieb->ID : 0, d);
  shippingNotifyDaten(s, betrieb ? betrieb->Name : "", d);
  d["AnschriftenOffen"] = anschriftenOffen(s, r, betrieb ? betrieb->ID : 0);
  render(s, w, r, "betriebe_shipping", std::move(d));
}

}  // namespace kh::web
