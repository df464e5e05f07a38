#pragma once
// The customer of a draft chosen in the editor: taken over at once with
// what follows from it (total discount, delivery address, tax scheme), the
// travel cost of a document, the customer's discounts and an article's
// price for the customer; and customers and articles created from a draft.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// Assigns the customer to the draft; true when that changed the tax
// scheme. Nothing happens for an id below 1, the draft's own customer or a
// locked document. Throws the failure of the first failing step; the
// earlier steps stay stored.
bool belegKundeZuordnen(Server& s, const betriebe::Document& d, int64_t kundeID);

struct BelegAnfahrt {
  std::string Quelle;  // "Projekt", "Kunde", "Kundengruppe", "Betriebsvorgabe"
  bool Gefunden = false;
  double Netto = 0;
};
// The travel cost of the document for the customer on the date (a
// year-month-day text; else the document's date, else today).
BelegAnfahrt belegAnfahrt(Server& s, const betriebe::Document& d, int64_t kundeID, std::string_view datum);

// The customer's discounts for the editor's hint; none when there is
// nothing to show.
std::optional<boost::json::object> kundenRabattJSON(Server& s, const betriebe::Document& d, int64_t kundeID);

// The article price for the customer and project; none for an unknown
// variant.
std::optional<boost::json::object> artikelPreisFuerKunde(Server& s, int64_t variantID, int64_t kundeID,
                                                         int64_t projektID);

void handleBelegKundeWaehlen(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceQuickCreateCustomer(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceQuickCreateProduct(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
