#pragma once
// The catalogue pages beside the products: tax rates and units.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleTaxRatesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaxRateSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaxRateDelete(Server& s, httpd::Request& r, httpd::Response& w);
// Units are the installation's, shared by every business: changed only by
// users without a business restriction.
inline constexpr const char* kEinheitenNurUnbeschraenkt =
    "Einheiten gelten für alle Betriebe. Benutzer, die auf einzelne Betriebe beschränkt sind, können sie nicht "
    "ändern.";
void handleUnitsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleUnitSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleUnitDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleUnitActive(Server& s, httpd::Request& r, httpd::Response& w);
// Text blocks of document lines.
void handleTextbausteineListe(Server& s, httpd::Request& r, httpd::Response& w);
void handleTextbausteinSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleTextbausteinLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegTextbausteine(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
