#pragma once
// The actions of an offer: finalising (with a number, still editable),
// accepting, taking it over into an invoice draft and copying its material
// lines into a delivery-note draft; and the stand-alone offer page shown
// when a conversion fails.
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

// The data of the stand-alone offer page besides the user and token that
// render() adds; the keys of extra win.
PageData offerViewData(Server& s, const betriebe::Document& d, const PageData& extra);

// The document as the stand-alone pages show it: header, lines, totals.
tmpl::Map belegAnsichtWerte(const betriebe::Document& d);
// The units for the line forms (active or used by an article, by name) and
// every project; both bounded.
tmpl::List belegAnsichtEinheiten(Server& s);
tmpl::List belegAnsichtProjekte(Server& s);

}  // namespace kh::web
