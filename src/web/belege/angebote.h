#pragma once
// The actions of an offer: finalising (with a number, still editable),
// accepting, taking it over into an invoice draft and copying its material
// lines into a delivery-note draft; and the document values of the
// stand-alone delivery-note page.
#include <string>

#include "httpd/http.h"
#include "tmpl/value.h"
#include "web/render.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

void handleOfferFinalize(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferAccept(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferConvert(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferToDeliveryNote(Server& s, httpd::Request& r, httpd::Response& w);

// The document as the stand-alone pages show it: header, lines, totals.
tmpl::Map belegAnsichtWerte(const betriebe::Document& d);
// The units for the line forms (active or used by an article, by name) and
// every project; both bounded.
tmpl::List belegAnsichtEinheiten(Server& s);
// The projects a document of the business may name, for its project choice.
tmpl::List belegAnsichtProjekte(Server& s, int64_t betriebID);

}  // namespace kh::web
