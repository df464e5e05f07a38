// Manual labels from the create tab and the cancellation of a label.
#include <boost/json.hpp>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "shipping/service.h"
#include "shop/rechnungsupload.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

namespace json = boost::json;

// Turns the options into an array of objects with the keys Value, Label and MaxKg; the page's
// script depends on exactly this spelling.
json::array optionenJSON(const std::vector<shipping::Option>& v) {
  json::array out;
  for (const auto& o : v) out.push_back(json::object{{"Value", o.Value}, {"Label", o.Label}, {"MaxKg", o.MaxKg}});
  return out;
}

}  // namespace

// Fills the template data of the create tab. Without a business (betriebID below 1) the connection
// list and the metadata stay empty and the preselection stays 0, but the form values are still
// passed on.
void shippingCreateTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d) {
  std::vector<shipping::Connection> aktive;
  int64_t vorwahl = 0;
  std::optional<betriebe::Betrieb> betrieb;
  const auto repo = versandRepo(s);
  if (betriebID >= 1) {
    aktive = repo.ActiveConnections(betriebID);
    try {
      betrieb = s.Betriebe->Get(betriebID);
    } catch (const NotFound&) {
      betrieb.reset();  // the sender then comes from the connection alone
    }
    // A connection named in the request beats the default of the business, so a form that comes
    // back after an error keeps the user's choice. It is not compared with the active connections
    // here; handleShippingCreate checks the business on submit.
    const int64_t gewaehlt = formGanzzahl(ersterWert(r, "carrier_id"));
    if (gewaehlt >= 1) vorwahl = gewaehlt;
    else if (auto c = repo.DefaultConnection(betriebID)) vorwahl = c->ID;
  }
  tmpl::List liste;
  json::object meta;
  for (const auto& c : aktive) {
    liste.push_back(verbindungWerte(c));
    // An API type that is not known gives a null pointer; the connection is still listed, with
    // empty product and format lists.
    const shipping::APIInfo* api = shipping::FindAPI(c.APIType);
    const auto st = repo.DecodeSettings(c);
    // Keyed by the connection's ID as text, since JSON object keys are strings. The sender is the
    // effective one, worked out from the connection and, if it could be loaded, the business.
    meta[std::to_string(c.ID)] = json::object{
        {"products", api ? optionenJSON(api->Products) : json::array{}},
        {"formats", api ? optionenJSON(api->LabelFormats) : json::array{}},
        {"product", st.Product},
        {"format", st.LabelFormat},
        {"weight_kg", st.DefaultWeightKg},
        {"sender", json::parse(shipping::AddressToJSON(shipping::EffectiveSender(c, betrieb ? &*betrieb : nullptr)))},
        {"carrier", shipping::carrierDisplayName(c.Carrier)}};
  }
  d["ActiveConnections"] = std::move(liste);
  d["DefaultConnectionID"] = vorwahl;
  d["ConnectionMeta"] = skriptJSON(meta);
  // Only the first value of a repeated parameter is kept. This is the receiving end of the
  // redirect in handleShippingCreate, which carries the entered values in the query.
  tmpl::Map form;
  for (const auto& [k, v] : r.query())
    if (!v.empty()) form[k] = v.front();
  d["Form"] = std::move(form);
}

// Validates everything that can be checked locally, then has the carrier issue the label, then
// logs, triggers the shop feedback and notifies the recipient. Once the label exists, later
// trouble may only warn: reporting an error would invite the user to create a second one.
void handleShippingCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // On false the response has already been written, so nothing more may be sent.
  if (!formularPruefen(s, w, r)) return;
  std::optional<betriebe::Betrieb> betrieb;
  try {
    betrieb = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return shippingRedirect(w, r, "create", "error", "Bitte zuerst einen Betrieb anlegen und aktivieren.");
  }
  const auto repo = versandRepo(s);
  const int64_t carrierID = formGanzzahl(r.formValue("carrier_id"));
  std::optional<shipping::Connection> c;
  try {
    if (carrierID >= 1) c = repo.GetConnection(carrierID);
  } catch (const NotFound&) {
    c.reset();  // answered below like no choice
  }
  // A connection of another business gets the same answer as none at all; without the comparison a
  // guessed ID would issue labels on someone else's account.
  if (!c || c->BetriebID != betrieb->ID)
    return shippingRedirect(w, r, "create", "error", "Bitte eine Paketdienst-Schnittstelle wählen.");

  const auto wert = [&](const char* n) { return r.formValue(n); };
  shipping::IssueRequest in;
  // The request holds plain pointers to the local c and betrieb, so neither may be reset or
  // reassigned before IssueLabel has returned.
  in.Verbindung = &*c;
  in.Betrieb = &*betrieb;
  // Filled by position, so the order must follow the address struct; the third field has no input
  // in the form and stays empty. The sender below uses the same layout.
  in.Recipient = {wert("name1"), wert("name2"), "", wert("street"), wert("house_no"), wert("zip"), wert("city"),
                  wert("country"), wert("email"), wert("phone")};
  // Without the override flag the sender stays default-constructed, even if the s_ fields were
  // filled in.
  if (wert("sender_override") == "1")
    in.Sender = {wert("s_name1"), wert("s_name2"), "", wert("s_street"), wert("s_house_no"), wert("s_zip"),
                 wert("s_city"), wert("s_country"), wert("s_email"), wert("s_phone")};
  // the weight by the rule of the shipment's column: one that is no number
  // is refused, never sent as none
  try {
    // An empty weight becomes 0, while text that is no number throws and ends the request with a
    // message.
    in.Paket.WeightKg = spaltenZahl(wert("weight_kg"), "shipping_shipments", "weight_kg", "Gewicht (kg)").value_or(0);
  } catch (const Invalid& e) {
    return shippingRedirect(w, r, "create", "error", e.what());
  }
  in.Paket.LengthCm = formGanzzahl(wert("length_cm"));
  in.Paket.WidthCm = formGanzzahl(wert("width_cm"));
  in.Paket.HeightCm = formGanzzahl(wert("height_cm"));
  in.Paket.Reference = trim(wert("reference"));
  in.Product = wert("product");
  in.LabelFormat = wert("label_format");
  in.CustomerID = formGanzzahl(wert("customer_id"));
  in.ContactID = formGanzzahl(wert("contact_id"));
  const auth::User* u = userFromContext(r);
  in.CreatedBy = u ? u->ID : 0;

  // The form comes back filled in; the message goes as a flash.
  const auto formularZurueck = [&](const std::string& meldung) {
    flash::Set(w, r, "error", meldung);
    std::map<std::string, std::string> q = {{"tab", "create"}, {"carrier_id", std::to_string(c->ID)}};
    for (const char* f : {"customer_id", "contact_id", "name1", "name2", "street", "house_no", "zip", "city", "country",
                          "email", "phone", "weight_kg", "length_cm", "width_cm", "height_cm", "reference", "product",
                          "label_format"})
      if (const std::string v = wert(f); !v.empty()) q[f] = v;
    std::string ziel;
    for (const auto& [k, v] : q) ziel += (ziel.empty() ? "" : "&") + k + "=" + httpd::queryEscape(v);
    httpd::redirect(w, r, "/betriebe/shipping?" + ziel, 303);
  };
  // Checked before the carrier is asked: a label it made could not be kept.
  if (auto m = laengenFehler(r.form, "betriebe_shipping"); !m.empty()) return formularZurueck(m);
  shipping::Shipment sh;
  try {
    // Any failure, whether from the carrier or from storing, ends up as a message above the
    // refilled form; nothing has been logged or notified by then.
    sh = shipping::IssueLabel(repo, versandKontext(s, std::chrono::seconds(60)), s.UploadsDir, in);
  } catch (const std::exception& e) {
    return formularZurueck(e.what());
  }
  protokollieren(s, r, "create", "shipping_shipment", std::to_string(sh.ID));
  // A label of a shop order is a shipment the shop is told of.
  s.shopRueckmeldungAnstossen();
  std::string text = paketscheinText(sh) + " erstellt.";
  // Runs after the label is stored. A message from it turns the result into a warning that still
  // begins with the successful label.
  const auto erg = benachrichtigeAutomatisch(s, &sh);
  if (!erg.Meldung.empty()) return shippingRedirect(w, r, "shipments", "warning", text + " " + erg.Meldung);
  if (erg.Gesendet) text += " Benachrichtigung an " + trim(sh.Recipient.Email) + " versendet.";
  shippingRedirect(w, r, "shipments", "success", text);
}

namespace {

// The name of the shop connection that was told of the shipment's tracking
// number; empty when none was.
std::string gemeldeterShop(Server& s, int64_t shipmentID) {
  std::optional<std::string> r;
  try {
    r = shop::GemeldeterShopDerSendung(s.DB, shipmentID);
  } catch (const std::exception& e) {
    // the cancellation stands; only the note about the shop is missing
    log::line(log::kFehler, "Storno Paketschein " + std::to_string(shipmentID) + ": Shop-Meldung nicht lesbar: " +
                                e.what());
    return "";
  }
  return r.value_or("");
}

}  // namespace

// Cancels a label and reports the outcome on the page the user came from. Success and failure
// share the exit at the end: the try block only sets the kind and the text of the message.
void handleShippingCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  shipping::Shipment sh;
  if (!sendungLaden(s, r, w, sh)) return;
  const std::string zurueck = trim(r.formValue("back"));
  const auth::User* u = userFromContext(r);
  std::string art = "success", text;
  try {
    // Throws if the cancellation is refused, which skips the log entry and the notes below.
    shipping::CancelShipment(versandRepo(s), versandKontext(s, std::chrono::seconds(30)), sh.ID, u ? u->ID : 0);
    protokollieren(s, r, "cancel", "shipping_shipment", std::to_string(sh.ID));
    text = paketscheinText(sh) + " storniert.";
    // A tracking number the shop was told of stays there: no shop takes a
    // shipment back, so the page says so plainly.
    if (const std::string shop = gemeldeterShop(s, sh.ID); !shop.empty())
      text += " Achtung: Die Sendungsnummer wurde bereits an den Shop „" + shop +
              "“ gemeldet – dort steht die Bestellung weiter auf „Versendet“; bitte im Shop korrigieren.";
    // Such a carrier is never told of the cancellation, so the user must be warned not to use the
    // label.
    const shipping::APIInfo* api = shipping::FindAPI(sh.APIType);
    if (api && api->LocalCancelOnly)
      text += " Hinweis: " + shipping::carrierDisplayName(sh.Carrier) +
              " kennt keinen Storno-Aufruf - das Etikett darf nicht mehr verwendet werden; nicht eingelieferte "
              "Etiketten werden nicht berechnet.";
  } catch (const std::exception& e) {
    art = "error";
    text = std::string("Storno fehlgeschlagen: ") + e.what();
  }
  // The target comes from the form, so only a local one is followed; otherwise a forged field
  // could send the user to a foreign site. An empty or foreign target falls back to the shipment
  // list.
  if (httpd::istLokalesZiel(zurueck)) {
    flash::Set(w, r, art, text);
    return httpd::redirect(w, r, zurueck + "#versand", 303);
  }
  shippingRedirect(w, r, "shipments", art, text);
}

}  // namespace kh::web
