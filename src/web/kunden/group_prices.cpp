// Article prices of one customer group. The page's article picker asks the
// article live search: the catalogue is not embedded in the page.
#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/artikel/preise.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/kunden/customers.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

// One price row as the page shows it.
struct GruppenPreisZeile {
  int64_t ID = 0, ProductID = 0;
  std::string ProductSKU, ProductName;
  double ListPriceNet = 0, PriceNet = 0, Savings = 0;
  std::optional<std::string> Note, UnitCode, UnitName;
};
// Reflection knows just the members named here. A field added to the struct must be added to this
// list as well.
BOOST_DESCRIBE_STRUCT(GruppenPreisZeile, (),
                      (ID, ProductID, ProductSKU, ProductName, ListPriceNet, PriceNet, Savings, Note, UnitCode,
                       UnitName))

std::string gruppenSeite(int64_t gruppe) { return "/betriebe/group-prices?group=" + std::to_string(gruppe); }

}  // namespace

// Shows the prices of the group in the query. Both reads happen before the page is rendered, so a
// failing one gives an error answer and no half-filled page.
void handleGroupPricesList(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  int64_t gruppe = formGanzzahl(ersterWert(r, "group"));
  try {
    auto gruppen = s.CustomerGroups->List(false);
    // Without a usable group the first one is shown. This must come before the move below, which
    // empties the list.
    if (gruppe <= 0 && !gruppen.empty()) gruppe = gruppen.front().ID;
    d["Groups"] = tmpl::toValue(std::move(gruppen));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kundengruppen laden");
  }
  std::vector<betriebe::GroupPrice> preise;
  // With no group at all the repository is not asked, and the page appears with an empty price
  // list.
  if (gruppe > 0) {
    try {
      preise = betriebe::GroupPriceRepository(s.DB).List(gruppe);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Gruppen-Preise laden");    }
  }
  d["GroupID"] = gruppe;
  std::vector<GruppenPreisZeile> zeilen;
  // The braces fill the row by position, so their order must follow the declaration order of the
  // struct.
  for (const auto& p : preise)
    zeilen.push_back({p.ID, p.ProductID, p.ProductSKU, p.ProductName, p.ListPriceNet, p.PriceNet, p.Savings(), p.Note,
                      p.UnitCode, p.UnitName});
  d["Prices"] = tmpl::toValue(std::move(zeilen));
  // "error" is also the key under which the save handler sends its messages back to this page.
  seitenMeldungen(w, r, d, {{"error", "ErrorMsg"}});
  render(s, w, r, "betriebe_group_prices", std::move(d));
}

// Checks the form, saves, then redirects. A refused input leads back to the page of the same group
// with a message, and nothing is saved.
void handleGroupPriceSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t gruppe = formGanzzahl(ersterWert(r.form, "customer_group_id"));
  int64_t artikel = formGanzzahl(ersterWert(r.form, "product_id"));
  Eingabe preis = preisEingabe(ersterWert(r.form, "price_net"), "customer_group_prices");
  // Built before the first check because the refusals below redirect to it.
  std::string seite = gruppenSeite(gruppe);
  if (!preis.gueltig)
    return weiterMitMeldung(
        w, r, seite, "error",
        preis.fehler.empty() ? "Bitte einen gültigen Preis (0 oder größer) eingeben, z. B. 12,50." : preis.fehler);
  if (auto m = laengenFehler(r.form, "betriebe_group_prices"); !m.empty()) return weiterMitMeldung(w, r, seite, "error", m);
  // the group and the article as their pickers offer them: one that is
  // none is named, no price is kept for it
  try {
    // Just Invalid becomes a message here; any other exception leaves the handler.
    regelnPruefen(r, "customer_group_prices", "betriebe_group_prices", {{"price_net", ""}}, &s);
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, seite, "error", e.what());
  }
  try {
    betriebe::GroupPriceRepository(s.DB).Save(gruppe, artikel, ersterWert(r.form, "note"), preis.wert);
  } catch (const std::exception& e) {
    // Has to stand inside the catch block, since the current exception exists only there. A raw
    // error is passed on to the caller, the rest is shown to the user as text.
    if (errorIsRaw(std::current_exception())) throw;
    return weiterMitMeldung(w, r, seite, "error", anzeigeText(e));
  }
  // Reached only after a successful save. The entry carries the article's ID, not that of the
  // price row.
  protokollieren(s, r, "save", "group_price", std::to_string(artikel));
  // Status 303 makes the browser fetch the page with GET, so a reload does not send the form
  // again.
  httpd::redirect(w, r, seite, 303);
}

void handleGroupPriceDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Used just for the way back; the row is deleted by the ID from the path. With 0 or less the
  // list page picks its first group.
  int64_t gruppe = formGanzzahl(ersterWert(r.form, "group_id"));
  try {
    betriebe::GroupPriceRepository(s.DB).Delete(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Gruppen-Preis " + std::to_string(*id) + " löschen");
  }
  protokollieren(s, r, "delete", "group_price", std::to_string(*id));
  httpd::redirect(w, r, gruppenSeite(gruppe), 303);
}

}  // namespace kh::web
