#pragma once
// The vehicle pages: the stand-alone vehicle form, the monthly and the
// collective private-use booking of the vehicles tab, deletion, and the
// annual reconciliation page.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleVehicleNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleBookPrivateUse(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleBookPrivateUseDue(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleJahresabgleich(Server& s, httpd::Request& r, httpd::Response& w);
void handleVehicleJahresabgleichBuchen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
