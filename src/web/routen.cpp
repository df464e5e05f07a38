#include "web/routen.h"

#include "auth/service.h"
#include "common/datenstand.h"
#include "common/stand_je_anfrage.h"
#include "httpd/router.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/formular_zurueck.h"
#include "web/render.h"
#include "web/server.h"
#include "web/statisch.h"
#include "web/zugriff.h"

namespace kh::web {

httpd::Handler umhuellen(Server& s, const Zugang& z, httpd::Handler h) {
  if (z.csrf) h = csrfGeschuetzt(s, std::move(h));
  for (auto it = z.kinder.rbegin(); it != z.kinder.rend(); ++it)
    h = gehoertZu(s, it->art, it->param, it->elternParam, std::move(h));
  if (z.sepa) h = sepaUnbeschraenkt(s, std::move(h));
  if (!z.nurUnbeschraenktText.empty()) h = nurUnbeschraenkt(s, z.nurUnbeschraenktText, std::move(h));
  if (!z.einrichtungTabelle.empty()) h = einrichtungAendern(s, z.einrichtungTabelle, std::move(h));
  if (!z.belegarten.empty()) h = nurBelegarten(s, z.datensatzParam, z.belegarten, std::move(h));
  if (!z.datensatz.empty())
    h = betriebsbezogen(s, z.datensatz, z.datensatzParam, std::move(h), z.stammEntfernen, z.meldetFehlendes,
                        z.liestDatensatzSelbst);
  switch (z.art) {
    case Zugang::Offen: return h;
    case Zugang::Angemeldet: return requireAuth(s, std::move(h));
    case Zugang::Recht: return requirePermission(s, z.rechte.at(0), std::move(h));
    case Zugang::EinesDer: return requireAnyPermission(s, z.rechte, std::move(h));
    case Zugang::Belegart: return requireDocTypePermission(s, std::move(h));
  }
  return h;
}

void Routen::handle(const std::string& method, const std::string& pattern, Zugang z, httpd::Handler h) {
  // A failure no handler answered gets the answer of its kind, not a bare
  // 500 of the HTTP server.
  Server& s = s_;
  r_.handle(method, pattern, [&s, inner = umhuellen(s_, z, std::move(h))](httpd::Request& r, httpd::Response& w) {
    try {
      inner(r, w);
    } catch (const std::exception&) {
      fehlerAntwort(s, w, r, (r.method == "GET" || r.method == "HEAD" ? "Seite " : "Aktion ") + r.path);
    }
    // A refused form keeps its input for the page the answer leads to.
    if (r.method == "POST") formularMerken(s, r, w);
  });
  info_.push_back({method, pattern, std::move(z), bereich_});
}

void Routen::get(const std::string& pattern, Zugang z, SeitenHandler h) {
  Server& s = s_;
  handle("GET", pattern, std::move(z), [&s, h](httpd::Request& r, httpd::Response& w) { h(s, r, w); });
}

void Routen::post(const std::string& pattern, Zugang z, SeitenHandler h) {
  Server& s = s_;
  handle("POST", pattern, std::move(z), [&s, h](httpd::Request& r, httpd::Response& w) { h(s, r, w); });
}

void Routen::prefix(const std::string& prefix, httpd::Handler h) {
  r_.prefix(prefix, std::move(h));
  info_.push_back({"*", prefix + "*", Zugang::offen(), bereich_});
}

void kernRouten(Routen& r) {
  r.prefix("/static/", httpd::stripPrefix("/static/", staticFileServer()));
}

httpd::Handler Server::Router() {
  auto router = std::make_shared<httpd::Router>();
  httpd::WartungsPruefung pruefung;
  // Every request asks whether the maintenance mode is on: the answer is
  // kept while nothing was committed.
  auto gemerkt = std::make_shared<Kept<std::string, std::string>>(64);
  pruefung.einstellung = [this, gemerkt](const std::string& key, const std::string& def) {
    return gemerkt->get(datenstand(daten::kEinstellungen), key + '\0' + def, [&] { return settings::Get(DB, key, def); });
  };
  pruefung.angemeldet = [this](httpd::Request& r) {
    auto w = httpd::Response::discarding();
    AuthService->CurrentUser(*w, r);
    return true;
  };
  httpd::globaleMiddlewares(*router, pruefung);
  router->use([this](httpd::Handler next) { return fremdeHerkunftAbweisen(*this, std::move(next)); });
  router->notFound([this](httpd::Request& r, httpd::Response& w) { handleNotFoundPage(*this, r, w); });
  RoutenInfo.clear();
  Routen routen(*this, *router, RoutenInfo);
  kernRouten(routen);
  for (const auto& b : Bereiche) {
    routen.bereich(b.name);
    b.routen(routen);
  }
  httpd::Handler h = router->handler();
  // The handler keeps the router alive. One request asks the database once
  // whether another process committed: every page reads its frame values
  // (session, businesses, menu, counters) through that mark.
  return [router, h](httpd::Request& r, httpd::Response& w) {
    db::VersionScope einmal;
    MenuZahlenAnfrage browser(r);
    h(r, w);
  };
}

}  // namespace kh::web
