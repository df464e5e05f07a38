#pragma once
// The shipping card of invoices and delivery notes: what the card shows
// (labels, the recipient the next label goes to, connections with their
// products, profiles and proposed weight), and the small helpers the label
// actions of the shipping pages share with it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "anschrift/anschrift.h"
#include "betriebe/belege/beleg.h"
#include "httpd/http.h"
#include "shipping/empfaenger.h"
#include "shipping/api.h"
#include "shipping/shipments.h"
#include "shipping/versand.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

struct shippingProfilOption {
  std::string Key, Label, Product;
  bool IsDefault = false;
  double MaxKg = 0;
};


// Per connection, for the card's script.
struct shippingConnMeta {
  std::vector<shippingProfilOption> Profiles;
  std::string Profile;
  std::vector<shipping::Option> Products;
  std::string Product;
  double WeightKg = 0;
  std::map<std::string, double> ProductMaxKg;
  bool Strict = false, Checkable = false;
};

struct shippingBoxData {
  bool Enabled = false, CanShip = false;
  shipping::DocumentRecipient Recipient;
  bool HatRecipient = false;
  std::string RecipientErr;
  std::vector<shipping::Connection> Connections;
  int64_t DefaultID = 0;
  std::map<std::string, shippingConnMeta> ConnectionMeta;
  std::vector<shipping::Shipment> Shipments;
  std::string BackURL, Blocked;
  bool AddressFromCustomer = false;
  std::string Favorit, Standard, Grund, Warnung;
  double GewichtKg = 0, HoechstKg = 0;
  bool Excluded = false;
  int64_t DocumentID = 0;
  bool AusShop = false;
  std::string Issue;
  shipping::Address Vorschlag;
  anschrift::Ergebnis Befund;
  bool EditOpen = false, KannPruefen = false;
};

// The card's data for the document; never throws (failures are logged or
// folded into the fields). Disabled for users without "betriebe.shipping"
// and for every type but invoices and delivery notes.
// kunde: the document's customer as the page read it (null: none read).
// vorgaenge false: the caller knows the document has neither labels nor a
// label on its way, and none are looked for.
shippingBoxData shippingBoxDaten(Server& s, httpd::Request& r, const betriebe::Document& d,
                                 const betriebe::Customer* kunde = nullptr, bool vorgaenge = true);
// Preselects the method (option of a shipping-method value) of the
// connection in the box; the connection's name, ": " and the method's
// label, or "" when nothing was preselected.
std::string sendungsartVorauswahl(shippingBoxData& box, int64_t connectionID, const std::string& option);
// The card as the page's view data under "Shipping".
tmpl::Value shippingBoxWert(const shippingBoxData& box);
// The connection metadata as the card's script reads it.
std::string shippingMetaJSON(const shippingBoxData& box);

// Fills the label fields of the documents (HasShipment, ShipmentCarrier,
// ShipmentNumber, ShipmentURL, ShipmentSource, ShipmentCount) in one query.
void versandAngaben(const db::DB& db, std::vector<betriebe::Document>& docs);

// "/betriebe/delivery-notes/<id>" for delivery notes, "/betriebe/invoices/<id>" for every other type.
std::string documentViewURL(const betriebe::Document& d);
// The address typed into the card (fields "name1" … "phone", trimmed).
shipping::Address anschriftAusFormular(const httpd::Request& r);
// The typed address as a correction of the recipient's: fields left empty
// take the recipient's e-mail and phone, and Germany as the country.
shipping::Address korrigierteAnschrift(const httpd::Request& r, const shipping::Address& bisher);
// Notes a carrier's complaint on the customer address the recipient came
// from (with aufLieferanschrift the customer's delivery address); an
// address typed for the document is left alone. Failures are logged.
void vermerkeKundenanschrift(Server& s, bool aufLieferanschrift, const std::string& art, const std::string& text,
                             const shipping::DocumentRecipient& r);

// The document of the path's {id} for a shipping action, in a business the
// user may see; false after answering 404, 403 or the load error.
bool versandBelegLaden(Server& s, httpd::Request& r, httpd::Response& w, betriebe::Document& d);
void handleDocumentShippingExcluded(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
