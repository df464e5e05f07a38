#pragma once
// The path router and the global middleware chain.
//
// Patterns are made of literal segments and parameters in braces ("{id}"),
// a parameter matching one whole, non-empty segment. Where a literal and a
// parameter compete, the literal wins, whatever the order of registration.
// A prefix route ("/static/") takes every path below it, any method. A path
// that ends in "/" is routed as if the last slash were absent (the handler
// still sees the path as sent). A known path with another method gets 405.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::httpd {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a global middleware; the first added is the outermost.
  void use(Middleware m);
  // Registers a route; method "GET", "POST", ... Throws kh::Error when the
  // pair of method and pattern is already taken or the pattern is malformed.
  void handle(std::string_view method, std::string_view pattern, Handler h);
  void get(std::string_view pattern, Handler h) { handle("GET", pattern, std::move(h)); }
  void post(std::string_view pattern, Handler h) { handle("POST", pattern, std::move(h)); }
  // Every path that begins with prefix (which ends in "/"), any method.
  void prefix(std::string_view prefix, Handler h);
  // The answer for paths that no route serves (default: 404 "404 page not found").
  void notFound(Handler h);

  // The finished handler: the middlewares around the route lookup. The
  // router's routes are shared with it; register everything first.
  Handler handler() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Wraps h in the wrappers, the first one outermost.
Handler chain(Handler h, const std::vector<Middleware>& wrappers);

// Removes the prefix from the path the handler sees; 404 when the path does
// not begin with it.
Handler stripPrefix(std::string prefix, Handler h);

// The global middlewares, in the order they are installed:
// security headers on every answer.
Handler securityHeaders(Handler next);
// 413 for a declared body above 200 MiB; otherwise the body is limited to
// 200 MiB.
inline constexpr int64_t kMaxAnfrage = 209715200;
Handler anfrageGroesseBegrenzen(Handler next);
// no-cache headers on every answer.
Handler noCacheHeaders(Handler next);

// What the maintenance gate asks the web core: a setting's raw value (with
// default) and whether the request carries a valid session. Both may throw;
// a failing setting counts as its default, a failing session lookup as no
// session.
struct WartungsPruefung {
  std::function<std::string(const std::string& key, const std::string& standard)> einstellung;
  std::function<bool(Request&)> angemeldet;
};
// While the setting "maintenance_mode" is exactly "1", only requests with a
// valid session and the static files, "/sw.js" and "/manifest.webmanifest"
// pass; every other request gets the 503 maintenance page.
Middleware maintenanceModeGate(WartungsPruefung pruefung);

// Installs the four middlewares above in their order (the trailing-slash
// rule is part of the routing itself).
void globaleMiddlewares(Router& r, WartungsPruefung pruefung);

// The Content-Security-Policy of every answer of the global middlewares.
// Markup that slipped in from stored text can neither redirect forms
// elsewhere nor move relative links with a <base> element.
inline constexpr const char* kSeitenCSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; frame-ancestors 'self'; base-uri 'none'; form-action 'self'";

}  // namespace kh::httpd
