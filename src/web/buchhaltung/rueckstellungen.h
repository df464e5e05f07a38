#pragma once
// Provisions: the list with its open total, forming (optionally booked at
// once), editing, dissolving (optionally booked) and deleting.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleProvisionsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionDissolve(Server& s, httpd::Request& r, httpd::Response& w);
void handleProvisionDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
