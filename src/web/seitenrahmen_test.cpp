// What every page reads (session, user, businesses, menu) is kept between
// requests only while nothing was committed: a write of this process or of
// another one shows on the next page.
#include <gtest/gtest.h>

#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

TEST(Seitenrahmen, ZeigtJedeAenderungBeimNaechstenAufruf) {
  Umgebung u;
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

  // Writes of another connection to the same file, as another process makes them.
  db::DB fremd = db::openSQLite(u.dir.file("web.db"));
  fremd.exec("UPDATE `betriebe` SET `name` = 'Gamma Handwerk' WHERE `id` = ?", {b});
  a = br.get("/dashboard");
  EXPECT_NE(a.body.find("Gamma Handwerk"), std::string::npos);
  fremd.exec("UPDATE `user_sessions` SET `revoked_at` = '2026-01-01 00:00:00'");
  a = br.get("/dashboard");
  EXPECT_EQ(a.status, 303);
  EXPECT_NE(a.location().find("/login"), std::string::npos) << a.location();
  fremd.close();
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
