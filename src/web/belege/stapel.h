#pragma once
// Bulk actions on the documents ticked in a list, and the collective output:
// one combined PDF for printing and one ZIP of XRechnung files.
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

// The ticked ids of the form field "document_ids": whole numbers only, each
// once, in the order of first appearance.
std::vector<int64_t> stapelAuswahl(const httpd::Request& r);

// The actions of a document family: "invoice" (everything listed with
// invoices, offers and delivery notes) or "self_billing".
void belegeSammelaktion(Server& s, httpd::Request& r, httpd::Response& w, const std::string& art);
void handleInvoicesBulk(Server& s, httpd::Request& r, httpd::Response& w);
void handleSelfBillingBulk(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoicesBulkPrint(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoicesBulkPdfZip(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
