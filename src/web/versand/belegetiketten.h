#pragma once
// Labels made from documents: one from the shipping card of an invoice or
// delivery note, and one each for the documents ticked in a list.
#include <string>

#include "httpd/http.h"

namespace kh::shipping {
class AnschriftFehler;
}

namespace kh::web {

class Server;

// The refusal's message and, when it found problems, " – Hinweis: " with them.
std::string anschriftMeldung(const shipping::AnschriftFehler& e);

// POST /betriebe/documents/{id}/shipping
void handleDocumentShippingCreate(Server& s, httpd::Request& r, httpd::Response& w);
// POST /betriebe/documents/shipping-batch
void handleDocumentShippingBatch(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
