#pragma once
// The two form checks every form handler of the web layer shares.
#include "httpd/http.h"

namespace kh::web {

class Server;

// Parses the form (400 "ungültige Anfrage" when unreadable) and checks the
// CSRF token (answered by csrfUngueltig); true when the handler may go on.
bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r);
// 403 for a stale CSRF token: plain text for page scripts, otherwise a
// self-contained German page.
void csrfUngueltig(Server& s, httpd::Response& w, httpd::Request& r);

}  // namespace kh::web
