// The overview "/betriebe" and the plain list "/betriebe/list".
#include <map>

#include "auth/session.h"
#include "common/log.h"
#include "httpd/helpers.h"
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

// A count of the query; 0 when it fails, as the page shows a count or
// nothing but never an error.
int64_t uebersichtZahl(Server& s, const std::string& sql, const db::Params& p = {}) {
  try {
    auto rows = s.DB.query(sql, p);
    if (!rows.empty()) return rows[0].get<int64_t>(0);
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
  auto [filter, params] = betriebSQLFilter(s, r, "`betrieb_id`");
  tmpl::Map stats;
  stats["BetriebeCount"] = tmpl::Value(int64_t(liste.size()));
  stats["CustomersCount"] = tmpl::Value(uebersichtZahl(s, "SELECT COUNT(*) FROM `customers` WHERE `is_active` = 1"));
  stats["ProductsCount"] = tmpl::Value(uebersichtZahl(s, "SELECT COUNT(*) FROM `products` WHERE `is_active` = 1"));
  stats["InvoicesOpen"] = tmpl::Value(uebersichtZahl(
      s,
      "SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice' AND `status` IN ('open', 'sent', "
      "'partially_paid', 'overdue')" +
          filter,
      params));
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
  data["TaxationType"] = tmpl::Value(settings::Get(s.DB, "vat_taxation_type", "soll"));
  data["Success"] = tmpl::Value(ersterWert(r, "success"));
  data["Error"] = tmpl::Value(ersterWert(r, "error"));
  data["Warning"] = tmpl::Value(ersterWert(r, "warning"));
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
