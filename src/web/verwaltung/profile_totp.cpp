// The second factor of the own account: set-up with a new secret and a QR
// code, confirmation by a code, and switching it off with the password.
#include "audit/audit.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/base64.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "qrbild/qrbild.h"
#include "tmpl/describe.h"
#include "totp/totp.h"
#include "web/anfrage.h"
#include "web/verwaltung/profile.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {
constexpr const char* kIssuer = "KontorBuchhaus";
}

void handleTotpSetupForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  PageData data;
  data["TOTPEnabled"] = u->TOTPEnabled;
  if (!u->TOTPEnabled) {
    // A new secret made here on every visit and stored nowhere: the form
    // carries it sealed for this user, and only a code confirms it. The
    // page writes nothing (a link of another site opens it too).
    totp::Einrichtung e;
    try {
      e = totp::EinrichtungAnbieten(s.EncryptionKey, u->ID);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "2FA-Einrichtung");
    }
    const std::string& secret = e.Geheimnis;
    std::string uri = totp::TOTPUri(secret, u->Username, kIssuer);
    data["NewSecret"] = secret;
    data["Einrichtung"] = e.Siegel;
    data["TOTPUri"] = uri;
    try {
      std::string png = qrbild::qrPNG(uri, 'M', 200);
      data["QRDataUri"] = tmpl::Value::content(tmpl::Content::URL, "data:image/png;base64," + base64Encode(png));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("QR-Code für die 2FA-Einrichtung konnte nicht erzeugt werden: ") + e.what());
      data["QRHint"] = "Der QR-Code konnte nicht erzeugt werden.";
    }
  }
  render(s, w, r, "totp_setup", std::move(data));
}

void handleTotpEnable(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  // Switching the factor on changes how the account signs in: like
  // switching it off, only with the current password (a session left open
  // must not bind the account to someone else's app).
  if (!s.AuthService->PasswortBestaetigen(r, *u, r.formValue("current_password"))) {
    flash::Set(w, r, "error", "Aktuelles Passwort ist falsch – 2FA bleibt aus.");
    httpd::redirect(w, r, "/settings/2fa", 303);
    return;
  }
  std::string code = r.formValue("totp_code");
  bool an = false;
  // Checks the code against the secret the set-up page sealed for this
  // user and records its time step, so that it cannot be used again for a
  // sign-in.
  try {
    an = totp::EinrichtungBestaetigen(s.DB, s.EncryptionKey, u->ID, r.formValue("totp_einrichtung"), code);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "2FA aktivieren");
  }
  if (an) {
    audit::Log(s.DB, u->ID, u->DisplayName, "totp_enable", "user", "", &r);
    flash::Set(w, r, "success", "2FA erfolgreich aktiviert.");
  } else {
    flash::Set(w, r, "error", "Ungültiger Code. Bitte erneut versuchen.");
  }
  httpd::redirect(w, r, "/settings/2fa", 303);
}

void handleTotpDisable(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  bool passt = s.AuthService->PasswortBestaetigen(r, *u, r.formValue("current_password"));
  if (!passt) {
    flash::Set(w, r, "error", "Aktuelles Passwort ist falsch – 2FA bleibt aktiv.");
  } else {
    try {
      totp::Ausschalten(s.DB, u->ID);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "2FA deaktivieren");    }
    audit::Log(s.DB, u->ID, u->DisplayName, "totp_disable", "user", "", &r);
    flash::Set(w, r, "success", "2FA deaktiviert.");
  }
  httpd::redirect(w, r, "/settings/2fa", 303);
}

}  // namespace kh::web
