#pragma once
// The route table: every route with its method, pattern, access wrappers
// and handler. Router() of the Server registers them; the table of what was
// registered (with each route's access rule) stays readable on the server,
// so that tests can walk every route of the running router.
#include <string>
#include <vector>

#include "httpd/http.h"
#include "httpd/router.h"

namespace kh::web {

class Server;

// How a route is guarded, outermost wrapper first.
struct Zugang {
  enum Art { Offen, Angemeldet, Recht, EinesDer, Belegart };
  Art art = Angemeldet;
  std::vector<std::string> rechte;  // Recht: one key; EinesDer: the keys
  std::string datensatz;            // record kind of betriebsbezogen, or empty
  std::string datensatzParam;
  struct Kind {
    std::string art, param, elternParam;
  };
  std::vector<Kind> kinder;  // gehoertZu, in order
  bool csrf = false;
  bool sepa = false;  // sepaUnbeschraenkt inside the permission
  // Whole-installation functions: users restricted to single businesses are
  // refused with this text (inside the permission); empty: no such check.
  std::string nurUnbeschraenktText;
  // The installation-wide table the route changes (a new record, a save
  // without id): its changes are refused to users restricted to single
  // businesses; reading passes. Empty: none. The table must be declared
  // installation-wide (schema/datenarten.h), or registration throws.
  std::string einrichtungTabelle;
  // The route deletes or retires the shared master record of `datensatz`:
  // refused to a restricted user when another business's records use it.
  bool stammEntfernen = false;
  // A post to a record of `datensatz` that is not there: false, answered
  // 404 before the handler; true, the handler says it with its own message
  // (a vanished record named on the page it returns to), and changes and
  // logs nothing.
  bool meldetFehlendes = false;
  // The kinds of sales document the route serves (nurBelegarten on the
  // record's parameter); empty: every kind.
  std::vector<std::string> belegarten;
  // A post whose handler reads the record of `datensatz` itself before it
  // changes or logs anything, and answers 404 for one that is not there as
  // the route would: the route does not ask whether it is there as well
  // (a restricted user's record is still read here for its business).
  bool liestDatensatzSelbst = false;

  static Zugang offen() { return {Offen, {}, {}, {}, {}, false}; }
  static Zugang angemeldet() { return {Angemeldet, {}, {}, {}, {}, false}; }
  static Zugang recht(std::string k) { return {Recht, {std::move(k)}, {}, {}, {}, false}; }
  static Zugang einesDer(std::vector<std::string> k) { return {EinesDer, std::move(k), {}, {}, {}, false}; }
  static Zugang belegart() { return {Belegart, {}, {}, {}, {}, false}; }
  Zugang& datensatzVon(std::string art, std::string param) {
    datensatz = std::move(art);
    datensatzParam = std::move(param);
    return *this;
  }
  Zugang& kindVon(std::string art, std::string param, std::string eltern) {
    kinder.push_back({std::move(art), std::move(param), std::move(eltern)});
    return *this;
  }
  Zugang& nurUnbeschraenkt() {
    sepa = true;
    return *this;
  }
  Zugang& nurUnbeschraenkt(std::string text) {
    nurUnbeschraenktText = std::move(text);
    return *this;
  }
  Zugang& entferntStamm(std::string art, std::string param) {
    datensatzVon(std::move(art), std::move(param));
    stammEntfernen = true;
    return *this;
  }
  Zugang& einrichtung(std::string tabelle) {
    einrichtungTabelle = std::move(tabelle);
    return *this;
  }
  Zugang& mitCSRF() {
    csrf = true;
    return *this;
  }
  Zugang& fehlendMitMeldung() {
    meldetFehlendes = true;
    return *this;
  }
  Zugang& nurBelegarten(std::vector<std::string> arten) {
    belegarten = std::move(arten);
    return *this;
  }
  Zugang& datensatzImHandler() {
    liestDatensatzSelbst = true;
    return *this;
  }

};

struct RouteInfo {
  std::string method;  // "GET", "POST" or "*" for the static prefix
  std::string pattern;
  Zugang zugang;
  std::string bereich;  // the page area that registered it; empty: the core
};

using SeitenHandler = void (*)(Server&, httpd::Request&, httpd::Response&);

// Registers routes on one router and records them.
class Routen {
 public:
  Routen(Server& s, httpd::Router& r, std::vector<RouteInfo>& info) : s_(s), r_(r), info_(info) {}
  void get(const std::string& pattern, Zugang z, SeitenHandler h);
  void post(const std::string& pattern, Zugang z, SeitenHandler h);
  void handle(const std::string& method, const std::string& pattern, Zugang z, httpd::Handler h);
  void prefix(const std::string& prefix, httpd::Handler h);
  // The page area whose routes follow.
  void bereich(std::string name) { bereich_ = std::move(name); }

 private:
  Server& s_;
  httpd::Router& r_;
  std::vector<RouteInfo>& info_;
  std::string bereich_;
};

// A page area: its folder name below web/ and the function in its
// routen.cpp that registers all its routes.
struct Bereich {
  std::string name;
  void (*routen)(Routen&);
};

// Wraps h in the wrappers the access rule names.
httpd::Handler umhuellen(Server& s, const Zugang& z, httpd::Handler h);

// The routes of the web server core: static files and the cron endpoint.
void kernRouten(Routen& r);

}  // namespace kh::web
