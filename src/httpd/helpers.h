#pragma once
// Small answers and checks every page handler uses the same way: plain
// error answers, redirects, local redirect targets, error sentences.
#include <exception>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::httpd {

// The plain error answer: the status with Content-Type
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff" (an
// earlier Content-Length is dropped); the body is the text and a line feed.
void httpError(Response& w, std::string_view text, int status);

// Redirect with the given status to url; GET and HEAD answers carry a short
// HTML link as body.
void redirect(Response& w, Request& r, std::string_view url, int status);

// Whether c may appear in an HTTP token (a header parameter name, a media
// type, a file name that needs no encoding).
bool isTokenChar(unsigned char c);

// Escapes &, <, >, " and ' for HTML text and attributes; nothing else
// changes. The one HTML escaping of the hand-built markup.
std::string htmlEscape(std::string_view s);
void appendHtmlEscape(std::string& out, std::string_view s);

// The error's message as a sentence for flash messages: trimmed, first
// letter upper-case, a full stop unless it ends in "." or ")";
// "Unbekannter Fehler." for an empty message. Of an exception its text as a
// user may read it (anzeigeText: a database's own words are logged, not shown).
std::string fehlerSatz(std::string_view message);
std::string fehlerSatz(const std::exception& e);

// Whether the request is answered in JSON (/api/, /webauthn/, or an Accept
// header that asks for JSON and not for HTML).
bool wantsJSON(const Request& r);

// Whether the text is a redirect target inside this application: begins
// with one "/", no backslash or control character, no scheme, host or user.
bool istLokalesZiel(std::string_view s);
// The trimmed target when it is local, else the default.
std::string lokalesZiel(std::string_view ziel, std::string_view standard);
// Path and query of the Referer when it names this host, else the default.
std::string refererZiel(const Request& r, std::string_view standard);

// Whether a request that may change state comes from this application's
// own pages (the Origin check of OWASP's CSRF guidance, beside the token):
// the Origin header, or without it the Referer, names the host of the
// request or of the configured address (basisURL, may be empty); a request
// with neither header (or a Referer without host) passes, "Origin: null"
// does not. Default ports are left out of the comparison.
bool eigeneHerkunft(const Request& r, std::string_view basisURL);

// The address under which the user reaches this server, for links that
// leave the browser (cron addresses a user copies into a task planner):
// the configured address (basisURL) without trailing "/"; when it is empty,
// or names this machine's loopback, the request's own scheme and host
// instead, so that an installation running with the example's
// "http://localhost:8080" shows the address the page was opened with (from
// elsewhere, or on this machine under another port). A Host header that is
// no plain host[:port] is not taken.
std::string oeffentlicheAdresse(const Request& r, std::string_view basisURL);

// Positive decimal number from a form field, or the default.
int64_t atoiOder(std::string_view s, int64_t standard);

}  // namespace kh::httpd
