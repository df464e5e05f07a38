#pragma once
// The header of a draft saved from the document page (with "save and
// finalise" and "save and open the customer"), and the three small posts
// that change one thing each: total discount, invoice kind, QR code.
#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// The header form read into the repository's input (switches by
// postFormTruthy; numbers in German notation).
betriebe::UpdateHeaderInput belegKopfAusFormular(httpd::Request& r);

void handleInvoiceHeaderUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceUpdateGlobalDiscount(Server& s, httpd::Request& r, httpd::Response& w);
void handleRechnungsart(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceEpcQrToggle(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
