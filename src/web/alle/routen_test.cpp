// Walks every route of the running router: as an anonymous visitor, as a
// user whose role lacks the route's permission, as a user restricted to
// another business, and as an administrator on an empty database. The
// routes are read from what Router() registered, so the walk grows with
// every page that is added.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;
using rundgang::datensatzAnlegen;
using rundgang::pfadMit;

Antwort senden(Browser& b, const RouteInfo& r, const std::string& pfad) {
  if (r.method == "POST") return b.postForm(pfad);
  return b.get(pfad);
}

std::string pfadFuer(const RouteInfo& r) {
  if (r.method == "*") return "/static/css/app.css";
  return pfadMit(r.pattern, {}, "1");
}

TEST(RoutenRundgang, JedeRouteWieIhreWrapperSagen) {
  Umgebung u;
  ASSERT_FALSE(u.srv->RoutenInfo.empty());
  int64_t b1 = u.betrieb("Eigener Betrieb");
  int64_t b2 = u.betrieb("Fremder Betrieb");
  u.benutzer("ohnerechte", R"({})");
  int64_t fremd = u.benutzer("fremd", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, fremd, {b2});

  Browser anonym(u), ohne(u), andere(u);
  ohne.anmelden("ohnerechte");
  andere.anmelden("fremd");
  size_t geprueft = 0;
  for (const auto& r : u.srv->RoutenInfo) {
    SCOPED_TRACE(r.method + " " + r.pattern);
    const std::string pfad = pfadFuer(r);
    if (r.zugang.art == Zugang::Offen) {
      EXPECT_NE(senden(anonym, r, pfad).status, 500);
      continue;
    }
    ++geprueft;
    Antwort a = senden(anonym, r, pfad);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), "/login");

    if (r.zugang.art == Zugang::Recht || r.zugang.art == Zugang::EinesDer) {
      a = senden(ohne, r, pfad);
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, "Keine Berechtigung für diese Aktion.\n");
    } else if (r.zugang.art == Zugang::Belegart) {
      int64_t doc = datensatzAnlegen(u, "document", b1);
      a = senden(ohne, r, pfadMit(r.pattern, {{"id", std::to_string(doc)}}, "1"));
      EXPECT_EQ(a.status, 403);
    }

    if (!r.zugang.datensatz.empty()) {
      int64_t id = datensatzAnlegen(u, r.zugang.datensatz, b1);
      a = senden(andere, r, pfadMit(r.pattern, {{r.zugang.datensatzParam, std::to_string(id)}}, "1"));
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
    }
  }
  EXPECT_GT(geprueft, 0u);
}

TEST(RoutenRundgang, KeinGetAntwortet500AufLeererDatenbank) {
  Umgebung u;
  u.benutzer("admin2", R"({"*":true})");
  Browser admin(u);
  admin.anmelden("admin2");
  for (const auto& r : u.srv->RoutenInfo) {
    if (r.method == "POST") continue;
    Antwort a = admin.get(pfadFuer(r));
    // A page whose service this build lacks says so with 503.
    if (a.status == 503 && a.body.find("in dieser Version noch nicht verfügbar") != std::string::npos) continue;
    EXPECT_NE(a.status, 500) << r.method << " " << r.pattern << "\n" << a.body;
    EXPECT_LT(a.status, 500) << r.method << " " << r.pattern;
  }
}

TEST(RoutenRundgang, KernRoutenSindRegistriert) {
  Umgebung u;
  std::set<std::string> da;
  for (const auto& r : u.srv->RoutenInfo) da.insert(r.method + " " + r.pattern);
  for (const char* r : {"* /static/*", "GET /sw.js", "GET /manifest.webmanifest", "GET /login", "POST /login",
                        "GET /login/2fa", "POST /login/2fa", "POST /logout", "GET /logout", "GET /",
                        "GET /dashboard", "POST /betriebe/switch", "GET /cron/{action}"})
    EXPECT_TRUE(da.count(r)) << r;
}

}  // namespace
}  // namespace kh::web
