/*
 * Takes the second factor through its whole life as a browser sees it: the set-up page offers a
 * secret with its seal, a code computed from that secret confirms it, and the password switches it
 * off again. Helpers read secret and seal out of the page and compute codes, so the tests play the
 * part of the authenticator app. Refused attempts come before the successful one and are measured
 * against a snapshot of the account taken at the start, so the order of the steps matters. A
 * second test covers the form token.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "common/base64.h"
#include "totp/totp.h"
#include "web/verwaltung/profile.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// The pattern admits just the Base32 letters and digits of a secret. Without a match the result is
// empty, which the size check in the test turns into a clear failure.
std::string geheimnisAus(const std::string& seite) {
  std::smatch m;
  if (!std::regex_search(seite, m, std::regex(R"re(<code id="totp-secret">([A-Z2-7]+)</code>)re"))) return "";
  return m[1];
}

// The step is the Unix time divided by 30, not a time in seconds, so neighbouring codes are one
// apart.
std::string codeFuer(const std::string& secret, int64_t schritt) {
  return totp::totpCode(totp::base32DecodeTOTP(secret), uint64_t(schritt));
}

// The value of the form's seal as the browser sends it (the page writes
// "+" and "=" as character references).
std::string siegelAus(const std::string& seite) {
  std::smatch m;
  if (!std::regex_search(seite, m, std::regex(R"re(name="totp_einrichtung" value="([^"]+)")re"))) return "";
  std::string roh = m[1], out;
  // Undoes decimal character references: for "&#43;" the digits between "&#" and ";" give 43,
  // which is "+", and i jumps to the semicolon so that the loop goes on behind it. A hexadecimal
  // reference would make stoi throw.
  for (size_t i = 0; i < roh.size(); ++i) {
    const size_t e = roh.find(';', i);
    if (roh.compare(i, 2, "&#") == 0 && e != std::string::npos) {
      out += char(std::stoi(roh.substr(i + 2, e - i - 2)));
      i = e;
    } else {
      out += roh[i];
    }
  }
  return out;
}

TEST(ProfilTOTP, EinrichtenBestaetigenUndAbschalten) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  u.benutzer("bert", R"({"dashboard":true})");
  Browser b(u), bert(u);
  b.anmelden("anna");
  bert.anmelden("bert");
  // Joins secret, switch and `updated_at` into one text. Including the time of the last change
  // means that a write leaving the factor as it was can be noticed as well.
  const auto gespeichert = [&] {
    auto z = u.db.queryRow("SELECT COALESCE(`totp_secret`, ''), `totp_enabled`, `updated_at` FROM `users` WHERE "
                           "`id` = ?",
                           {anna});
    return z.get<std::string>(0) + "|" + z.at(1).asString() + "|" + z.at(2).asString();
  };
  const std::string anfangs = gespeichert();

  auto seite = b.get("/settings/2fa");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "2FA-Einstellungen"));
  EXPECT_TRUE(enthaelt(seite.body, "src=\"data:image/png;base64,"));
  EXPECT_TRUE(enthaelt(seite.body, "otpauth://totp/KontorBuchhaus:anna?secret="));
  std::string secret = geheimnisAus(seite.body);
  // 32 Base32 characters of 5 bits each make 160 bits.
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_TRUE(enthaelt(seite.body, "Geheimer Schlüssel: <code id=\"totp-secret\">" + secret + "</code>"));
  // Every visit offers a new secret and stores none: the form carries it
  // sealed (not in plain), and the account is as it was.
  std::string erstes = secret;
  const std::string erstesSiegel = siegelAus(seite.body);
  seite = b.get("/settings/2fa");
  secret = geheimnisAus(seite.body);
  const std::string siegel = siegelAus(seite.body);
  EXPECT_NE(secret, erstes);
  ASSERT_FALSE(siegel.empty());
  EXPECT_NE(siegel, erstesSiegel);
  // The seal travels through the browser next to the secret but must not contain it in readable
  // form.
  EXPECT_FALSE(enthaelt(siegel, secret));
  EXPECT_FALSE(enthaelt(seite.body, "name=\"totp_secret\""));
  EXPECT_EQ(gespeichert(), anfangs);

  int64_t jetzt = int64_t(std::time(nullptr)) / 30;
  std::string richtig = codeFuer(secret, jetzt - 1);  // the step before still counts
  // Picked so that it cannot happen to equal the right code, which would make the test fail by
  // chance.
  const std::string anders = richtig == "000000" ? "111111" : "000000";
  const std::string pw = "&current_password=anna-Passwort1";
  const std::string mitSiegel = "&totp_einrichtung=" + httpd::queryEscape(siegel);
  // In turn: five digits, a blank before, a blank after, another code, and a correct code for the
  // secret of the first visit. The last one is sent with the seal of the second visit, so it shows
  // that secret and seal have to belong together.
  for (const std::string& falsch : {richtig.substr(1), " " + richtig, richtig + " ", anders,
                                    codeFuer(erstes, jetzt)}) {
    // Seal and password are right each time, so the code is the sole reason for the refusal.
    // Escaping keeps the blanks of the second and third case intact.
    auto a = b.postForm("/settings/2fa/enable", "totp_code=" + httpd::queryEscape(falsch) + mitSiegel + pw);
    EXPECT_EQ(a.location(), "/settings/2fa");
    EXPECT_TRUE(enthaelt(b.get("/settings/2fa").body, "Ungültiger Code. Bitte erneut versuchen.")) << falsch;
  }
  // A secret of the browser's choosing (here 40 bits) is not taken, plain or
  // in place of the seal, nor is another user's seal with its code.
  const std::string kurz = "JBSWY3DP";
  b.postForm("/settings/2fa/enable", "totp_secret=" + kurz + "&totp_code=" + codeFuer(kurz, jetzt) + pw);
  b.postForm("/settings/2fa/enable", "totp_einrichtung=" + kurz + "&totp_code=" + codeFuer(kurz, jetzt) + pw);
  const auto bertSeite = bert.get("/settings/2fa").body;
  // Seal and code fit each other here, and only the account differs: the seal was made for bert
  // and is posted in anna's session.
  b.postForm("/settings/2fa/enable", "totp_einrichtung=" + httpd::queryEscape(siegelAus(bertSeite)) +
                                         "&totp_code=" + codeFuer(geheimnisAus(bertSeite), jetzt) + pw);
  EXPECT_EQ(gespeichert(), anfangs);

  // The right code without the current password switches nothing on.
  std::string code = codeFuer(secret, jetzt);
  // handleTotpEnable checks the password before it looks at the code. The code of the current step
  // is therefore not recorded by these posts, and the code of the step before can still be used
  // below.
  for (const std::string& ohne : {std::string(), std::string("&current_password=falsch")}) {
    auto a = b.postForm("/settings/2fa/enable", "totp_code=" + code + mitSiegel + ohne);
    EXPECT_EQ(a.location(), "/settings/2fa");
    EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0) << ohne;
  }
  auto ohnePw = b.get("/settings/2fa");
  EXPECT_TRUE(enthaelt(ohnePw.body, "Aktuelles Passwort ist falsch – 2FA bleibt aus."));
  EXPECT_TRUE(enthaelt(ohnePw.body, "name=\"current_password\" autocomplete=\"current-password\" required"));

  // The code of the secret a page showed, with that page's seal.
  auto a = b.postForm("/settings/2fa/enable", "totp_code=" + richtig + mitSiegel + pw);
  EXPECT_EQ(a.location(), "/settings/2fa");
  auto an = b.get("/settings/2fa");
  EXPECT_TRUE(enthaelt(an.body, "2FA erfolgreich aktiviert."));
  EXPECT_TRUE(enthaelt(an.body, "2FA ist aktiviert."));
  EXPECT_FALSE(enthaelt(an.body, "totp_secret"));
  auto row = u.db.queryRow("SELECT `totp_secret`, `totp_enabled` FROM `users` WHERE `id` = ?", {anna});
  EXPECT_EQ(row.get<int64_t>(1), 1);
  // Stored sealed, never as the plain secret.
  EXPECT_NE(row.get<std::string>(0), secret);
  // Opening the stored value takes the key and the user's id, and it must give back the secret
  // that the page showed.
  EXPECT_EQ(totp::SecretOeffnen(testbasis::kSchluessel, anna, row.get<std::string>(0)), secret);
  EXPECT_TRUE(enthaelt(b.get("/profile").body, "Beim Anmelden wird zusätzlich ein Einmal-Code abgefragt."));
  // The handler passes an empty entity id to the audit log, and the entry is expected to hold NULL
  // there.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'totp_enable' AND `entity_type` = 'user' "
                          "AND `entity_id` IS NULL")
                .get<int64_t>(0),
            1);

  // The next sign-in asks for the code.
  Browser neu(u);
  // The right password alone no longer ends at the dashboard but at the page for the code.
  EXPECT_EQ(neu.anmelden("anna").location(), "/login/2fa");

  a = b.postForm("/settings/2fa/disable", "current_password=falsch");
  EXPECT_TRUE(enthaelt(b.get(a.location()).body, "Aktuelles Passwort ist falsch – 2FA bleibt aktiv."));
  // After the wrong password the factor must still be on in the database, not just according to
  // the message.
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 1);
  a = b.postForm("/settings/2fa/disable", "current_password=anna-Passwort1");
  EXPECT_TRUE(enthaelt(b.get(a.location()).body, "2FA deaktiviert."));
  row = u.db.queryRow("SELECT `totp_secret`, `totp_enabled` FROM `users` WHERE `id` = ?", {anna});
  // the secret is gone
  EXPECT_TRUE(row.at(0).isNull());
  EXPECT_EQ(row.get<int64_t>(1), 0);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'totp_disable'").get<int64_t>(0), 1);
  // With the factor off, the password by itself signs in again. A fresh Browser has no cookies, so
  // this is a full sign-in.
  EXPECT_EQ(Browser(u).anmelden("anna").location(), "/dashboard");
}

TEST(ProfilTOTP, FalschesTokenWirdAbgewiesen) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({})");
  Browser b(u);
  b.anmelden("anna");
  const std::string seite = b.get("/settings/2fa").body;
  const std::string secret = geheimnisAus(seite);
  // Seal, code and password are all valid, so the outdated token is the one reason left for the
  // refusal. Plain post is used because the test supplies the token itself. Unlike the session
  // list, which answers a stale token with a redirect, this form answers 403.
  auto a = b.post("/settings/2fa/enable", "csrf_token=alt&totp_einrichtung=" + httpd::queryEscape(siegelAus(seite)) +
                                              "&totp_code=" + codeFuer(secret, int64_t(std::time(nullptr)) / 30) +
                                              "&current_password=anna-Passwort1");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::web
