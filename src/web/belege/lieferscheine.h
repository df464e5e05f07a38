#pragma once
// The actions of a delivery note: finalising (number, lock, stock-out),
// taking one or several into an invoice draft, goods returns; the address
// text of a customer's delivery address and the stand-alone delivery-note
// page shown when a conversion fails.
#include <string>

#include "httpd/http.h"
#include "web/render.h"

namespace kh::betriebe {
struct Document;
struct CustomerAddress;
}  // namespace kh::betriebe

namespace kh::web {

class Server;

void handleDeliveryNoteFinalize(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteReturn(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteConvert(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNotesConvert(Server& s, httpd::Request& r, httpd::Response& w);

// The address as text lines: name or company, street, postcode and city,
// and the country unless it is Germany; empty lines left out.
std::string formatDeliveryAddress(const betriebe::CustomerAddress& a);

// The data of the stand-alone delivery-note page besides the user and
// token that render() adds; the keys of extra win.
PageData deliveryNoteViewData(Server& s, const betriebe::Document& d, const PageData& extra);

}  // namespace kh::web
