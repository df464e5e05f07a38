#pragma once
// Cancelling, deleting and writing off documents, and crediting invoices.
#include <cstdint>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleInvoiceCancel(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentDeleteBeleg(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceWriteOff(Server& s, httpd::Request& r, httpd::Response& w);

// GET: the form of a credit note ("Korrekturrechnung") to an invoice.
void handleCreditNoteNewForm(Server& s, httpd::Request& r, httpd::Response& w);
// POST: creates the credit note.
void handleCreditNoteCreate(Server& s, httpd::Request& r, httpd::Response& w);

// After a cancellation or credit note: the audit entry of the mirror
// postings of document id and its PDF hung on them (a failure there is
// only logged under logPrefix). anzahl: the number of main bookings.
void belegBuchungenMitPdf(Server& s, httpd::Request& r, int64_t id, const char* logPrefix, int64_t& anzahl);

}  // namespace kh::web
