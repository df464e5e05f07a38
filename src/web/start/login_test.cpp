/*
 * Drives sign-in, second factor and sign-out through whole HTTP requests and checks status,
 * redirect target, page text and cookies. Each test builds its own Umgebung with a database and
 * users, then a Browser whose cookies carry the session from one request to the next. Where a test
 * needs a wrong CSRF token it writes one into the body and sends it with post or anfrage; the
 * other forms go through postForm. Clock, database rows and locks are changed directly between
 * requests to reach the rarer states.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <vector>

#include "totp/totp.h"
#include "web/web_testbasis.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// The landing page follows from the rights alone: {"tasks":true} leads to /tasks, while an empty
// object still signs in and ends at /profile.
TEST(Anmeldung, PasswortFuehrtZurLandeseiteDerRechte) {
  Umgebung u;
  struct Fall {
    const char* name;
    const char* rechte;
    const char* ziel;
  } faelle[] = {
      {"chefin", R"({"*":true})", "/dashboard"},
      {"aufgaben", R"({"tasks":true})", "/tasks"},
      {"faktura", R"({"betriebe":true})", "/betriebe/customers"},
      {"niemand", R"({})", "/profile"},
  };
  for (const auto& f : faelle) {
    u.benutzer(f.name, f.rechte);
    // A fresh Browser for each user keeps the previous user's session cookie out of the next case.
    Browser b(u);
    auto a = b.anmelden(f.name);
    EXPECT_EQ(a.status, 303) << f.name;
    EXPECT_EQ(a.location(), f.ziel) << f.name;
    // With the session, the sign-in page and "/" lead to the same place.
    EXPECT_EQ(b.get("/login").location(), f.ziel) << f.name;
    EXPECT_EQ(b.get("/").location(), f.ziel) << f.name;
  }
}

TEST(Anmeldung, FehlerTexteUndKeinWiederholterName) {
  Umgebung u;
  int64_t id = u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  b.get("/login");
  auto a = b.postForm("/login", "username=anna&password=falsch-geheim-123");
  // A refused sign-in shows the form again with status 200; only success redirects.
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Benutzername oder Passwort falsch."), std::string::npos);
  EXPECT_EQ(a.body.find("value=\"anna\""), std::string::npos);
  // An unknown name must give the same text as a wrong password, so the answer does not tell which
  // accounts exist.
  a = b.postForm("/login", "username=unbekannt&password=x");
  EXPECT_NE(a.body.find("Benutzername oder Passwort falsch."), std::string::npos);

  // The right password is sent next, so the refusal can only come from the cleared is_active.
  u.db.exec("UPDATE `users` SET `is_active` = 0 WHERE `id` = ?", {id});
  a = b.postForm("/login", "username=anna&password=anna-Passwort1");
  EXPECT_NE(a.body.find("Konto ist deaktiviert."), std::string::npos);
}

// The account's row held by another connection (an open transaction of a
// repair by hand, say): the right password waits the lock out once and is
// told that the database is busy, logged as a warning; once the row is
// free it signs in. The waits of the pages' connections are cut to a
// fraction of a second, the engines' own limits being many seconds.
TEST(Anmeldung, GehalteneBenutzerzeileIstBelegt) {
  const auto server = testutil::mariadbServer();
  for (bool maria : {false, true}) {
    // Without a MariaDB test server only the SQLite pass runs.
    if (maria && !server) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    Umgebung u;
    if (maria) u.aufMariaDB(*server, "anmeldung_belegt");
    const int64_t id = u.benutzer("anna", R"({"*":true})");
    {
      // The sessions stay in the vector until the block ends, so that conn() hands out a different
      // connection each time and the shorter wait reaches all of them.
      std::vector<db::Session> alle;
      for (int i = 0; i < (maria ? 10 : 1); ++i) {
        alle.push_back(u.db.conn());
        // The units differ: InnoDB counts this limit in seconds, SQLite's busy_timeout in
        // milliseconds, so 200 is a fifth of a second.
        alle.back().exec(maria ? "SET SESSION innodb_lock_wait_timeout = 1" : "PRAGMA busy_timeout = 200");
      }
    }
    // The lock has to come from a separate database handle; a connection of u.db would be one of
    // those the pages use.
    db::DB fremd = maria ? u.mariaScratch->open() : db::OpenSQLiteScratch(u.dir.file("web.db"));
    std::optional<db::Session> halter(fremd.conn());
    if (maria) {
      halter->exec("START TRANSACTION");
      halter->query("SELECT `id` FROM `users` WHERE `id` = ? FOR UPDATE", {id});
    } else {
      // SQLite has no row locks. BEGIN IMMEDIATE takes the write lock of the whole database, which
      // stops the sign-in's writes.
      halter->exec("BEGIN IMMEDIATE");
    }
    Browser b(u);
    b.get("/login");
    // Started after the GET, so the captured log holds only what the blocked sign-in writes.
    testutil::LogMitschnitt log;
    auto a = b.postForm("/login", "username=anna&password=anna-Passwort1");
    EXPECT_EQ(a.status, 503) << a.body;
    EXPECT_NE(a.body.find(kDatenbankBelegtText), std::string::npos) << a.body;
    EXPECT_EQ(b.cookies.count(auth::kSessionCookie), 0u);
    EXPECT_NE(log.alles().find("[WARNUNG] Anmeldung: "), std::string::npos) << log.alles();
    EXPECT_EQ(log.alles().find("[FEHLER]"), std::string::npos) << log.alles();
    halter->exec("ROLLBACK");
    // The session is given back before its database handle is closed.
    halter.reset();
    fremd.close();
    b.get("/login");
    a = b.postForm("/login", "username=anna&password=anna-Passwort1");
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.location(), "/dashboard");
  }
}

TEST(Anmeldung, FalschesCSRFTokenWirdAbgewiesen) {
  Umgebung u;
  u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  b.get("/login");
  // Name and password are right, so the stale token alone decides the refusal.
  auto a = b.post("/login", "csrf_token=veraltet&username=anna&password=anna-Passwort1");
  EXPECT_EQ(a.status, 403);
  EXPECT_NE(a.body.find("Seite nicht mehr aktuell"), std::string::npos);
  EXPECT_EQ(b.cookies.count(auth::kSessionCookie), 0u);
  // A page script gets the plain text.
  a = b.anfrage("POST", "/login", "csrf_token=veraltet", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "ungültiges CSRF-Token – die Seite ist nicht mehr aktuell, bitte neu laden.\n");
}

TEST(Anmeldung, ZweiterFaktor) {
  Umgebung u;
  int64_t id = u.benutzer("tom", R"({"tasks":true})");
  std::string secret = totp::GenerateTOTPSecret();
  // The secret is sealed together with the user's id, so the user has to exist before this update.
  u.db.exec("UPDATE `users` SET `totp_secret` = ?, `totp_enabled` = 1 WHERE `id` = ?",
            {totp::SecretVersiegeln(testbasis::kSchluessel, id, secret), id});
  Browser b(u);
  auto a = b.anmelden("tom");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/login/2fa");
  EXPECT_EQ(b.get("/dashboard").location(), "/login");  // pending is no session

  a = b.get("/login/2fa");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Code aus Ihrer Authenticator-App"), std::string::npos);
  a = b.postForm("/login/2fa", "totp_code=000000");
  EXPECT_NE(a.body.find("ungültiger 2FA-Code"), std::string::npos);

  // The code's counter is the number of whole 30-second steps since the epoch: 1700000010 / 30
  // gives 56666667, and the value stays the same up to second 1700000039.
  std::string code = totp::totpCode(totp::base32DecodeTOTP(secret), uint64_t(uhr::jetztSekunden()) / 30);
  a = b.postForm("/login/2fa", "totp_code=" + code);
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/tasks");
  EXPECT_EQ(b.get("/").location(), "/tasks");
}

TEST(Anmeldung, ZweiterFaktorOhneAnmeldungIstAbgelaufen) {
  Umgebung u;
  Browser b(u);
  // No password step came before, so there is no pending sign-in for the code to complete.
  b.get("/login/2fa");
  auto a = b.postForm("/login/2fa", "totp_code=123456");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("die 2FA-Anmeldung ist abgelaufen. Bitte erneut anmelden"), std::string::npos);
}

TEST(Abmeldung, BestaetigungUndAbmelden) {
  Umgebung u;
  u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  b.anmelden("anna");
  auto a = b.get("/logout");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Abmelden?"), std::string::npos);
  EXPECT_NE(a.body.find("Anzeige anna"), std::string::npos);

  // A stale token only leads to the confirmation page.
  a = b.post("/logout", "csrf_token=alt");
  EXPECT_EQ(a.location(), "/logout");
  // The dashboard still opens, which proves that the stale token left the session alive.
  EXPECT_EQ(b.get("/dashboard").status, 200);

  a = b.postForm("/logout");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/login");
  a = b.get("/login");
  EXPECT_NE(a.body.find("Sie wurden abgemeldet."), std::string::npos);
  EXPECT_EQ(b.get("/dashboard").location(), "/login");
  // Exactly one row: the attempt with the stale token must not be logged as a sign-out.
  auto n = u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'logout'").get<int64_t>(0);
  EXPECT_EQ(n, 1);
}

TEST(Abmeldung, AbgelaufeneSitzungZeigtWarnung) {
  Umgebung u;
  u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  b.anmelden("anna");
  int64_t jetzt = uhr::jetztSekunden();
  // The start time is captured by value, so the session store sees a fixed moment two hours ahead,
  // however long the test runs.
  u.sessions->setClock([jetzt] { return jetzt + 7200; });
  auto a = b.get("/dashboard");
  EXPECT_EQ(a.location(), "/login");
  u.sessions->setClock([jetzt] { return jetzt + 7201; });
  a = b.get("/login");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an."), std::string::npos);
  // Without any cookie there is no message.
  Browser neu(u);
  EXPECT_EQ(neu.get("/dashboard").location(), "/login");
  EXPECT_EQ(neu.get("/login").body.find("Ihre Sitzung"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
