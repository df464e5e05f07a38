#pragma once
// What every handler of the document pages shares: the page address of a
// document, the permission of its kind, and loading the document of a form
// post or page request in the one order of checks.
#include <optional>
#include <string>
#include <string_view>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// The page of a document by its kind: offers, self-billing credit notes and
// delivery notes have their own address, every other kind (invoice, credit
// note, order confirmation) lives under the invoices.
std::string documentViewPath(const betriebe::Document& d);
std::string documentViewPath(std::string_view documentType, int64_t id);

// The permission key of the document's own kind.
const char* belegArtRecht(std::string_view documentType);

// Loads the document named by the path parameter "id" and checks, in this
// order: "id" is a whole number (404), with `formular` the form parses and
// its CSRF token is valid (400 / csrfUngueltig), the document exists (404),
// the user may act on its business (403 "Keine Berechtigung für diesen
// Beleg.") and holds the permission of its kind (403). Answers itself and
// gives none when the request may not go on.
std::optional<betriebe::Document> belegAusPfad(Server& s, httpd::Request& r, httpd::Response& w, bool formular);
// The same for a form whose handler needs only the document's own row
// (no lines, payments or linked parts).
std::optional<betriebe::Document> belegKopfAusPfad(Server& s, httpd::Request& r, httpd::Response& w);
// The same for the document's page: all but the payment rows, which the
// page reads with their postings (GetOhneZahlungen).
std::optional<betriebe::Document> belegSeiteAusPfad(Server& s, httpd::Request& r, httpd::Response& w);

// The same for a document id sent in a form field (`document_id` and the
// like): a missing or malformed id is 400, an unknown one 404, a document of
// another business 403. The form must already be checked.
std::optional<betriebe::Document> belegAusFeld(Server& s, httpd::Request& r, httpd::Response& w,
                                               std::string_view feld);

// Today's local date as year-month-day.
std::string belegHeute();

// The start of a post on a document named by the path, before it is
// loaded: a whole-number id (404), a form that parses (400) and a valid
// token (csrfUngueltig). The id, or none when answered.
std::optional<int64_t> belegPostID(Server& s, httpd::Request& r, httpd::Response& w);

// A flash message and the 303 back to the document's page.
// The header of a draft as it stands, for a post that changes one part of it
// (UpdateHeader writes every field).
betriebe::UpdateHeaderInput belegKopfWieGespeichert(const betriebe::Document& d);

void zurueckZumBeleg(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d,
                     std::string_view typ, std::string_view text);

}  // namespace kh::web
