/*
 * Serves the warehouse list, the page of one warehouse and the posts that save or delete
 * warehouses and their bins. The reading handlers collect repository results into a PageData and
 * render it; the posting ones check the form, call the repository and redirect with 303. Messages
 * travel across that redirect through flash::Set. Warehouses belong to one business or, with
 * business 0, to all of them, and what a restricted user may see in the list or assign to a new
 * warehouse depends on that.
 */
#include "web/artikel/warehouses.h"

#include <boost/describe/class.hpp>
#include <string>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerorte.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::betriebe {
// Boost.Describe needs the macro in the namespace of the struct itself, hence the short reopening
// of kh::betriebe. Code that walks the members by name sees only those listed, so a new field of
// the struct has to be added here as well.
BOOST_DESCRIBE_STRUCT(LagerortZeile, (), (VariantID, ProductID, SKU, Name, BinID, BinCode, Menge))
}  // namespace kh::betriebe

namespace kh::web {
namespace {

// The businesses only fill a choice on the page. If they cannot be read, the failure is logged and
// the page appears with an empty choice.
std::vector<betriebe::Betrieb> lagerBetriebe(Server& s, httpd::Request& r) {
  try {
    return betriebeListe(s, r, false);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebe für die Lagerorte nicht lesbar: ") + e.what());
    return {};
  }
}

// The refusal goes as a one-shot message: the list shows no text of its
// address.
void zurLagerliste(httpd::Response& w, httpd::Request& r, const std::string& fehler) {
  // An empty text means success and sets no message; callers use the same function for both
  // outcomes.
  if (!fehler.empty()) flash::Set(w, r, "error", fehler);
  httpd::redirect(w, r, "/betriebe/warehouses", 303);
}

}  // namespace

void handleWarehousesList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Warehouse> alle;
  try {
    alle = betriebe::WarehouseRepository(s.DB).ListAll();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lagerorte laden");
  }
  // A user restricted to some businesses sees their warehouses and the
  // central ones only.
  std::vector<betriebe::Warehouse> sichtbar;
  // The permitted entries are moved out, so alle must not be read after this loop.
  for (auto& l : alle)
    if (lagerErlaubt(s, r, l.ID)) sichtbar.push_back(std::move(l));
  PageData data;
  data["Warehouses"] = tmpl::toValue(std::move(sichtbar));
  data["Betriebe"] = tmpl::toValue(lagerBetriebe(s, r));
  seitenMeldungen(w, r, data);
  // "für alle Betriebe" only for a user without restriction: what a
  // restricted user creates belongs to one of his businesses
  data["FuerAlleBetriebe"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  render(s, w, r, "betriebe_warehouses", std::move(data));
}

void handleWarehouseSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "warehouse");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  // Only a business that was actually posted is checked here. The value 0 passes this test and is
  // dealt with further down, where a new warehouse is told apart from an existing one.
  if (betrieb > 0 && !requireBetriebAccess(s, r, betrieb)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  // The same post serves the form on the list and the one on the warehouse's own page. A new
  // warehouse has no page to return to yet, so the flag needs an existing id; it decides the
  // labels, the messages and the redirect target.
  bool ansicht = id > 0 && r.formValue("zurueck") == "ansicht";
  std::string ziel = "/betriebe/warehouses/" + std::to_string(id);
  try {
    // Thrown instead of answered directly, so that it takes the same way back as the refusals
    // below: through the catch block, to the page the form came from.
    if (auto m = laengenFehler(r.form, "betriebe_warehouses"); !m.empty()) throw Invalid(m);
    // the business by its column's rule: an unknown one is named
    regelnPruefen(r, "warehouses", ansicht ? "betriebe_warehouse_view" : "betriebe_warehouses", {}, &s);
    // a new central warehouse only without restriction
    if (id <= 0) betrieb = betriebFuerNeuenDatensatz(s, r, betrieb);
    // A business that is not positive is stored as 0, the central warehouse. For an existing
    // warehouse the posted value counts; for a new one betriebFuerNeuenDatensatz has already
    // settled it.
    betriebe::WarehouseRepository(s.DB).Save(id, betrieb > 0 ? betrieb : 0, r.formValue("code"), r.formValue("name"),
                                              r.formValue("address"), !r.formValue("is_active").empty());
  } catch (const std::exception&) {
    // feldMeldung is not handed the exception, so its call belongs inside this catch block, where
    // the current exception can still be reached.
    if (errorIsRaw(std::current_exception())) throw;
    // a taken code or a refused value is named as the form labels the field
    const std::string text = feldMeldung(ansicht ? "betriebe_warehouse_view" : "betriebe_warehouses", r);
    if (ansicht) {
      flash::Set(w, r, "error", text);
      httpd::redirect(w, r, ziel, 303);
    } else {
      zurLagerliste(w, r, text);
    }
    return;
  }
  // Both failure paths have returned or thrown by now, so only saves that went through are logged.
  protokollieren(s, r, "save", "warehouse", std::to_string(id));
  if (ansicht) {
    flash::Set(w, r, "success", "Lagerort gespeichert.");
    httpd::redirect(w, r, ziel, 303);
  } else {
    zurLagerliste(w, r, "");
  }
}

void handleWarehouseDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    betriebe::WarehouseRepository(s.DB).Delete(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // A refused deletion returns here with its reason shown on the list; the log entry below is
    // skipped.
    return zurLagerliste(w, r, anzeigeText(e));
  }
  protokollieren(s, r, "delete", "warehouse", std::to_string(*id));
  zurLagerliste(w, r, "");
}

void handleWarehouseView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Warehouse lager;
  try {
    // The warehouse itself is required: NotFound becomes a 404 and other errors leave the handler.
    // Bins and stock below are treated more leniently.
    lager = betriebe::WarehouseRepository(s.DB).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  std::vector<betriebe::Lagerplatz> plaetze;
  try {
    // A failed read of the bins is logged and leaves the list empty, so the rest of the page is
    // still shown. The stock below is handled in the same way, and its total is then 0.
    plaetze = betriebe::LagerplatzRepository(s.DB).ZuLager(*id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Lagerplätze " + std::to_string(*id) + ": " + e.what());
  }
  std::vector<betriebe::LagerortZeile> bestand;
  try {
    bestand = betriebe::StockRepository(s.DB).LagerortBestand(*id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Lagerbestand " + std::to_string(*id) + ": " + e.what());
  }
  double summe = 0;
  // Sums the lines before bestand is moved into the page data; lines of 3 and 2.5 give 5.5.
  for (const auto& z : bestand) summe += z.Menge;
  int64_t platz = formGanzzahl(ersterWert(r, "platz"));
  PageData data;
  // Finds the bin to be edited, which the query names as "platz". This must run before plaetze is
  // moved away below. If the number matches no bin of this warehouse, PlatzForm stays unset.
  for (const auto& p : plaetze)
    if (p.ID == platz) data["PlatzForm"] = tmpl::toValue(p);
  data["Warehouse"] = tmpl::toValue(lager);
  data["Plaetze"] = tmpl::toValue(std::move(plaetze));
  data["Bestand"] = tmpl::toValue(std::move(bestand));
  data["BestandGesamt"] = tmpl::toValue(summe);
  data["Betriebe"] = tmpl::toValue(lagerBetriebe(s, r));
  data["PlatzBearbeiten"] = tmpl::toValue(platz);
  // "für alle Betriebe" only for a user without restriction: what a
  // restricted user creates belongs to one of his businesses
  data["FuerAlleBetriebe"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  render(s, w, r, "betriebe_warehouse_view", std::move(data));
}

void handleWarehouseBinSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // A positive id means an existing bin and decides the wording and the way back on an error.
  int64_t bin = formGanzzahl(r.formValue("bin_id"));
  std::string ziel = "/betriebe/warehouses/" + std::to_string(*id);
  int64_t neu = 0;
  try {
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "warehouse_bins"), {{"code", "Code"}, {"name", "Beschreibung"}});
        !m.empty())
      throw Invalid(m);
    // the order by its column's rule, not read as far as it is a number
    const auto werte = regelnPruefen(r, "warehouse_bins", "betriebe_warehouse_view", {}, &s);
    // The order is taken from the checked values, not from the raw form; if the rules return none,
    // it is 0.
    const auto so = werte.find("sort_order");
    const int64_t sortierung = so == werte.end() ? 0 : formGanzzahl(so->second);
    // The warehouse comes from the path, not from the form. Speichern returns the id of the bin,
    // which the log entry needs because a new bin had none before.
    neu = betriebe::LagerplatzRepository(s.DB).Speichern(bin, *id, r.formValue("code"), r.formValue("name"),
                                                         sortierung, !r.formValue("is_active").empty());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
    // Takes the user back to the bin that was being edited. The query has to come before the
    // fragment: bin 7 of warehouse 3 gives "/betriebe/warehouses/3?platz=7#plaetze".
    if (bin > 0) ziel += "?platz=" + std::to_string(bin);
    httpd::redirect(w, r, ziel + "#plaetze", 303);
    return;
  }
  protokollieren(s, r, "save", "warehouse_bin", std::to_string(neu));
  flash::Set(w, r, "success", bin > 0 ? "Lagerplatz gespeichert." : "Lagerplatz angelegt.");
  httpd::redirect(w, r, ziel + "#plaetze", 303);
}

void handleWarehouseBinDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  betriebe::LagerplatzRepository repo(s.DB);
  betriebe::Lagerplatz platz;
  try {
    // Read before the deletion because the code for the message and the warehouse for the redirect
    // are needed afterwards, when the row may be gone.
    platz = repo.Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  try {
    // The result true means the bin has stock or movements and was only deactivated, which is
    // reported as information and not as a deletion.
    bool nurDeaktiviert = repo.Loeschen(*id);
    if (nurDeaktiviert)
      flash::Set(w, r, "info",
                 "Lagerplatz " + platz.Code + " hat Bestand oder Bewegungen und wurde deshalb nur deaktiviert.");
    else
      flash::Set(w, r, "success", "Lagerplatz " + platz.Code + " gelöscht.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "warehouse_bin", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/warehouses/" + std::to_string(platz.WarehouseID) + "#plaetze", 303);
}

}  // namespace kh::web
