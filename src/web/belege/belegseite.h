#pragma once
// The document page: one page for every kind of sales document, an editor
// while the document is an unlocked draft and its view once finalised.
// Other handlers hand a request to handleInvoiceView when they show a
// document; every action on the page posts to the routes of other files,
// which lead back here through documentViewPath.
#include "httpd/http.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

// GET /betriebe/invoices/{id}: any kind the user holds the permission of.
void handleInvoiceView(Server& s, httpd::Request& r, httpd::Response& w);
// The page of a document already loaded and checked (business, permission
// of its kind).
void belegseiteZeigen(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d);
// The views of the kinds with their own address: each shows only its own
// kind and sends another kind to that kind's page.
void handleSelfBillingView(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferView(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteView(Server& s, httpd::Request& r, httpd::Response& w);

// New drafts and the plain entry forms.
void handleInvoiceNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSelfBillingNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceDraftCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferDraftCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSelfBillingDraftCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteDraftCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleOfferCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteCreate(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
