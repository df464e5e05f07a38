#pragma once
// What the handlers of every page area share: the two form checks, reading
// request values, the error answers.
#include <cstdint>
#include <string>
#include <string_view>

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

// The first value of the field, or "" when it has none.
std::string ersterWert(const httpd::Values& v, std::string_view name);
// The same for a field of the query string.
std::string ersterWert(httpd::Request& r, std::string_view name);

// A whole number typed in a form field (blanks around it and a leading
// "+" allowed); 0 when it is none.
int64_t formGanzzahl(std::string_view s);

// One audit-log entry of the signed-in user of the request.
void protokollieren(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art,
                    const std::string& id);

// The error answers in plain text: 404 "404 page not found", 403 "Keine
// Berechtigung für diese Aktion.".
void nichtGefunden(httpd::Response& w);
void keineBerechtigung(httpd::Response& w);

}  // namespace kh::web
