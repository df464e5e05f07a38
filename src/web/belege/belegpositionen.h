#pragma once
// The lines of a draft: adding, changing, deleting, re-ordering and merging
// them. One set of handlers serves the page script (JSON, when the request
// carries a non-empty `_ajax`) and the plain forms (flash and redirect).
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

inline constexpr size_t kKurztextMax = 255;
inline constexpr size_t kLangtextMax = 5000;

// Whether the request is answered in JSON: `_ajax` has a non-empty value in
// the body or in the query string.
bool invoiceItemAJAX(httpd::Request& r);
// The line fields of the form as they stand (numbers in German notation).
betriebe::DocumentItemInput documentItemInputFromForm(httpd::Request& r);
// The input of a new line completed from the article, the customer and the
// document; throws kh::Error when the article cannot be read.
betriebe::DocumentItemInput documentItemAddInputFromForm(Server& s, httpd::Request& r, const betriebe::Document& d);
// The length check of short and long text; a reference line lets a stored
// over-long text stay or shrink. The refusal text, or none.
std::optional<std::string> positionsTextePruefen(const betriebe::DocumentItem* referenz,
                                                 const betriebe::DocumentItemInput& in);
// The document's sums for the editor: subtotal_net, discount_total,
// tax_total, total_gross.
boost::json::object belegSummenJSON(const betriebe::Document& d);

void handleInvoiceItemAdd(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceItemUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceItemDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceItemReorder(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegZusammenfassen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
