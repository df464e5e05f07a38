#pragma once
// Filling an invoice draft from other records: deducting down-payment
// invoices, billing subscription periods, and starting a new draft as a
// copy of an existing document.
#include <vector>

#include "httpd/http.h"
#include "miete/miete.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

void handleInvoiceDeductDownPayments(Server& s, httpd::Request& r, httpd::Response& w);
// Bills the open periods of the chosen subscriptions of the customer into
// the invoice draft.
void handleInvoiceBillSubscriptions(Server& s, httpd::Request& r, httpd::Response& w);
// Bills the chosen rental contracts of the customer into the invoice draft.
void handleInvoiceBillRentals(Server& s, httpd::Request& r, httpd::Response& w);
// The rental contracts the rental box of an invoice draft offers.
std::vector<miete::Vertrag> mietenFuerBeleg(Server& s, const httpd::Request& r, const betriebe::Document& d);
void handleDocumentCopyToInvoice(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
