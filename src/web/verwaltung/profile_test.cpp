/*
 * Drives the profile pages through simulated browsers and judges each step by the redirect, the
 * flash message on the following page and the rows left in the database. Two tables check the
 * plain text helpers for device names and idle times. The page tests each build their own
 * Umgebung, add users and sign browsers in, so their steps depend on each other only within one
 * test. They cover refused and accepted saves, the lock while a generated first password is in
 * force, ending sessions singly or together, and the redirects to the business settings and the
 * passkey card.
 */
#include "web/verwaltung/profile.h"

#include <gtest/gtest.h>

#include "auth/password.h"
#include "auth/session.h"
#include "settings/erstpasswort.h"
#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// The page the redirect leads to, with its flash messages.
std::string folgen(Browser& b, const Antwort& a) {
  // Location may carry a fragment, as in "/profile#sitzungen". A browser does not send that part,
  // so it is cut off and the request goes to "/profile". The same browser has to ask, because the
  // flash message is meant for it.
  std::string ziel = a.location();
  if (auto hash = ziel.find('#'); hash != std::string::npos) ziel.resize(hash);
  return b.get(ziel).body;
}

// The order of the checks matters, as user agents name other products too: the Edge line also
// contains "Chrome" and "Safari", the Opera line "Chrome", the Android line "Linux" and the iPad
// line "Mac OS X". The more specific word has to win each time. A text without a known name still
// counts as "Browser", while an empty or blank one is "unbekannt".
TEST(Profil, GeraetBezeichnung) {
  struct Fall {
    const char* ua;
    const char* name;
  } faelle[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.2210.91",
       "Edge unter Windows"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile "
       "Safari/537.36",
       "Chrome unter Android"},
      {"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
       "Mobile/15E148 Safari/604.1",
       "Safari unter iOS"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox unter Linux"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 "
       "OPR/106.0",
       "Opera unter macOS"},
      {"curl/8.5.0", "Browser"},
      {"", "unbekannt"},
      {"  \t ", "unbekannt"},
  };
  for (const auto& f : faelle) EXPECT_EQ(geraetBezeichnung(f.ua), f.name) << f.ua;
}

// Whole hours are told in hours, with words of their own for exactly one. Everything else is told
// in minutes: 5400 s is one and a half hours and becomes "90 Minuten", and 90 s is 1.5 minutes and
// becomes "2 Minuten", not one. Zero and negative values give an empty text.
TEST(Profil, LeerlaufText) {
  struct Fall {
    int64_t s;
    const char* text;
  } faelle[] = {{3600, "einer Stunde"}, {7200, "2 Stunden"}, {28800, "8 Stunden"}, {5400, "90 Minuten"},
                {1800, "30 Minuten"},  {90, "2 Minuten"},   {0, ""},            {-5, ""}};
  for (const auto& f : faelle) EXPECT_EQ(leerlaufText(f.s), f.text) << f.s;
}

TEST(Profil, SeiteZeigtStammdatenUndSitzungen) {
  Umgebung u;
  u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u), zweiter(u);
  b.anmelden("anna");
  // A second session of the same user gives the list an entry besides "dieses Gerät", something
  // for "Alle anderen abmelden" to act on.
  zweiter.anmelden("anna");
  auto a = b.get("/profile");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Mein Profil"));
  EXPECT_TRUE(enthaelt(a.body, "value=\"Anzeige anna\""));
  EXPECT_TRUE(enthaelt(a.body, "value=\"anna@example.test\""));
  EXPECT_TRUE(enthaelt(a.body, "nicht eingerichtet"));
  EXPECT_TRUE(enthaelt(a.body, "Angemeldete Geräte"));
  EXPECT_TRUE(enthaelt(a.body, "dieses Gerät"));
  EXPECT_TRUE(enthaelt(a.body, "Alle anderen abmelden"));
  // The wording matches leerlaufText for 3600 seconds, so this also ties the page to the idle time
  // in force.
  EXPECT_TRUE(enthaelt(a.body, "nach einer Stunde ohne Aktivität"));
  EXPECT_TRUE(enthaelt(a.body, "Noch keine Passkeys eingerichtet."));
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"unten\" selected>unten (Vorgabe)</option>"));
  // No stored search delay shows 300.
  EXPECT_TRUE(enthaelt(a.body, "value=\"300\""));
}

TEST(Profil, SpeichernWeistAbUndAendertNichts) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  u.benutzer("bert", R"({"dashboard":true})");
  Browser b(u);
  b.anmelden("anna");
  // Each form breaks one rule and leaves the rest acceptable, so the message shows which check
  // refused it. "++" decodes to two blanks, which do not count as a name. The case with bert's
  // address also carries a valid quick-bar place, which must not be stored when the address is
  // refused.
  struct Fall {
    std::string form;
    std::string meldung;
  } faelle[] = {
      {"display_name=++&email=neu%40example.test", "Bitte einen Anzeigenamen angeben."},
      {"display_name=Neu&email=+", "Bitte eine E-Mail-Adresse angeben."},
      {"display_name=Neu&email=bert%40example.test&schnellleiste=oben",
       "Es existiert bereits ein anderer Benutzer mit der E-Mail-Adresse bert@example.test."},
      {"display_name=Neu&email=neu%40example.test&new_password=ganz-neues-Passwort", "Aktuelles Passwort ist falsch."},
      {"display_name=Neu&email=neu%40example.test&current_password=falsch&new_password=ganz-neues-Passwort",
       "Aktuelles Passwort ist falsch."},
      // Nine characters of two bytes each stay below the minimum of ten.
      {"display_name=Neu&email=neu%40example.test&current_password=anna-Passwort1&new_password="
       "%C3%A4%C3%B6%C3%BC%C3%A4%C3%B6%C3%BC%C3%A4%C3%B6%C3%BC",
       "Passwort muss mindestens 10 Zeichen lang sein."},
      // a delay or a bar's place the form does not offer, named by its label
      {"display_name=Neu&email=neu%40example.test&search_delay_ms=50",
       "„Such-Verzögerung“: «50» muss zwischen 100 und 2000 liegen."},
      {"display_name=Neu&email=neu%40example.test&search_delay_ms=abc", "„Such-Verzögerung“: «abc» ist keine gültige Zahl."},
      {"display_name=Neu&email=neu%40example.test&schnellleiste=seitlich", "„Schnellleiste“: «seitlich» ist keiner der"},
  };
  // Read before the loop, because three of the forms carry a new password; the comparison at the
  // end shows that none of them got as far as the hash.
  std::string hashVorher = u.db.queryRow("SELECT `password_hash` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0);
  // All cases run in one session against the same account. Following the redirect after each post
  // fetches that case's own message, and the database is compared once after the last one, so a
  // partial save by any of them would show up.
  for (const auto& f : faelle) {
    auto a = b.postForm("/profile", f.form);
    ASSERT_EQ(a.status, 303) << f.form;
    EXPECT_EQ(a.location(), "/profile");
    EXPECT_TRUE(enthaelt(folgen(b, a), f.meldung)) << f.form;
  }
  auto row = u.db.queryRow("SELECT `display_name`, `email`, `password_hash` FROM `users` WHERE `id` = ?", {anna});
  EXPECT_EQ(row.get<std::string>(0), "Anzeige anna");
  EXPECT_EQ(row.get<std::string>(1), "anna@example.test");
  EXPECT_EQ(row.get<std::string>(2), hashVorher);
  // The fallback "-" cannot be mistaken for a stored place, so getting it back means that no
  // setting was written for this user.
  EXPECT_EQ(settings::Get(u.db, "schnellleiste_" + std::to_string(anna), "-"), "-");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'update'").get<int64_t>(0), 0);
}

// One post changes all fields of the profile at once. The password change has to end the user's
// other sessions but keep the one that made it.
TEST(Profil, SpeichernMitNeuemPasswortBeendetAndereSitzungen) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u), anderer(u);
  b.anmelden("anna");
  anderer.anmelden("anna");
  // Shows that the other session works beforehand; otherwise its redirect to the login further
  // down would prove nothing.
  ASSERT_EQ(anderer.get("/profile").status, 200);

  // The name is sent with blanks around it and must be stored trimmed, as "Anna Neu". A delay of
  // 100 is the lower limit of the permitted range and has to be accepted.
  auto a = b.postForm("/profile",
                      "display_name=+Anna+Neu+&email=anna.neu%40example.test&current_password=anna-Passwort1"
                      "&new_password=ganz-neues-Passwort&search_delay_ms=100&schnellleiste=oben");
  ASSERT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(folgen(b, a), "Profil aktualisiert."));
  auto row = u.db.queryRow(
      "SELECT `display_name`, `email`, `password_hash`, `search_delay_ms` FROM `users` WHERE `id` = ?", {anna});
  EXPECT_EQ(row.get<std::string>(0), "Anna Neu");
  EXPECT_EQ(row.get<std::string>(1), "anna.neu@example.test");
  // The stored value is a hash, so it can only be checked by verifying the new password against
  // it, not by comparing texts.
  EXPECT_TRUE(auth::VerifyPassword("ganz-neues-Passwort", row.get<std::string>(2)));
  EXPECT_EQ(row.get<int64_t>(3), 100);
  EXPECT_EQ(settings::Get(u.db, "schnellleiste_" + std::to_string(anna), ""), "oben");

  // This browser goes on, the other one is signed out.
  EXPECT_EQ(b.get("/profile").status, 200);
  // The session was ended on the server: this browser has done nothing since and still holds its
  // cookie, yet is sent to the login.
  EXPECT_EQ(anderer.get("/profile").location(), "/login");

  auto audit = u.db.queryRow("SELECT `user_name`, `entity_type`, `entity_id` FROM `audit_log` WHERE `action` = 'update'");
  EXPECT_EQ(audit.get<std::string>(0), "Anzeige anna");  // the name before the save
  EXPECT_EQ(audit.get<std::string>(1), "profile");
  EXPECT_EQ(audit.get<std::string>(2), std::to_string(anna));

  // An unknown quick-bar value is named, nothing of the post is saved.
  a = b.postForm("/profile", "display_name=Anna&email=anna.neu%40example.test&schnellleiste=links");
  EXPECT_TRUE(enthaelt(folgen(b, a), "„Schnellleiste“: «links» ist keiner der möglichen Werte"));
  EXPECT_EQ(settings::Get(u.db, "schnellleiste_" + std::to_string(anna), ""), "oben");
  // The refused post carried the name "Anna", so "Anna Neu" shows that a bad quick-bar value stops
  // the fields before it as well.
  EXPECT_EQ(u.db.queryRow("SELECT `display_name` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0), "Anna Neu");
}

// A first password that was generated for the user opens the profile only,
// until the user chose an own one there.
TEST(Profil, ErstpasswortVerlangtEinEigenes) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true,"betriebe":true})");
  const std::string hash =
      u.db.queryRow("SELECT `password_hash` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0);
  // The mark is made with the version of the hash now stored, so it belongs to this one password.
  // The hash therefore has to be read after the user is created and before the mark is set.
  settings::ErstpasswortMerken(u.db, anna, auth::PasswordVersion(hash));
  Browser b(u);
  b.anmelden("anna");
  // The user holds the rights for the dashboard and the businesses, so these redirects come from
  // the lock and not from a missing right. Even the passkey address, which otherwise leads to
  // "#passkey-card", must point to the password field.
  for (const char* pfad : {"/dashboard", "/betriebe", "/profile/passkeys"}) {
    auto a = b.get(pfad);
    EXPECT_EQ(a.status, 303) << pfad;
    EXPECT_EQ(a.location(), "/profile#passwort") << pfad;
  }
  // The lock covers posted forms too, not just pages that are opened.
  EXPECT_EQ(b.postForm("/betriebe/switch", "betrieb_id=1").location(), "/profile#passwort");
  auto seite = b.get("/profile");
  ASSERT_EQ(seite.status, 200) << seite.body;
  // The profile itself must stay reachable, or the user could never get out of the lock, and it
  // carries a notice saying why he was sent here.
  EXPECT_TRUE(enthaelt(seite.body, "id=\"profil-erstpasswort\"")) << seite.body;
  // Saving without a new password keeps the first one, and the lock.
  b.postForm("/profile", "display_name=Anna&email=anna%40example.test");
  EXPECT_EQ(b.get("/dashboard").location(), "/profile#passwort");
  auto a = b.postForm("/profile",
                      "display_name=Anna&email=anna%40example.test&current_password=anna-Passwort1"
                      "&new_password=mein-eigenes-Passwort");
  ASSERT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(folgen(b, a), "Profil aktualisiert."));
  // The same session goes on after the change: the lock goes with the old password, and no new
  // sign-in is needed.
  EXPECT_EQ(b.get("/dashboard").status, 200);
  EXPECT_FALSE(enthaelt(b.get("/profile").body, "profil-erstpasswort"));
  // The sign-out stays open to whoever holds a first password.
  settings::ErstpasswortMerken(
      u.db, anna,
      auth::PasswordVersion(u.db.queryRow("SELECT `password_hash` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0)));
  // The first password has just been marked again for the current hash, so the account is locked
  // once more; the target "/login" instead of "/profile#passwort" shows that this address is
  // exempt.
  EXPECT_EQ(b.postForm("/logout", "").location(), "/login");
}

TEST(Profil, SitzungenBeenden) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  int64_t bert = u.benutzer("bert", R"({"dashboard":true})");
  Browser b(u), zweiter(u), dritter(u), fremd(u);
  b.anmelden("anna");
  zweiter.anmelden("anna");
  dritter.anmelden("anna");
  fremd.anmelden("bert");

  // Returns what each audited ending recorded, oldest first. The order by id lets the whole course
  // be compared as one list.
  auto anzahlen = [&] {
    std::vector<std::string> v;
    for (auto& row : u.db.query("SELECT `new_values` FROM `audit_log` WHERE `action` = 'sessions_revoke' ORDER BY `id`"))
      v.push_back(row.get<std::string>(0));
    return v;
  };

  // A session row of another user ends nothing.
  int64_t fremdeZeile =
      u.db.queryRow("SELECT `id` FROM `user_sessions` WHERE `user_id` = ?", {bert}).get<int64_t>(0);
  // The row exists and is open but belongs to bert. The answer is the same as when nothing is
  // open, so it does not tell that the row exists.
  auto a = b.postForm("/profile/sitzungen/beenden", "id=" + std::to_string(fremdeZeile));
  EXPECT_EQ(a.location(), "/profile#sitzungen");
  EXPECT_TRUE(enthaelt(folgen(b, a), "Keine weitere Anmeldung offen."));
  EXPECT_EQ(fremd.get("/profile").status, 200);

  // One other session by its row.
  int64_t zeile = u.db.queryRow("SELECT `id` FROM `user_sessions` WHERE `user_id` = ? AND `revoked_at` IS NULL "
                                "ORDER BY `id` LIMIT 1 OFFSET 1",
                                {anna})
                      .get<int64_t>(0);
  // The rows are ordered by id and the sign-ins ran b, zweiter, dritter, so an offset of 1 picks
  // the row of zweiter and leaves b's own session alone.
  a = b.postForm("/profile/sitzungen/beenden", "id=" + std::to_string(zeile));
  EXPECT_TRUE(enthaelt(folgen(b, a), "Eine Anmeldung wurde beendet."));
  EXPECT_EQ(zweiter.get("/profile").location(), "/login");

  // All others, then again with none left.
  a = b.postForm("/profile/sitzungen/beenden", "alle=1");
  // Only dritter is left besides the asking browser: zweiter is already ended and the own session
  // is not counted, hence one and not two.
  EXPECT_TRUE(enthaelt(folgen(b, a), "Eine Anmeldung wurde beendet."));
  EXPECT_EQ(dritter.get("/profile").location(), "/login");
  a = b.postForm("/profile/sitzungen/beenden", "alle=1");
  EXPECT_EQ(a.location(), "/profile#sitzungen");
  EXPECT_TRUE(enthaelt(folgen(b, a), "Keine weitere Anmeldung offen."));
  // Requests that ended nothing are audited too: 0 for bert's row, 1 for zweiter, 1 for dritter,
  // and 0 for the repeated call.
  EXPECT_EQ(anzahlen(), (std::vector<std::string>{R"({"anzahl":0})", R"({"anzahl":1})", R"({"anzahl":1})",
                                                  R"({"anzahl":0})"}));

  // A stale token: a flash and the list, no error status.
  a = b.post("/profile/sitzungen/beenden", "csrf_token=alt&alle=1");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/profile#sitzungen");
  EXPECT_TRUE(enthaelt(folgen(b, a), "Die Seite war nicht mehr aktuell – bitte erneut versuchen."));

  // A failure to end them is reported as such, never as "none open".
  Browser vierter(u);
  // The new session is needed for the failure below: the trigger fires per updated row, so without
  // an open session there would be no update to abort.
  vierter.anmelden("anna");
  // Makes the database refuse every change of `revoked_at`, which stands in for a write error
  // while sessions are being ended.
  u.db.exec("CREATE TRIGGER `test_kein_ende` BEFORE UPDATE OF `revoked_at` ON `user_sessions` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  a = b.postForm("/profile/sitzungen/beenden", "alle=1");
  std::string seite = folgen(b, a);
  EXPECT_TRUE(enthaelt(seite, "Anmeldungen konnten nicht beendet werden")) << seite;
  EXPECT_FALSE(enthaelt(seite, "Keine weitere Anmeldung offen."));
  u.db.exec("DROP TRIGGER `test_kein_ende`");
  EXPECT_EQ(vierter.get("/profile").status, 200);
  // Still the four entries from before: neither the stale token nor the failed attempt leaves one.
  // With the trigger gone, the next call ends vierter and writes the fifth.
  EXPECT_EQ(anzahlen().size(), 4u);
  a = b.postForm("/profile/sitzungen/beenden", "alle=1");
  EXPECT_TRUE(enthaelt(folgen(b, a), "Eine Anmeldung wurde beendet."));

  // The own row signs this browser out, without audit entry.
  int64_t eigene = u.db.queryRow("SELECT `id` FROM `user_sessions` WHERE `user_id` = ? AND `revoked_at` IS NULL",
                                 {anna})
                       .get<int64_t>(0);
  // All other sessions of anna are revoked by now, so the query can only have found the row of
  // this browser.
  a = b.postForm("/profile/sitzungen/beenden", "id=" + std::to_string(eigene));
  EXPECT_EQ(a.location(), "/login");
  // Signing out has to remove the cookie from the browser as well as revoke the row.
  EXPECT_EQ(b.cookies.count(auth::kSessionCookie), 0u);
  EXPECT_EQ(b.get("/profile").location(), "/login");
  EXPECT_EQ(anzahlen().size(), 5u);
}

TEST(Profil, BetriebEinstellungenFuehrtZumAktuellenBetrieb) {
  Umgebung u;
  u.benutzer("chefin", R"({"*":true})");
  Browser b(u);
  b.anmelden("chefin");
  // Without any business the address leads to the form for a new one; once "Nordwerk" exists, the
  // same address leads to its edit page.
  EXPECT_EQ(b.get("/betriebe/settings").location(), "/betriebe/new");
  int64_t id = u.betrieb("Nordwerk");
  EXPECT_EQ(b.get("/betriebe/settings").location(), "/betriebe/" + std::to_string(id) + "/edit");
}

TEST(Profil, PasskeySeiteLeitetZurKarte) {
  Umgebung u;
  // The empty rights show that a user needs no permission to reach his own passkeys.
  u.benutzer("anna", R"({})");
  Browser b(u);
  b.anmelden("anna");
  auto a = b.get("/profile/passkeys");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/profile#passkey-card");
}

}  // namespace
}  // namespace kh::web
