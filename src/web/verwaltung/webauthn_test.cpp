// The passkey endpoints through the real router, with the software
// authenticator of the WebAuthn package in place of the browser's.
#include "web/verwaltung/webauthn.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "webauthnx/passkeys.h"
#include "webauthnx/testauth.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

namespace json = boost::json;
namespace ta = webauthnx::testauth;
using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// The test server's base URL is http://127.0.0.1.
const std::string kRP = "127.0.0.1";
// This must agree with the base URL that Umgebung gives to NewServer. Client data carrying another
// origin is refused, as DoppelteRegistrierungUndGeraetenamen checks for a registration.
const std::string kOrigin = "http://127.0.0.1";

// json::parse throws on a body that is no JSON, and as_object on JSON that is no object, so an
// answer of the wrong kind ends the test with an exception.
json::object antwortJSON(const Antwort& a) {
  auto v = json::parse(a.body);
  return v.as_object();
}

// A missing key and a value that is no string both give "", so a comparison with an expected text
// fails normally instead of throwing.
std::string text(const json::object& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : "";
}

// Browser::anfrage first sets the form content type for a POST and then applies the extra headers,
// so the JSON type replaces it. Unlike postForm, this adds no CSRF token; the browser's cookies go
// along as usual.
Antwort jsonPost(Browser& b, const std::string& ziel, const std::string& body) {
  return b.anfrage("POST", ziel, body, {{"Content-Type", "application/json"}});
}

// Options, then the authenticator's answer; returns the verify answer.
Antwort registrieren(Browser& b, ta::Authenticator& a, const std::string& query = "") {
  // The answer also leaves the challenge cookie in b, and the verify request sends it back. Both
  // requests therefore have to go through the same browser, which the callers have signed in
  // before.
  auto opt = b.post("/webauthn/register-options", "");
  EXPECT_EQ(opt.status, 200) << opt.body;
  auto o = antwortJSON(opt);
  EXPECT_TRUE(o.at("ok").as_bool());
  std::string challenge(o.at("options").at("publicKey").at("challenge").as_string());
  std::string cd = ta::clientData("webauthn.create", challenge, kOrigin);
  std::string obj = ta::attestationObject("none", ta::cMap(0), a.registrationAuthData(kRP));
  // The body is taken up by the credential's JSON, so extras such as transports and device_name
  // travel in the query string, which the caller passes with its leading "?".
  return jsonPost(b, "/webauthn/register-verify" + query, ta::registrationJSON(a.credentialID, cd, obj));
}

// Keeps both answers of one sign-in: the options, so that a test can look for allowCredentials,
// and the verify answer with its status and error text.
struct Anmeldung {
  json::object optionen;
  Antwort antwort;
};

// Sign-in options (for a user name, or discoverable), then the assertion.
Anmeldung passkeyAnmelden(Browser& b, ta::Authenticator& a, int64_t userID, const std::string& name = "",
                          bool zaehlen = true) {
  // The name goes into the form body unescaped, so callers pass it already encoded. An empty name
  // sends an empty body, which asks for a discoverable sign-in.
  auto opt = b.post("/webauthn/login-options", name.empty() ? "" : "username=" + name);
  EXPECT_EQ(opt.status, 200) << opt.body;
  auto o = antwortJSON(opt);
  std::string challenge(o.at("options").at("publicKey").at("challenge").as_string());
  // The counter has to move before assertionAuthData writes it into the signed data. With zaehlen
  // false it stays as it is, which the tests use for a counter of 0 and for one that is stuck.
  if (zaehlen) ++a.counter;
  std::string cd = ta::clientData("webauthn.get", challenge, kOrigin);
  std::string ad = a.assertionAuthData(kRP);
  // The signature covers the authenticator data followed by the SHA-256 of the client data.
  // Changing ad or cd after this step would make the assertion invalid.
  std::string sig = ta::sign(a.key.get(), ad + ta::sha256(cd));
  auto antwort = jsonPost(b, "/webauthn/login-verify",
                          ta::assertionJSON(a.credentialID, cd, ad, sig, webauthnx::userHandle(userID)));
  return {o, antwort};
}

int64_t anzahl(Umgebung& u, const std::string& sql, const db::Params& p = {}) {
  return testutil::zahl(u.db, sql, p);
}

TEST(Passkey, RegistrierenUndAnmelden) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u);
  b.anmelden("anna");
  ta::Authenticator stick;
  // "funk" is no known transport and is dropped, while the other two keep their order: usb, funk,
  // nfc is stored as "usb,nfc".
  auto a = registrieren(b, stick, "?transports=usb&transports=funk&transports=nfc");
  ASSERT_EQ(a.status, 200) << a.body;
  auto o = antwortJSON(a);
  EXPECT_TRUE(o.at("ok").as_bool());
  // No device_name was sent and the default AAGUID of the test authenticator has no name of its
  // own, so the general name is used.
  EXPECT_EQ(text(o, "device_name"), "Unbekanntes Gerät");
  auto row = u.db.queryRow(
      "SELECT `id`, `user_id`, `credential_id`, `transports`, `aaguid`, `alg`, `user_agent`, `sign_count` "
      "FROM `webauthn_credentials`");
  EXPECT_EQ(row.get<int64_t>(0), o.at("id").as_int64());
  EXPECT_EQ(row.get<int64_t>(1), anna);
  EXPECT_EQ(row.get<std::string>(2), webauthnx::EncodeB64URL(stick.credentialID));
  EXPECT_EQ(row.get<std::string>(3), "usb,nfc");
  EXPECT_EQ(row.get<std::string>(4), "01020304050607080102030405060708");
  EXPECT_EQ(row.get<int64_t>(5), -7);
  EXPECT_EQ(row.get<std::string>(6), "Testbrowser/1.0");
  // Browser drops a cookie only when an answer empties or expires it, so its absence shows that
  // the verify answer cleared the challenge.
  EXPECT_EQ(b.cookies.count(kChallengeCookie), 0u);
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'webauthn_register' AND `entity_id` = ?",
                   {std::to_string(anna)}),
            1);
  auto profil = b.get("/profile");
  EXPECT_NE(profil.body.find("Unbekanntes Gerät"), std::string::npos);
  EXPECT_NE(profil.body.find("noch nie"), std::string::npos);

  // A fresh browser signs in with it, without user name.
  Browser neu(u);
  auto an = passkeyAnmelden(neu, stick, anna);
  ASSERT_EQ(an.antwort.status, 200) << an.antwort.body;
  // Without a user name the options must not list credentials; the authenticator offers its
  // passkey by itself.
  EXPECT_FALSE(an.optionen.at("options").at("publicKey").as_object().contains("allowCredentials"));
  auto ao = antwortJSON(an.antwort);
  EXPECT_TRUE(ao.at("ok").as_bool());
  EXPECT_EQ(text(ao, "redirect"), "/dashboard");
  EXPECT_EQ(neu.get("/dashboard").status, 200);
  row = u.db.queryRow("SELECT `sign_count`, `last_used_at` FROM `webauthn_credentials`");
  // The authenticator registered with counter 0 and passkeyAnmelden raised it once before signing,
  // so the stored value follows to 1.
  EXPECT_EQ(row.get<int64_t>(0), 1);
  EXPECT_TRUE(row.opt<std::string>(1));
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `audit_log` WHERE `action` IN ('login_success', 'login_passkey') "
                      "AND `user_id` = ?",
                   {anna}),
            3);  // the password sign-in of b, then both of the passkey
}

TEST(Passkey, ZeremonieGiltNurEinmal) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u);
  b.anmelden("anna");
  ta::Authenticator stick;

  // Registration: the cookie is taken with the first verify.
  auto opt = antwortJSON(b.post("/webauthn/register-options", ""));
  // The token is copied now because the verify answer removes the cookie from the browser.
  std::string token = b.cookies.at(kChallengeCookie);
  std::string cd = ta::clientData(
      "webauthn.create", std::string(opt.at("options").at("publicKey").at("challenge").as_string()), kOrigin);
  std::string body = ta::registrationJSON(
      stick.credentialID, cd, ta::attestationObject("none", ta::cMap(0), stick.registrationAuthData(kRP)));
  ASSERT_EQ(jsonPost(b, "/webauthn/register-verify", body).status, 200);
  // With the old cookie back, the second request equals the first, so only the server's own record
  // of the used ceremony can refuse it. The 400 also shows that this is checked before the
  // credential is looked up as a duplicate, which would answer 409.
  b.cookies[kChallengeCookie] = token;
  auto a = jsonPost(b, "/webauthn/register-verify", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(text(antwortJSON(a), "error"), "Registrierung abgelaufen oder ungültig - bitte erneut versuchen.");
  b.cookies.erase(kChallengeCookie);
  EXPECT_EQ(jsonPost(b, "/webauthn/register-verify", body).status, 400);

  // Sign-in: the same.
  Browser neu(u);
  auto an = passkeyAnmelden(neu, stick, anna);
  ASSERT_EQ(an.antwort.status, 200);
  std::string assertion;
  {
    auto o2 = antwortJSON(neu.post("/webauthn/login-options", ""));
    std::string t2 = neu.cookies.at(kChallengeCookie);
    // The sign-in above stored counter 1, so this one has to carry 2; an unchanged counter would
    // be refused as a possible clone.
    ++stick.counter;
    std::string lcd = ta::clientData(
        "webauthn.get", std::string(o2.at("options").at("publicKey").at("challenge").as_string()), kOrigin);
    std::string ad = stick.assertionAuthData(kRP);
    assertion = ta::assertionJSON(stick.credentialID, lcd, ad, ta::sign(stick.key.get(), ad + ta::sha256(lcd)),
                                  webauthnx::userHandle(anna));
    EXPECT_EQ(jsonPost(neu, "/webauthn/login-verify", assertion).status, 200);
    neu.cookies[kChallengeCookie] = t2;
  }
  // The replay carries a counter that no longer grows, yet the answer is the 400 for a used
  // ceremony and not the 403 of the counter check: the challenge is tested first.
  a = jsonPost(neu, "/webauthn/login-verify", assertion);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(text(antwortJSON(a), "error"), "Anmeldung abgelaufen oder ungültig - bitte erneut versuchen.");
}

// What a browser posts to the sign-in that signs nobody in (nothing, no
// JSON, an answer of no passkey) is refused with 403 and logged as a hint,
// not as an error of the program.
TEST(Passkey, LeereAnmeldungIstKeinFehler) {
  Umgebung u;
  for (const std::string& body : {std::string(), std::string("{"), std::string(R"({"type":"public-key"})")}) {
    SCOPED_TRACE(body);
    Browser b(u);
    // A valid ceremony is opened first so that the refusal comes from the body; a used-up one
    // would answer 400 instead of 403.
    ASSERT_EQ(b.post("/webauthn/login-options", "").status, 200);
    // The capture begins after the options request, so it holds just what the verify request logs.
    testutil::LogMitschnitt log;
    const auto a = jsonPost(b, "/webauthn/login-verify", body);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(log.alles().find("[FEHLER]"), std::string::npos) << log.alles();
    EXPECT_NE(log.alles().find("[HINWEIS] Passkey-Anmeldung abgewiesen: "), std::string::npos) << log.alles();
  }
}

TEST(Passkey, DoppelteRegistrierungUndGeraetenamen) {
  Umgebung u;
  u.benutzer("anna", R"({})");
  u.benutzer("bert", R"({})");
  Browser anna(u), bert(u);
  anna.anmelden("anna");
  bert.anmelden("bert");
  ta::Authenticator stick;
  ASSERT_EQ(registrieren(anna, stick, "?device_name=Arbeits-PC").status, 200);
  EXPECT_EQ(u.db.queryRow("SELECT `device_name` FROM `webauthn_credentials`").get<std::string>(0), "Arbeits-PC");
  // A credential ID is unique across all users: the owner and a different user both get 409, and
  // the single row stays.
  for (Browser* b : {&anna, &bert}) {
    auto a = registrieren(*b, stick);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(text(antwortJSON(a), "error"), "Dieser Passkey ist bereits registriert.");
  }
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `webauthn_credentials`"), 1);

  ta::Authenticator hello;
  // The default credential ID is already registered and would end in 409, so the second
  // authenticator needs its own.
  hello.credentialID = std::string("zweiter Schluessel 123456", 24);
  hello.aaguid = std::string("\x08\x98\x70\x58\xca\xdc\x4b\x81\xb6\xe1\x30\xde\x50\xdc\xbe\x96", 16);
  auto a = registrieren(anna, hello);
  ASSERT_EQ(a.status, 200) << a.body;
  // No device_name is sent here either; this time the name is found through the AAGUID set above.
  EXPECT_EQ(text(antwortJSON(a), "device_name"), "Windows Hello");

  // A verification failure names the cause; nothing is stored.
  ta::Authenticator falsch;
  falsch.credentialID = std::string("dritter Schluessel 12345x", 24);
  auto opt = antwortJSON(anna.post("/webauthn/register-options", ""));
  // Challenge and relying party are right and only the origin is foreign, so the origin is what
  // makes the verification fail.
  std::string cd = ta::clientData(
      "webauthn.create", std::string(opt.at("options").at("publicKey").at("challenge").as_string()),
      "http://angreifer.example");
  a = jsonPost(anna, "/webauthn/register-verify",
               ta::registrationJSON(falsch.credentialID, cd,
                                    ta::attestationObject("none", ta::cMap(0), falsch.registrationAuthData(kRP))));
  EXPECT_EQ(a.status, 400);
  // rfind with position 0 tests for a prefix; the cause that follows it is left open.
  EXPECT_EQ(text(antwortJSON(a), "error").rfind("Passkey konnte nicht verifiziert werden: ", 0), 0u) << a.body;
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `webauthn_credentials`"), 2);
}

TEST(Passkey, AnmeldeoptionenNurFuerBenutzernamenMitPasskeys) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  u.benutzer("bert", R"({})");
  Browser b(u);
  b.anmelden("anna");
  ta::Authenticator stick;
  ASSERT_EQ(registrieren(b, stick).status, 200);

  // In turn: an empty name, an unknown user, a user without passkeys, and anna's e-mail address,
  // with %40 decoded to "@". The address does not count as a user name, so it brings no list
  // although anna has a passkey.
  for (const char* name : {"", "niemand", "bert", "anna%40example.test"}) {
    Browser x(u);
    auto o = antwortJSON(x.post("/webauthn/login-options", std::string("username=") + name));
    EXPECT_FALSE(o.at("options").at("publicKey").as_object().contains("allowCredentials")) << name;
  }
  Browser x(u);
  // In a form body "+" stands for a blank, so the server receives " anna " and has to trim it
  // before it finds the user.
  auto an = passkeyAnmelden(x, stick, anna, "+anna+");
  auto allow = an.optionen.at("options").at("publicKey").at("allowCredentials").as_array();
  ASSERT_EQ(allow.size(), 1u);
  EXPECT_EQ(allow[0].at("id").as_string(), webauthnx::EncodeB64URL(stick.credentialID));
  EXPECT_EQ(an.antwort.status, 200) << an.antwort.body;
}

TEST(Passkey, ZaehlerSperreUndZweiterFaktor) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({"dashboard":true})");
  Browser b(u);
  b.anmelden("anna");
  ta::Authenticator stick;
  ASSERT_EQ(registrieren(b, stick).status, 200);

  // Both counters 0: accepted.
  Browser x(u);
  EXPECT_EQ(passkeyAnmelden(x, stick, anna, "", false).antwort.status, 200);

  // A counter that did not grow looks like a clone.
  u.db.exec("UPDATE `webauthn_credentials` SET `sign_count` = 5, `last_used_at` = NULL");
  // Stored and sent counter are both 5, and equal is not enough to pass. last_used_at was emptied
  // above because the accepted sign-in had set it; so the check below can show that a refusal
  // leaves it alone.
  stick.counter = 5;
  Browser y(u);
  auto an = passkeyAnmelden(y, stick, anna, "", false);
  EXPECT_EQ(an.antwort.status, 403);
  EXPECT_EQ(text(antwortJSON(an.antwort), "error"),
            "Dieser Sicherheitsschlüssel wurde abgelehnt (Signaturzähler nicht gewachsen). Bitte wenden Sie sich an "
            "Ihren Administrator.");
  EXPECT_EQ(y.cookies.count(auth::kSessionCookie), 0u);
  auto row = u.db.queryRow("SELECT `sign_count`, `last_used_at` FROM `webauthn_credentials`");
  EXPECT_EQ(row.get<int64_t>(0), 5);
  EXPECT_FALSE(row.opt<std::string>(1));
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'webauthn_clone_warning' AND `user_id` = ?",
                   {anna}),
            1);

  // Locked and inactive accounts are refused, but the counter moves on.
  // The lock ends in an hour of the business clock, whatever zone SQLite
  // would call local.
  const std::string inEinerStunde = uhr::zeitText(uhr::jetzt() + std::chrono::hours(1), "%Y-%m-%d %H:%M:%S");
  // The order matters: the second case lifts the lock set by the first, so that its own text is
  // the one returned.
  struct Fall {
    std::string sql;
    const char* text;
  } faelle[] = {
      {"UPDATE `users` SET `locked_until` = '" + inEinerStunde + "'", "Konto ist vorübergehend gesperrt."},
      {"UPDATE `users` SET `locked_until` = NULL, `is_active` = 0", "Konto ist deaktiviert."},
  };
  for (const auto& f : faelle) {
    u.db.exec(f.sql);
    Browser z(u);
    // The counter grows from 5 to 6 and then to 7, so the clone check passes and the state of the
    // account is what refuses the sign-in.
    an = passkeyAnmelden(z, stick, anna);
    EXPECT_EQ(an.antwort.status, 403);
    EXPECT_EQ(text(antwortJSON(an.antwort), "error"), f.text);
    EXPECT_EQ(z.cookies.count(auth::kSessionCookie), 0u);
    EXPECT_EQ(u.db.queryRow("SELECT `sign_count` FROM `webauthn_credentials`").get<int64_t>(0), int64_t(stick.counter));
  }

  // A second factor is not asked after a passkey.
  u.db.exec("UPDATE `users` SET `is_active` = 1, `totp_secret` = 'JBSWY3DPEHPK3PXP', `totp_enabled` = 1");
  Browser t(u);
  an = passkeyAnmelden(t, stick, anna, "anna");
  ASSERT_EQ(an.antwort.status, 200) << an.antwort.body;
  // The dashboard opens at once, so the session is complete and does not wait for a code.
  EXPECT_EQ(t.get("/dashboard").status, 200);
}

TEST(Passkey, UmbenennenUndEntfernenNurEigene) {
  Umgebung u;
  int64_t anna = u.benutzer("anna", R"({})");
  u.benutzer("bert", R"({})");
  Browser a(u), b(u);
  a.anmelden("anna");
  b.anmelden("bert");
  ta::Authenticator stick;
  ASSERT_EQ(registrieren(a, stick).status, 200);
  int64_t id = u.db.queryRow("SELECT `id` FROM `webauthn_credentials`").get<int64_t>(0);
  std::string ids = std::to_string(id);

  std::string lang;
  // The name alternates one-byte and two-byte characters: 130 characters are 195 bytes. The
  // expected 120 characters are 180 bytes, which shows that the limit counts characters and that
  // no "ä" is cut in half.
  for (int i = 0; i < 130; ++i) lang += (i % 2 ? "ä" : "x");
  auto r = a.postForm("/webauthn/rename", "id=" + ids + "&device_name=" + httpd::queryEscape(lang));
  ASSERT_EQ(r.status, 200) << r.body;
  std::string erwartet;
  for (int i = 0; i < 120; ++i) erwartet += (i % 2 ? "ä" : "x");
  EXPECT_EQ(text(antwortJSON(r), "device_name"), erwartet);
  EXPECT_EQ(u.db.queryRow("SELECT `device_name` FROM `webauthn_credentials`").get<std::string>(0), erwartet);

  r = a.postForm("/webauthn/rename", "id=" + ids + "&device_name=");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(text(antwortJSON(r), "error"), "Bitte einen Namen angeben.");
  // Plain post is used because postForm would put the browser's valid token in front.
  r = a.post("/webauthn/rename", "csrf_token=alt&id=" + ids + "&device_name=x");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(text(antwortJSON(r), "error"), "ungültiges CSRF-Token");

  // Another user's id: answered as done, nothing changes.
  r = b.postForm("/webauthn/rename", "id=" + ids + "&device_name=fremd");
  EXPECT_EQ(r.status, 200);
  r = b.postForm("/webauthn/delete", "id=" + ids);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(antwortJSON(r).at("ok").as_bool());
  // Reading the name covers both requests of bert: the row still exists and still has anna's name
  // for it.
  EXPECT_EQ(u.db.queryRow("SELECT `device_name` FROM `webauthn_credentials`").get<std::string>(0), erwartet);

  r = a.postForm("/webauthn/delete", "id=" + ids);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `webauthn_credentials`"), 0);
  // Bert's request is logged too although it removed nothing, so the log holds two entries, one of
  // them under anna's user ID.
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'webauthn_delete'"), 2);
  EXPECT_EQ(anzahl(u, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'webauthn_delete' AND `user_id` = ?", {anna}),
            1);
}

}  // namespace
}  // namespace kh::web
