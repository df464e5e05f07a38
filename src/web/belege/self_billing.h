#pragma once
// The small actions of a self-billing credit note: choosing its payee (which
// follows the payee's reverse-charge rule), queueing its payout as a SEPA
// credit transfer, and showing or dismissing the explanatory hint of the
// self-billing list.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSelfBillingContactSet(Server& s, httpd::Request& r, httpd::Response& w);
void handleSelfBillingPayout(Server& s, httpd::Request& r, httpd::Response& w);
void handleHinweisUmschalten(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
