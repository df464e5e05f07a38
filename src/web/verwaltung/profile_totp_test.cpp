#include <gtest/gtest.h>
#include <zlib.h>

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

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// The grey values of a PNG written by qrPNG (one IDAT, filter 0 rows).
std::vector<std::string> pngZeilen(const std::string& png, uint32_t& breite, uint32_t& hoehe) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  size_t at = 8;
  while (at + 8 <= png.size()) {
    uint32_t len = be32(png, at);
    std::string typ = png.substr(at + 4, 4);
    std::string daten = png.substr(at + 8, len);
    uint32_t crc = be32(png, at + 8 + len);
    std::string geprueft = typ + daten;
    EXPECT_EQ(crc, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(geprueft.data()), uInt(geprueft.size()))))
        << typ;
    if (typ == "IHDR") {
      breite = be32(daten, 0);
      hoehe = be32(daten, 4);
      EXPECT_EQ(daten[8], 8);  // bit depth
      EXPECT_EQ(daten[9], 0);  // grey scale
    }
    if (typ == "IDAT") idat += daten;
    at += 12 + len;
  }
  std::string roh(size_t(breite + 1) * hoehe, '\0');
  uLongf n = uLongf(roh.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(roh.data()), &n, reinterpret_cast<const Bytef*>(idat.data()),
                       uLong(idat.size())),
            Z_OK);
  EXPECT_EQ(n, roh.size());
  std::vector<std::string> zeilen;
  for (uint32_t y = 0; y < hoehe; ++y) {
    EXPECT_EQ(roh[y * (breite + 1)], 0);
    zeilen.push_back(roh.substr(y * (breite + 1) + 1, breite));
  }
  return zeilen;
}

TEST(ProfilTOTP, QRCodeAlsPNG) {
  std::string uri = totp::TOTPUri("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "anna", "KontorBuchhaus");
  uint32_t b = 0, h = 0;
  auto zeilen = pngZeilen(qrPNG(uri, 'M', 200), b, h);
  ASSERT_EQ(b, 200u);
  ASSERT_EQ(h, 200u);
  // The quiet zone is white, the finder pattern in the top left corner
  // starts right after it: a dark ring around a light ring around a dark
  // centre. Its outer ring is seven modules wide.
  size_t start = 0;
  while (start < 200 && uint8_t(zeilen[start][start]) == 0xff) ++start;
  ASSERT_GT(start, 0u);
  ASSERT_LT(start, 40u);
  size_t ende = start;
  while (ende < 200 && uint8_t(zeilen[start + 1][ende]) == 0) ++ende;
  double modul = double(ende - start) / 7.0;
  auto pixel = [&](double mx, double my) {
    return uint8_t(zeilen[size_t(start + (my + 0.5) * modul)][size_t(start + (mx + 0.5) * modul)]);
  };
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(1, 1), 0xff);
  EXPECT_EQ(pixel(3, 3), 0);
  EXPECT_EQ(pixel(5, 5), 0xff);
  EXPECT_EQ(pixel(6, 6), 0);
  EXPECT_EQ(pixel(7, 7), 0xff);  // separator
  EXPECT_EQ(uint8_t(zeilen[199][199]), 0xff);

  // Both edges of every pixel column hold only black and white.
  for (const auto& z : zeilen)
    for (char c : z) ASSERT_TRUE(uint8_t(c) == 0 || uint8_t(c) == 0xff);

  EXPECT_THROW(qrPNG(std::string(4000, 'x'), 'M', 200), Error);
  EXPECT_THROW(qrPNG(uri, 'X', 200), Error);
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
  const std::string pw = "&current_password=anna-Passwort1";
  for (const std::string& falsch : {richtig.substr(1), " " + richtig, richtig + " ", anders}) {
    auto a = b.postForm("/settings/2fa/enable",
                        "totp_secret=" + secret + "&totp_code=" + httpd::queryEscape(falsch) + pw);
    EXPECT_EQ(a.location(), "/settings/2fa");
    EXPECT_TRUE(enthaelt(b.get("/settings/2fa").body, "Ungültiger Code. Bitte erneut versuchen.")) << falsch;
  }
  // A secret of the browser's choosing (here 40 bits) is not taken, nor is
  // a code of an earlier page.
  const std::string kurz = "JBSWY3DP";
  b.postForm("/settings/2fa/enable", "totp_secret=" + kurz + "&totp_code=" + codeFuer(kurz, jetzt) + pw);
  b.postForm("/settings/2fa/enable", "totp_code=" + codeFuer(erstes, jetzt) + pw);
  EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0);

  // The right code without the current password switches nothing on.
  const std::string offen =
      u.db.queryRow("SELECT `totp_secret` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0);
  std::string code = codeFuer(totp::SecretOeffnen(testbasis::kSchluessel, anna, offen), jetzt);
  for (const std::string& ohne : {std::string(), std::string("&current_password=falsch")}) {
    auto a = b.postForm("/settings/2fa/enable", "totp_code=" + code + ohne);
    EXPECT_EQ(a.location(), "/settings/2fa");
    EXPECT_EQ(u.db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {anna}).get<int64_t>(0), 0) << ohne;
  }
  auto ohnePw = b.get("/settings/2fa");
  EXPECT_TRUE(enthaelt(ohnePw.body, "Aktuelles Passwort ist falsch – 2FA bleibt aus."));
  EXPECT_TRUE(enthaelt(ohnePw.body, "name=\"current_password\" autocomplete=\"current-password\" required"));

  // each visit of the page above made a new pending secret: the current one
  secret = totp::SecretOeffnen(testbasis::kSchluessel, anna,
                               u.db.queryRow("SELECT `totp_secret` FROM `users` WHERE `id` = ?", {anna}).get<std::string>(0));
  richtig = codeFuer(secret, jetzt - 1);
  auto a = b.postForm("/settings/2fa/enable", "totp_code=" + richtig + pw);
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
