#pragma once
// The cost-centre pages: the paged list with the figures of a period, the
// page of one cost centre with its bookings, its spreadsheet, the forms.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleCostCentersList(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterView(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleCostCenterUpdate(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
