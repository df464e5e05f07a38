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

std::string geheimnisAus(const std::string& seite) {
  std::smatch m;
  if (!std::regex_search(seite, m, std::regex(R"re(<code id="totp-secret">([A-Z2-7]+)</code>)re"))) return "";
  return m[1];
}

std::string codeFuer(const std::string& secret, int64_t schritt) {
  return totp::totpCode(totp::base32DecodeTOTP(secret), uint64_t(schritt));
}

TEST(ProfilTOTP, EinrichtenBestaetigenUndAbschalten) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u);
  b.anmelden("anna");

  auto seite = b.get("/settings/2fa");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "2FA-Einstellungen"));
  EXPECT_TRUE(enthaelt(seite.body, "src=\"data:image/png;base64,"));
  EXPECT_TRUE(enthaelt(seite.body, "otpauth://totp/KontorBuchhaus:anna?secret="));
  std::string secret = geheimnisAus(seite.body);
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_TRUE(enthaelt(seite.body, "Geheimer Schlüssel: <code id=\"totp-secret\">" + secret + "</code>"));
  // Every visit offers a new secret, made and kept by the server (sealed,
  // the factor still off); the last one shown counts.
  std::string erstes = secret;
  secret = geheimnisAus(b.get("/settings/2fa").body);
  EXPECT_NE(secret, erstes);
  EXPECT_FALSE(enthaelt(b.get("/settings/2fa").body, "name=\"totp_secret\""));
  auto vorher = u.db.queryRow("SELECT `totp_secret`, `totp_enabled` FROM `users` WHERE `id` = ?", {anna});
  EXPECT_EQ(vorher.get<int64_t>(1), 0);
  EXPECT_TRUE(totp::IstVersiegelt(vorher.get<std::string>(0)));
  secret = totp::SecretOeffnen(testbasis::kSchluessel, anna, vorher.get<std::string>(0));
  EXPECT_EQ(secret.size(), 32u);

  int64_t jetzt = int64_t(std::time(nullptr)) / 30;
  std::string richtig = codeFuer(secret, jetzt - 1);  // the step before still counts
  const std::string anders = richtig == "000000" ? "111111" : "000000";
  for (const std::string& falsch : {richtig.substr(1), " " + richtig, richtig + " ", anders}) {
    auto a = b.postForm("/settings/2fa/enable", "totp_secret=" + secret + "&totp_code=" + httpd::queryEscape(falsch));
    EXPECT_EQ(a.location(), "/settings/2fa");
    EXPECT_TRUE(enthaelt(b.get("/settings/2fa").body, "Ungültiger Code. Bitte erneut versuchen.")) << falsch;
  }
  // A secret of the browser's choosing (here 40 bits) is not taken, nor is
  // a code of an earlier page.
  const std::string kurz = "JBSWY3DP";
  b.postForm("/settings/2fa/enable", "totp_secret=" + kurz + "&totp_code=" + codeFuer(kurz, jetzt));
  b.postForm("/settings/2fa/enable", "totp_code=" + codeFuer(erstes, jetzt));
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0);

  // each visit of the page above made a new pending secret: the current one
  secret = totp::SecretOeffnen(testbasis::kSchluessel, anna,
                               u.db.queryRow("SELECT `totp_secret` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0));
  richtig = codeFuer(secret, jetzt - 1);
  auto a = b.postForm("/settings/2fa/enable", "totp_code=" + richtig);
  EXPECT_EQ(a.location(), "/settings/2fa");
  auto an = b.get("/settings/2fa");
  EXPECT_TRUE(enthaelt(an.body, "2FA erfolgreich aktiviert."));
  EXPECT_TRUE(enthaelt(an.body, "2FA ist aktiviert."));
  EXPECT_FALSE(enthaelt(an.body, "totp_secret"));
  auto row = u.db.queryRow("SELECT `totp_secret`, `totp_enabled` FROM `users` WHERE `id` = ?", {anna});
  EXPECT_EQ(row.get<int64_t>(1), 1);
  // Stored sealed, never as the plain secret.
  EXPECT_NE(row.get<std::string>(0), secret);
  EXPECT_EQ(totp::SecretOeffnen(testbasis::kSchluessel, anna, row.get<std::string>(0)), secret);
  EXPECT_TRUE(enthaelt(b.get("/profile").body, "Beim Anmelden wird zusätzlich ein Einmal-Code abgefragt."));
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'totp_enable' AND `entity_type` = 'user' "
                          "AND `entity_id` IS NULL")
                .get<int64_t>(0),
            1);

  // The next sign-in asks for the code.
  Browser neu(u);
  EXPECT_EQ(neu.anmelden("anna").location(), "/login/2fa");

  a = b.postForm("/settings/2fa/disable", "current_password=falsch");
  EXPECT_TRUE(enthaelt(b.get(a.location()).body, "Aktuelles Passwort ist falsch – 2FA bleibt aktiv."));
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 1);
  a = b.postForm("/settings/2fa/disable", "current_password=anna-Passwort1");
  EXPECT_TRUE(enthaelt(b.get(a.location()).body, "2FA deaktiviert."));
  row = u.db.queryRow("SELECT `totp_secret`, `totp_enabled` FROM `users` WHERE `id` = ?", {anna});
  // the old secret is gone (the set-up page shown since keeps a new pending one)
  auto rest = row.opt<std::string>(0);
  EXPECT_TRUE(!rest || totp::SecretOeffnen(testbasis::kSchluessel, anna, *rest) != secret);
  EXPECT_EQ(row.get<int64_t>(1), 0);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'totp_disable'").get<int64_t>(0), 1);
  EXPECT_EQ(Browser(u).anmelden("anna").location(), "/dashboard");
}

TEST(ProfilTOTP, FalschesTokenWirdAbgewiesen) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({})");
  Browser b(u);
  b.anmelden("anna");
  std::string secret = geheimnisAus(b.get("/settings/2fa").body);
  auto a = b.post("/settings/2fa/enable", "csrf_token=alt&totp_secret=" + secret + "&totp_code=" +
                                              codeFuer(secret, int64_t(std::time(nullptr)) / 30));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::web
