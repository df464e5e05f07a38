#pragma once
// Vehicles and premises of the business form: the readers of their forms
// and the two save handlers of their tabs.
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// The values of a vehicle's or premise's form, each held to its column's
// rule under the label the page `seite` gives it.
// The form of a vehicle or premise of the business `betrieb`: the accounts
// and the asset it names are that business's, as the form offers them.
betriebe::VehicleInput vehicleValuesFromRequest(Server& s, httpd::Request& r, std::string_view seite, int64_t betrieb);
betriebe::PremiseInput premiseValuesFromRequest(Server& s, httpd::Request& r, std::string_view seite, int64_t betrieb);

// The VAT rate of the vehicle's private use in a month "YYYY-MM": 0 for
// "free", the stored rate for "custom", else the business's rate of the
// key valid on the month's last day (the stored rate when none).
betriebe::MonatsSatz kfzSatzFunc(Server& s, const betriebe::Vehicle& v);

void handleVehicleSaveUnified(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseSaveUnified(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
