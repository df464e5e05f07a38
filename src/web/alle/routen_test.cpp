// Walks every route of the running router: as an anonymous visitor, as a
// user whose role lacks the route's permission, as a user restricted to
// another business, and as an administrator on an empty database. The
// routes are read from what Router() registered, so the walk grows with
// every page that is added.
#include <gtest/gtest.h>

#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "schema/datenarten.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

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

    // The record of the other business, as its table's declaration rules:
    // a business's own record is refused; installation-wide configuration
    // is read but not changed; shared master data of the other business's
    // records is changed but not deleted.
    if (!r.zugang.datensatz.empty()) {
      const auto& art = betriebe::TabellenartDerArt(r.zugang.datensatz);
      int64_t id = datensatzAnlegen(u, r.zugang.datensatz, b1);
      a = senden(andere, r, pfadMit(r.pattern, {{r.zugang.datensatzParam, std::to_string(id)}}, "1"));
      const bool lesend = r.method != "POST";
      switch (art.art) {
        case schema::Datenart::Betrieb:
          EXPECT_EQ(a.status, 403);
          EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
          break;
        case schema::Datenart::Einrichtung:
        case schema::Datenart::Intern:
          if (lesend) {
            EXPECT_NE(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n");
          } else {
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n");
          }
          break;
        case schema::Datenart::Stamm:
          if (r.zugang.stammEntfernen && !lesend) {
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body, std::string(kStammFremdGenutzt) + "\n");
          } else {
            EXPECT_NE(a.body, "Keine Berechtigung für diesen Betrieb.\n");
          }
          break;
      }
    }
    // Installation-wide configuration without a record id: changed only
    // without restriction.
    if (!r.zugang.einrichtungTabelle.empty() && r.method == "POST") {
      a = senden(andere, r, pfadFuer(r));
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n");
    }
  }
  EXPECT_GT(geprueft, 0u);
}

TEST(RoutenRundgang, KeinGetAntwortet500AufLeererDatenbank) {
  Umgebung u;
  u.benutzer("admin2", R"({"*":true})");
  Browser admin(u);
  admin.anmelden("admin2");
  size_t downloads = 0;
  for (const auto& r : u.srv->RoutenInfo) {
    if (r.method == "POST") continue;
    Antwort a = admin.get(pfadFuer(r));
    // A page whose service this build lacks says so with 503.
    if (a.status == 503 && a.body.find("in dieser Version noch nicht verfügbar") != std::string::npos) continue;
    EXPECT_NE(a.status, 500) << r.method << " " << r.pattern << "\n" << a.body;
    EXPECT_LT(a.status, 500) << r.method << " " << r.pattern;
    // Every download names its file in one form: a quoted string, or the
    // encoded form of a name that is not ASCII.
    const std::string datei = a.header.get("Content-Disposition");
    if (datei.empty()) continue;
    ++downloads;
    EXPECT_TRUE(datei.find("filename=\"") != std::string::npos || datei.find("filename*=") != std::string::npos)
        << r.pattern << ": " << datei;
  }
  EXPECT_GT(downloads, 0u);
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
