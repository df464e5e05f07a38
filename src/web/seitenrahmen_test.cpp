// What every page reads (session, user, businesses, menu) is kept between
// requests only while nothing was committed: a write of this process or of
// another one shows on the next page.
#include <gtest/gtest.h>

#include "db/stand.h"
#include "web/betrieb_zugriff.h"
#include "web/start/dashboard.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// On both engines: a write of this process or of another connection (as
// another process makes it) shows on the next page: a renamed business, a
// new overdue invoice in the menu counter, a revoked session.
void jedeAenderungBeimNaechstenAufruf(Umgebung& u, const std::function<db::DB()>& fremdOeffnen) {
  int64_t b = u.betrieb("Alpha Handwerk");
  u.benutzer("chef", R"({"*":true})");
  Browser br(u);
  ASSERT_EQ(br.anmelden("chef").status, 303);
  ASSERT_NE(br.get("/dashboard").body.find("Alpha Handwerk"), std::string::npos);
  // Twice with nothing changed in between: the same page.
  ASSERT_NE(br.get("/dashboard").body.find("Alpha Handwerk"), std::string::npos);

  // A write of this process.
  u.db.exec("UPDATE `betriebe` SET `name` = 'Beta Handwerk' WHERE `id` = ?", {b});
  auto a = br.get("/dashboard");
  EXPECT_EQ(a.body.find("Alpha Handwerk"), std::string::npos);
  EXPECT_NE(a.body.find("Beta Handwerk"), std::string::npos);

  // Writes of another connection to the same database.
  db::DB fremd = fremdOeffnen();
  fremd.exec("UPDATE `betriebe` SET `name` = 'Gamma Handwerk' WHERE `id` = ?", {b});
  a = br.get("/dashboard");
  EXPECT_NE(a.body.find("Gamma Handwerk"), std::string::npos);
  EXPECT_EQ(a.body.find("überfällig"), std::string::npos);
  fremd.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`) VALUES (?, 'invoice', 'RE-1', '2026-01-05', 'overdue', 1)",
            {b});
  });
  a = br.get("/dashboard");
  EXPECT_NE(a.body.find("offene Rechnungen, davon 1 überfällig"), std::string::npos);
  fremd.exec("UPDATE `user_sessions` SET `revoked_at` = '2026-01-01 00:00:00'");
  a = br.get("/dashboard");
  EXPECT_EQ(a.status, 303);
  EXPECT_NE(a.location().find("/login"), std::string::npos) << a.location();
  fremd.close();
}

// Within one request: the frame read before the request's own write (a
// rename posted by the user) shows the new name when the page is drawn.
void eigeneAenderungImSelbenAufruf(Umgebung& u) {
  // With two businesses, one with a display code, the frame shows the switcher.
  int64_t b = u.betrieb("Alpha Handwerk", "AH");
  u.betrieb("Zweit KG");
  int64_t id = u.benutzer("chef", R"({"*":true})");
  auto req = httpd::newRequest("GET", "/dashboard");
  withUser(*req, u.auth->FindUserByID(id));
  db::VersionScope anfrage;
  ASSERT_EQ(currentBetrieb(*u.srv, *req).Name, "Alpha Handwerk");
  ASSERT_EQ(betriebeListe(*u.srv, *req, true).at(0).Name, "Alpha Handwerk");
  u.db.exec("UPDATE `betriebe` SET `name` = 'Beta Handwerk' WHERE `id` = ?", {b});
  EXPECT_EQ(currentBetrieb(*u.srv, *req).Name, "Beta Handwerk");
  httpd::ResponseRecorder w;
  handleDashboard(*u.srv, *req, w);
  w.finish();
  EXPECT_NE(w.body().find("Betrieb wechseln: Beta Handwerk"), std::string::npos) << w.code();
  EXPECT_EQ(w.body().find("Alpha Handwerk"), std::string::npos);
}

TEST(Seitenrahmen, ZeigtJedeAenderungBeimNaechstenAufruf) {
  Umgebung u;
  jedeAenderungBeimNaechstenAufruf(u, [&] { return db::openSQLite(u.dir.file("web.db")); });
}

TEST(Seitenrahmen, EigeneAenderungImSelbenAufruf) {
  Umgebung u;
  eigeneAenderungImSelbenAufruf(u);
}

TEST(Seitenrahmen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  {
    testbasis::MariaUmgebung u(srv, "kh_rahmen");
    jedeAenderungBeimNaechstenAufruf(u, [&] { return u.maria.open(); });
  }
  {
    testbasis::MariaUmgebung u(srv, "kh_rahmen");
    eigeneAenderungImSelbenAufruf(u);
  }
}

TEST(Seitenrahmen, GesperrterBenutzerIstSofortAbgemeldet) {
  Umgebung u;
  u.betrieb("Alpha Handwerk");
  int64_t id = u.benutzer("chef", R"({"*":true})");
  Browser br(u);
  ASSERT_EQ(br.anmelden("chef").status, 303);
  ASSERT_EQ(br.get("/dashboard").status, 200);
  db::DB fremd = db::openSQLite(u.dir.file("web.db"));
  fremd.exec("UPDATE `users` SET `is_active` = 0 WHERE `id` = ?", {id});
  auto a = br.get("/dashboard");
  EXPECT_EQ(a.status, 303);
  EXPECT_NE(a.location().find("/login"), std::string::npos) << a.location();
  fremd.close();
}

}  // namespace
}  // namespace kh::web
