#pragma once
// A customer's contact persons and delivery addresses, kept from the
// customer's edit page, and the delivery address chosen for a document.
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include <boost/json/array.hpp>

#include "httpd/http.h"

namespace kh::web {

class Server;

// The customer's delivery addresses for the editor ({id, label, text,
// standard}, the default first); an empty list when there are none, none
// for an id below 1 or when they cannot be read.
std::optional<boost::json::array> lieferadressenJSON(Server& s, int64_t kundeID);

// The first steps of every customer action: path id, form, CSRF token,
// customer. The customer id, or 0 when the request was answered.
int64_t kundeFormularAnfrage(Server& s, httpd::Response& w, httpd::Request& r);


void handleKundeKontaktSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleKundeKontaktLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleKundeLieferadresseSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleKundeLieferadresseLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleKundeLieferadresseStandard(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegLieferadresse(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
