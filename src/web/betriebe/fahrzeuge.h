#pragma once
// Vehicles and premises of the business form: the readers of their forms
// and the two save handlers of their tabs.
#include "betriebe/vertraege/fahrzeuge.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

betriebe::VehicleInput vehicleValuesFromRequest(Server& s, httpd::Request& r);
betriebe::PremiseInput premiseValuesFromRequest(Server& s, httpd::Request& r);

void handleVehicleSaveUnified(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseSaveUnified(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
