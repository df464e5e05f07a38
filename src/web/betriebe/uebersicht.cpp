// The overview "/betriebe" and the plain list "/betriebe/list".
#include <map>

#include "auth/session.h"
#include "betriebe/artikel/anzahl.h"
#include "betriebe/belege/anzahl.h"
#include "betriebe/kunden/anzahl.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "finance/kontenfindung.h"
#include "common/uhr.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/betriebe.h"
#include "web/render.h"
#include "web/server.h"
#include "shop/connection.h"
#include "web/shop/shop.h"

namespace kh::web {
namespace {

// A count; 0 when it fails, as the page shows a count or nothing but never
// an error.
template <typename Zaehlen>
int64_t uebersichtZahl(Zaehlen zaehlen) {
  try {
    return zaehlen();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebsübersicht zählen: ") + e.what());
  }
  return 0;
}

bool betriebeLaden(Server& s, httpd::Request& r, httpd::Response& w, std::vector<betriebe::Betrieb>* out) {
  try {
    *out = betriebeListe(s, r, false);
    return true;
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Betriebe laden");
    return false;
  }
}

}  // namespace

void handleBetriebeOverview(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  if (!betriebeLaden(s, r, w, &liste)) return;
  PageData data;
  bool mitAktuellem = false;
  int64_t aktuellID = 0;
  try {
    auto cur = currentBetrieb(s, r);
    mitAktuellem = cur.ID > 0;
    aktuellID = cur.ID;
    if (mitAktuellem) data["Current"] = tmpl::toValue(cur);
  } catch (const KeinAktuellerBetrieb&) {
    // no current business: the page asks to create one
  }
  if (!mitAktuellem) data["Current"] = tmpl::Value();

  // Customers and products are shared by all businesses; open invoices
  // are counted only over the businesses the user may see.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  tmpl::Map stats;
  stats["BetriebeCount"] = tmpl::Value(int64_t(liste.size()));
  stats["CustomersCount"] = tmpl::Value(uebersichtZahl([&] { return betriebe::AnzahlAktiverKunden(s.DB); }));
  stats["ProductsCount"] = tmpl::Value(uebersichtZahl([&] { return betriebe::AnzahlAktiverArtikel(s.DB); }));
  stats["InvoicesOpen"] =
      tmpl::Value(uebersichtZahl([&] { return betriebe::AnzahlOffenerRechnungen(s.DB, freigabe); }));
  data["Stats"] = tmpl::Value(std::move(stats));
  data["Betriebe"] = tmpl::toValue(liste);
  // The shop tab shows the connections of the current business (of every
  // visible business without one); a failed read leaves the tab empty.
  try {
    data["Connections"] = shopVerbindungenWert(shopVerbindungenLaden(s, r, aktuellID));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Verbindungen der Betriebsübersicht laden: ") + e.what());
    data["Connections"] = tmpl::Value(tmpl::List{});
  }
  data["ActiveTab"] = tmpl::Value(std::string(ersterWert(r, "tab") == "shopsync" ? "shopsync" : "overview"));
  // the current business's type as it holds today (each business keeps its own)
  data["TaxationType"] = tmpl::Value(finance::VersteuerungAm(s.DB, aktuellID, uhr::heuteISO()));
  render(s, w, r, "betriebe_overview", std::move(data));
}

void handleBetriebeList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  if (!betriebeLaden(s, r, w, &liste)) return;
  PageData data;
  data["Betriebe"] = tmpl::toValue(liste);
  render(s, w, r, "betriebe_list", std::move(data));
}

}  // namespace kh::web
