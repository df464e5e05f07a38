#pragma once
// Filling an invoice draft from other records: deducting down-payment
// invoices, billing subscription periods, and starting a new draft as a
// copy of an existing document.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleInvoiceDeductDownPayments(Server& s, httpd::Request& r, httpd::Response& w);
// Bills the open periods of the chosen subscriptions of the customer into
// the invoice draft.
void handleInvoiceBillSubscriptions(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentCopyToInvoice(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
