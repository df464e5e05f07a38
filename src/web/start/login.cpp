/*
 * Serves the browser side of signing in and out: the password form, the second-factor form and the
 * sign-out confirmation. Credentials, codes and session state are handled by AuthService; the
 * handlers turn its results and exceptions into a page or a 303 redirect, which makes the browser
 * fetch the target with GET. A password sign-in ends either at the user's landing page or at
 * /login/2fa, and in the second case the session cookie carries the waiting user's id from one
 * request to the next.
 */
#include "web/start/login.h"

#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/start/dashboard.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {
namespace {

// The user whose second factor the request's pending cookie waits for; 0
// when there is none. Reads the cookie only, changes nothing.
int64_t wartenderBenutzer(Server& s, const httpd::Request& r) {
  auto c = auth::requestCookie(r, auth::kSessionCookie);
  if (!c) return 0;
  auto payload = s.Sessions->verify(*c);
  if (!payload) return 0;
  auto d = auth::decodeSessionData(*payload);
  return d ? d->Pending2FAUser : 0;
}

}  // namespace

// CurrentSession reports a missing sign-in by throwing AuthError, so the catch is the normal path
// to the form. Other exception types are not caught here and leave the handler.
void handleLoginForm(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    auto [u, d] = s.AuthService->CurrentSession(w, r);
    httpd::redirect(w, r, landingPage(u), 303);
    return;
  } catch (const auth::AuthError&) {
    // not signed in (or only waiting for the second factor)
  }
  render(s, w, r, "login");
}

void handleLoginSubmit(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  std::string username = r.formValue("username");
  bool zweiterFaktor = false;
  try {
    zweiterFaktor = s.AuthService->Login(w, r, username, r.formValue("password"));
  } catch (const std::exception& e) {
    // Null for everything that is not an AuthError. The order of the checks matters: full storage
    // first, then other failures, so that from the text selection onwards ae is set.
    const auto* ae = dynamic_cast<const auth::AuthError*>(&e);
    // A full disk is said on the sign-in page itself: the general answer
    // would carry the posted password back into a form.
    if (!ae && speicherVoll(std::current_exception())) {
      log::line(log::kFehler, "Anmeldung: " + speicherVollProtokoll(std::current_exception()));
      render(s, w, r, "login", {{"Error", std::string(auth::ErrSpeicherVoll.what())}, {"HTTPStatus", int64_t(507)}});
      return;
    }
    // only a refusal of the sign-in reads as one; a failing database is a failure
    if (!ae) return fehlerAntwort(s, w, r, "Anmeldung");
    // Default for each refusal not singled out below, so the page does not tell which of the two
    // entries was wrong.
    std::string text = "Benutzername oder Passwort falsch.";
    if (ae && *ae == auth::ErrAccountLocked) text = "Konto vorübergehend gesperrt. Bitte später erneut versuchen.";
    if (ae && *ae == auth::ErrAccountDisabled) text = "Konto ist deaktiviert.";
    if (ae && *ae == auth::ErrTooManyAttempts) text = ae->what();
    if (ae && (*ae == auth::ErrSpeicherVoll || *ae == auth::ErrSpeicherVollGrenze)) {
      render(s, w, r, "login", {{"Error", std::string(ae->what())}, {"HTTPStatus", int64_t(507)}});
      return;
    }
    render(s, w, r, "login", {{"Error", text}});
    return;
  }
  // True means the password was accepted but a code is still due, so no landing page is looked up
  // yet.
  if (zweiterFaktor) {
    httpd::redirect(w, r, "/login/2fa", 303);
    return;
  }
  // Login has already succeeded here. A failed lookup is therefore only logged and the user goes
  // to /dashboard instead of seeing an error.
  std::string ziel = "/dashboard";
  try {
    ziel = landingPage(s.AuthService->FindUserByUsername(username));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Startseite nach der Anmeldung: ") + e.what());
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleLoginTwoFactorForm(Server& s, httpd::Request& r, httpd::Response& w) {
  render(s, w, r, "login_2fa");
}

void handleLoginTwoFactorSubmit(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // Taken from the cookie this request brought, because the landing page lookup after
  // CompleteTwoFactor needs the id.
  int64_t wartend = wartenderBenutzer(s, r);
  try {
    s.AuthService->CompleteTwoFactor(w, r, r.formValue("totp_code"));
  } catch (const std::exception& e) {
    // Raw errors are passed on unchanged before anything is rendered; what remains after the busy
    // check is shown on the code form.
    if (errorIsRaw(std::current_exception())) throw;
    // a code that could not be counted was not checked: a busy database
    if (datenbankBelegt(std::current_exception())) return fehlerAntwort(s, w, r, "Zweiter Faktor");
    render(s, w, r, "login_2fa", {{"Error", std::string(anzeigeText(e))}});
    return;
  }
  std::string ziel = "/dashboard";
  try {
    // With 0, no waiting user was found in the cookie and the target stays /dashboard.
    if (wartend > 0) ziel = landingPage(s.AuthService->FindUserByID(wartend));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Startseite nach dem zweiten Faktor: ") + e.what());
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleLogoutBestaetigen(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  // Falls back from display name to username, and to an empty name when the request has no user.
  std::string name = u ? (u->DisplayName.empty() ? u->Username : u->DisplayName) : "";
  render(s, w, r, "logout_bestaetigen", {{"Benutzer", name}});
}

void handleLogout(Server& s, httpd::Request& r, httpd::Response& w) {
  // A failed token check ends nothing: the session stays, no audit entry is written, and the
  // browser is sent to /logout.
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    httpd::redirect(w, r, "/logout", 303);
    return;
  }
  // The id is read and audited before Logout ends the session; without a user the entry carries 0.
  const auth::User* u = userFromContext(r);
  int64_t id = u ? u->ID : 0;
  audit::Log(s.DB, id, "", "logout", "user", std::to_string(id), &r);
  s.AuthService->Logout(w, &r);
  flash::Set(w, r, "success", "Sie wurden abgemeldet.");
  httpd::redirect(w, r, "/login", 303);
}

}  // namespace kh::web
