/*
 * Serves the storage places of an article variant and stores which places the goods of a delivery
 * note item are taken from, both as JSON. The first handler reads the stock, drops warehouses the
 * user may not access and adds the warehouses that can be chosen. The second saves the selection
 * from the form and then reloads the document, so its reply shows the item as stored. Errors share
 * one form, with "ok" set to false and a text.
 */
#include <boost/json.hpp>
#include <string>

#include "betriebe/artikel/varianten.h"
#include "auth/session.h"
#include "common/error.h"
#include "betriebe/belege/belege.h"
#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerorte.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/artikel/lagerzugriff.h"
#include "web/lagerentnahme.h"
#include "web/server.h"

namespace kh::web {
namespace {

void stellenFehler(httpd::Response& w, int status, const std::string& text) {
  httpd::writeJSON(w, status, boost::json::object{{"ok", false}, {"error", text}});
}

}  // namespace

// Reads the active bins once and sorts them into the permitted warehouses by warehouse id. A
// warehouse without bins still appears, with an empty "plaetze" list, and bins of other warehouses
// are left out.
boost::json::array waehlbareLagerorte(Server& s, const httpd::Request& r) {
  boost::json::array out;
  std::vector<betriebe::Lagerplatz> plaetze;
  plaetze = betriebe::LagerplatzRepository(s.DB).Aktive();
  for (const auto& l : erlaubteLagerorte(s, r)) {
    boost::json::array p;
    for (const auto& b : plaetze)
      if (b.WarehouseID == l.ID) p.push_back(boost::json::object{{"id", b.ID}, {"code", b.Code}, {"name", b.Name.value_or("")}});
    out.push_back(boost::json::object{{"id", l.ID}, {"code", l.Code}, {"name", l.Name}, {"plaetze", std::move(p)}});
  }
  return out;
}

void handleLagerStellen(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t variante = formGanzzahl(ersterWert(r, "variant"));
  // An id of 0 or below is refused before the database is asked.
  if (variante <= 0) return stellenFehler(w, 400, "Variante fehlt.");
  auto v = betriebe::VariantRepository(s.DB).Kopf(variante);
  if (!v) return stellenFehler(w, 404, "Artikel nicht gefunden.");
  std::string name = v->ProductName;
  // The suffix is trimmed only for the test, so a suffix of blanks adds nothing. "Hose" with the
  // suffix "rot" becomes "Hose – rot".
  if (!trim(v->NameSuffix).empty()) name += " – " + v->NameSuffix;
  betriebe::Lagerbestand bestand;
  try {
    bestand = betriebe::StockRepository(s.DB).Lagerstellen(variante);
  } catch (const std::exception& e) {
    // The log gets the technical cause along with the variant id, while the reply carries only a
    // general text.
    log::line(log::kFehler, "Lagerstellen " + std::to_string(variante) + ": " + e.what());
    return stellenFehler(w, 500, "Bestand konnte nicht gelesen werden.");
  }
  boost::json::array stellen;
  // Summed over the permitted warehouses only: with 5 pieces in a permitted warehouse and 3 in
  // another, the total is 5. It therefore matches the list of places sent along with it.
  double gesamt = 0;
  for (const auto& st : bestand.Stellen) {
    if (!lagerErlaubt(s, r, st.WarehouseID)) continue;
    gesamt += st.Menge;
    stellen.push_back(boost::json::object{{"lager", st.WarehouseID},     {"lager_code", st.WarehouseCode},
                                          {"lager_name", st.WarehouseName}, {"platz", st.BinID},
                                          {"platz_code", st.BinCode},       {"platz_name", st.BinName},
                                          {"menge", st.Menge},              {"reserviert", st.Reserviert},
                                          {"zugeordnet", st.Zugeordnet},    {"standard", st.Standard},
                                          {"aktiv", st.Aktiv}});
  }
  httpd::writeJSON(
      w, 200,
      boost::json::object{
          {"ok", true},
          {"variante", boost::json::object{{"id", variante},
                                           {"sku", v->SKU},
                                           {"name", name},
                                           {"einheit", v->UnitName},
                                           {"bestandsgefuehrt", v->TrackStock}}},
          {"bestand", boost::json::object{{"variante", variante},
                                          {"gesamt", gesamt},
                                          {"stellen", std::move(stellen)},
                                          {"mit_plaetzen", bestand.MitPlaetzen},
                                          {"zugeordnet", bestand.Zugeordnet}}},
          {"lagerorte", waehlbareLagerorte(s, r)}});
}

void handleLieferscheinEntnahme(Server& s, httpd::Request& r, httpd::Response& w) {
  // A missing or unreadable path value becomes 0.
  const int64_t beleg = r.pathInt("id").value_or(0), position = r.pathInt("itemId").value_or(0);
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return stellenFehler(w, 400, "ungültige Anfrage");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token")))
    return stellenFehler(w, 403, "ungültiges CSRF-Token – bitte die Seite neu laden");
  // Input errors come back in the Fehler field rather than as an exception, and have to be checked
  // before anything is stored.
  const auto eingabe = stellenAusFormular(s, r, "stellen");
  if (!eingabe.Fehler.empty()) return stellenFehler(w, 400, eingabe.Fehler);
  const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  try {
    repo.EntnahmeSpeichern(beleg, position, eingabe.Stellen);
  } catch (const std::exception& e) {
    // The order matters: raw errors are passed on first, then the locked delivery note gets its
    // own wording, and everything else falls through to the general text.
    if (errorIsRaw(std::current_exception())) throw;
    if (errorIs<betriebe::ErrBelegGesperrt>(std::current_exception()))
      return stellenFehler(w, 400, "Der Lieferschein ist finalisiert und lässt sich nicht mehr ändern.");
    return stellenFehler(w, 400, anzeigeText(e));
  }
  // Loaded again after saving because the reply describes the item from the stored document, not
  // from the form.
  betriebe::Document d;
  try {
    d = repo.Get(beleg);
  } catch (const std::exception&) {
    return stellenFehler(w, 500, "Beleg konnte nicht geladen werden.");
  }
  // The log entry is written only once the item has been found in the reloaded document, and the
  // first match ends the request.
  for (const auto& it : d.Items) {
    if (it.ID != position) continue;
    protokollieren(s, r, "stock_pick", "document_item", std::to_string(position));
    return httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"item", documentItemJSON(it)}});
  }
  // Reached only if the reloaded document holds no item with this id.
  stellenFehler(w, 404, "Position nicht gefunden.");
}

}  // namespace kh::web
