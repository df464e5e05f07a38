#pragma once
// The action that sets or lifts the dunning block of an invoice, posted by
// the dunning panel of the invoice page (web/belege/mahnung_panel.h) and
// the overdue tab of the dunning overview.
#include "httpd/http.h"
#include "web/belege/mahnung_panel.h"

namespace kh::web {

class Server;

// POST /betriebe/invoices/{id}/mahnsperre
void handleMahnsperre(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
