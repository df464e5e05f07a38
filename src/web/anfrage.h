#pragma once
// The two form checks every form handler of the web layer shares.
#include <cstdint>
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

// Parses the form (400 "ungültige Anfrage" when unreadable) and checks the
// CSRF token (answered by csrfUngueltig); true when the handler may go on.
bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r);
// The same with the given in-memory limit for multipart bodies.
bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r, int64_t limit);
// 403 for a stale CSRF token: plain text for page scripts, otherwise a
// self-contained German page.
void csrfUngueltig(Server& s, httpd::Response& w, httpd::Request& r);
// Any value of the field in the request body is "1", "on", "yes" or "true".
bool postFormTruthy(const httpd::Request& r, const std::string& name);

}  // namespace kh::web
