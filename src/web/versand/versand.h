#pragma once
// What the shipping pages share: the repository of the request's server,
// the redirect back to the shipping page with one message, and the carrier
// connection named in the address.
#include <optional>
#include <vector>
#include <string>
#include <utility>
#include <string_view>

#include <chrono>

#include "httpd/http.h"
#include "mail/mime.h"
#include "shipping/adapter.h"
#include "shipping/shipments.h"
#include "shipping/versand.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The shipping repository over the server's database and installation key.
shipping::Repository versandRepo(Server& s);

// 303 to /betriebe/shipping with "tab" (when not empty) and the message
// under its key ("success", "error" or "warning"; when the message is not
// empty), form-encoded, keys in alphabetical order.
void shippingRedirect(httpd::Response& w, httpd::Request& r, std::string_view tab, std::string_view key,
                      std::string_view message);
// The query shippingRedirect builds, without the path ("" for none).
std::string shippingQuery(std::string_view tab, std::string_view key, std::string_view message);

// The connection of the route parameter "id" after the checks of a record
// action (number, CSRF token, existence, business); nullopt when the answer
// has been written.
std::optional<shipping::Connection> shippingCarrierFromRoute(Server& s, httpd::Response& w, httpd::Request& r);

// The tab of the query parameter "tab": "create", "carriers", "settings" or
// "anschriften", anything else "shipments".
std::string shippingTab(httpd::Request& r);
// The shipment of the path's {id} in a business the user may see; false
// after answering 404 or 403.
bool sendungLaden(Server& s, httpd::Request& r, httpd::Response& w, shipping::Shipment& sh);
// "Paketschein 00340434…", or "Paketschein ohne Sendungsnummer" for a
// label without one (a letter without tracking): the start of the messages.
std::string paketscheinText(const shipping::Shipment& sh);

// The context of a carrier call made from a page: the deadline and the
// administrators' rule for hosts inside the own network.
shipping::Kontext versandKontext(Server& s, std::chrono::seconds dauer);

// The edit form of a loaded connection; the extra keys go over the computed
// ones (the address check and the connection test pass their results).
void renderShippingCarrierEdit(Server& s, httpd::Response& w, httpd::Request& r, const shipping::Connection& c,
                               tmpl::Map extra);

// The filter of the shipment list from the page's query, with the page
// number; and the shipments tab's entries of the page data (throws the
// list query's error).
std::pair<shipping::ShipmentFilter, int64_t> shippingListFilter(httpd::Request& r, int64_t betriebID);
void shippingShipmentsTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d);

// The create tab's entries: the active connections, the one to preselect,
// their products, formats, weights and senders for the page script, and
// the query's values to refill the form.
void shippingCreateTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d);

// The notification settings: the stored or built-in subject and text, the
// hint when no outgoing mail is set up, the preview of a text, and the
// entries of every tab of the page.
std::string shippingNotifySubject(Server& s);
std::string shippingNotifyBody(Server& s);
std::string shippingNotifyHinweis(Server& s);
std::string shippingNotifyVorschau(const std::string& body, const std::string& betrieb);
void shippingNotifyDaten(Server& s, const std::string& betriebName, tmpl::Map& d);

// The outcome of a shipment notification: whether the mail went out, and
// the notes or the reason it did not (empty when there is nothing to say).
struct Benachrichtigung {
  bool Gesendet = false;
  std::string Meldung;
};
// Sends the notification of the shipment when it is switched on, after
// claiming the shipment, so that two requests for one shipment send once.
Benachrichtigung benachrichtigeAutomatisch(Server& s, shipping::Shipment* sh);
// Composes and sends one notification; with vermerken the sending is
// recorded on the shipment.
Benachrichtigung versendeBenachrichtigung(Server& s, shipping::Shipment& sh, bool mitAnhaengen, bool vermerken);
void vermerkeBenachrichtigung(Server& s, shipping::Shipment& sh, const std::string& an);
std::string shippingAnrede(Server& s, const shipping::Shipment& sh);
std::string shippingBelegText(Server& s, const shipping::Shipment& sh);
std::string shippingAnschrift(const shipping::Address& a);

// The open address problems of the tab bar (documents, and customer
// addresses for a user with the customers' right) and the address tab's
// lists: documents whose label failed at the address, and customer
// addresses with a check note for a user with the customers' right.
int64_t anschriftenOffen(Server& s, httpd::Request& r, int64_t betriebID);
void shippingAnschriftenTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d);

// The files of a notification: the related invoice and delivery note as the
// three switches ask, the ids of the attached invoices, and a note for each
// file that could not be attached.
struct SendungsAnhaenge {
  std::vector<mail::Attachment> Dateien;
  std::vector<int64_t> Rechnungen;
  std::vector<std::string> Hinweise;
};
SendungsAnhaenge sendungsAnhaenge(Server& s, const shipping::Shipment& sh);
// The shipment's document: its own, else that of its shop order; 0 for none.
int64_t sendungsBeleg(Server& s, const shipping::Shipment& sh);

// The page handlers.
void handleShippingPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierSetDefault(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierTest(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingSettingsSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingAnschriften(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCarrierAddressCheck(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentShippingAddress(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingNotifySend(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingCancel(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingLabelDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingLabelsBatch(Server& s, httpd::Request& r, httpd::Response& w);
void handleShippingLabelsMergedPDF(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
