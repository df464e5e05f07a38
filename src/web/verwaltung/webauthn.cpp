/*
 * Serves the browser's passkey requests: registering, signing in, deleting and renaming.
 * Registration and sign-in each take two calls: the options call keeps the ceremony state on the
 * server and hands out a token for it in a short-lived cookie, and the verify call redeems that
 * token once and lets webauthnx check the browser's answer against the state. A user id kept
 * beside the state decides how a sign-in is verified: 0 means the user follows from the passkey,
 * any other value names the user in advance. Results and refusals go out as JSON with an "ok"
 * flag, which the calling script evaluates.
 */
#include "web/verwaltung/webauthn.h"

#include <boost/json.hpp>
#include <charconv>

#include "audit/audit.h"
#include "auth/errors.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/markup.h"
#include "web/start/dashboard.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "webauthnx/passkeys.h"
#include "webauthnx/webauthn.h"
#include "common/error.h"

namespace kh::web {
namespace {

namespace json = boost::json;
using webauthnx::Bytes;

// A WebAuthn answer of a browser is a few kilobytes; anything far beyond is
// refused before it is held in memory.
constexpr int64_t kMaxCeremonyBody = 1 << 20;

// Returns void, so handlers can write "return fehlerJSON(...)" to answer and leave in one
// statement.
void fehlerJSON(httpd::Response& w, int status, const std::string& text) {
  httpd::writeJSON(w, status, json::object{{"ok", false}, {"error", text}});
}

// Options as the library built them, under "options" of the answer.
json::value optionenJSON(const std::string& text) {
  try {
    // Parsed so that the options are nested in the answer as an object; inserted as text they
    // would arrive as one quoted string.
    return json::parse(text);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Passkey-Optionen lesen: ") + ex.what());
    return json::object{};
  }
}

// The cookie lives 300 seconds, which bounds the time between the options and the verify call.
// add() keeps other Set-Cookie lines of the same answer, which a replacing call would lose.
void challengeSetzen(Server& s, httpd::Response& w, const std::string& token) {
  std::string line = std::string(kChallengeCookie) + "=" + token + "; Path=/; Max-Age=300; HttpOnly; SameSite=Lax";
  // Browsers do not accept a Secure cookie over plain HTTP, so an installation without TLS would
  // never get its token back if this were unconditional.
  if (s.SecureCookie) line += "; Secure";
  w.header().add("Set-Cookie", line);
}

// The first n bytes, without cutting a UTF-8 sequence in half.
std::string ersteBytes(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[n] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut lies
  // inside a character and moves back to its lead byte. For "aä" (61 C3 A4) and n = 2, s[2] is A4,
  // so i becomes 1, where C3 stops the loop, and "a" is returned. The result may thus be shorter
  // than n, never longer.
  size_t i = n;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return s.substr(0, i);
}

std::string zeitAnzeige(std::string_view t) {
  // "2026-11-16 09:30:05" (or with "T") -> "16.11.2026 09:30"
  if (t.size() < 16 || t[4] != '-' || t[7] != '-') return std::string(t);
  // The 16 characters checked above cover each of these pieces. Seconds are dropped, and the
  // character at position 10 is not looked at, which is why both a blank and "T" work.
  return std::string(t.substr(8, 2)) + "." + std::string(t.substr(5, 2)) + "." + std::string(t.substr(0, 4)) + " " +
         std::string(t.substr(11, 5));
}

// Treats a stored empty text like a missing value, so callers have one case to test.
std::optional<std::string> nichtLeer(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

webauthnx::WebAuthnUser webauthnBenutzer(const auth::User& u, std::vector<webauthnx::Credential> creds) {
  return webauthnx::NewUserAdapter(u.ID, u.Username, u.DisplayName, std::move(creds)).toUser();
}

// Both verify handlers call this inside the try block of their finish step, so a failed read is
// answered the same way as a failed check.
std::string koerperLesen(httpd::Request& r) { return r.readAll(kMaxCeremonyBody); }

}  // namespace

std::vector<passkeyAnzeige> passkeysFuerAnzeige(const std::vector<webauthnx::Credential>& creds) {
  std::vector<passkeyAnzeige> out;
  for (const auto& c : creds) {
    passkeyAnzeige a;
    a.ID = c.ID;
    a.DeviceName = c.DeviceName.value_or("");
    a.AAGUID = c.AAGUID.value_or("");
    a.Transports = c.Transports.value_or("");
    a.UserAgent = c.UserAgent.value_or("");
    a.CreatedAt = zeitAnzeige(c.CreatedAt);
    // A passkey without a time of last use gets an empty text here. The check has to come first,
    // because dereferencing an empty optional is undefined.
    a.LastUsedAt = nichtLeer(c.LastUsedAt) ? zeitAnzeige(*c.LastUsedAt) : "";
    out.push_back(std::move(a));
  }
  return out;
}

// The ceremony state named by the challenge cookie, taken once: the cookie
// is deleted and the state leaves the store whatever happens next.
std::optional<webauthnx::CeremonyStore::Taken> waTakeChallengeCookie(httpd::Request& r, httpd::Response& w) {
  auto token = auth::requestCookie(r, kChallengeCookie);
  if (!token || token->empty()) return std::nullopt;
  // Name and path must match those used when the cookie was set, otherwise the browser would keep
  // the old one. Since the token is redeemed before anything is verified, a failed attempt cannot
  // be repeated with it; the browser has to ask for new options.
  w.header().add("Set-Cookie", std::string(kChallengeCookie) + "=; Path=/; Max-Age=0");
  return webauthnx::TakeSession(*token);
}

// --- registration ---------------------------------------------------------------------

void handleWebAuthnRegisterOptions(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) return fehlerJSON(w, 401, "Bitte zuerst anmelden.");
  std::vector<webauthnx::Credential> creds;
  try {
    creds = s.WebAuthnCreds->ListByUser(u->ID);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Passkeys von Benutzer ") + std::to_string(u->ID) + " laden: " + ex.what());
    return fehlerJSON(w, 500, "interner Fehler");
  }
  webauthnx::RelyingParty rp;
  try {
    rp = webauthnx::New(s.BaseURL);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw marks as raw leave the handler instead of having their text shown to
    // the user. The bare throw passes on the original exception with its type, which "throw e"
    // would reduce to std::exception. The same pattern recurs in the handlers below.
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 500, anzeigeText(e));
  }
  webauthnx::Begun begun;
  try {
    begun = webauthnx::BeginRegistration(rp, webauthnBenutzer(*u, std::move(creds)));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 400, anzeigeText(e));
  }
  // Only the token goes to the browser; the state stays in the store until the verify call takes
  // it.
  challengeSetzen(s, w, webauthnx::StoreSessionForUser(std::move(begun.Session), 0));
  httpd::writeJSON(w, 200, json::object{{"ok", true}, {"options", optionenJSON(begun.OptionsJSON)}});
}

void handleWebAuthnRegisterVerify(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) return fehlerJSON(w, 401, "Bitte zuerst anmelden.");
  // Taken before the remaining steps, so the state is used up even if loading the passkeys or
  // reading the body fails afterwards.
  auto taken = waTakeChallengeCookie(r, w);
  if (!taken) return fehlerJSON(w, 400, "Registrierung abgelaufen oder ungültig - bitte erneut versuchen.");
  std::vector<webauthnx::Credential> creds;
  try {
    creds = s.WebAuthnCreds->ListByUser(u->ID);
  } catch (const std::exception& e) {
    // Without the list the new passkey could duplicate one of the user's.
    log::line(log::kFehler, std::string("Passkeys laden: ") + e.what());
    return fehlerJSON(w, 500, "Passkeys konnten nicht geladen werden.");
  }
  webauthnx::RelyingParty rp;
  try {
    rp = webauthnx::New(s.BaseURL);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 500, anzeigeText(e));
  }
  webauthnx::NewCredential neu;
  try {
    std::string body = koerperLesen(r);
    neu = webauthnx::FinishRegistration(rp, webauthnBenutzer(*u, std::move(creds)), taken->State, body);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 400, std::string("Passkey konnte nicht verifiziert werden: ") + anzeigeText(e));
  }
  // The encoded form is the key under which the passkey is stored. Sign-in encodes the id the same
  // way before looking it up, so the two places must stay in step.
  const std::string credID = webauthnx::EncodeB64URL(neu.ID);
  bool vorhanden = false;
  try {
    // Here the exception is the good case: NotFound means the passkey is new. The lookup takes no
    // user id, so a passkey stored for another account ends in 409 as well. Any other exception
    // leaves the handler.
    s.WebAuthnCreds->GetByCredentialID(credID);
    vorhanden = true;
  } catch (const NotFound&) {
    // not stored yet (the unique index still guards the insert)
  }
  if (vorhanden) return fehlerJSON(w, 409, "Dieser Passkey ist bereits registriert.");

  const std::string ua = ersteBytes(r.header.get("User-Agent"), 255);
  std::string aaguid;
  // Only an identifier of 16 bytes that are not all zero is kept, as 32 hex digits; in any other
  // case the text stays empty.
  if (neu.AAGUID.size() == 16 && neu.AAGUID != std::string(16, '\0')) aaguid = hexLower(neu.AAGUID);
  // Name and transports travel in the query string because the body is the browser's WebAuthn
  // answer and is handed on whole.
  const auto& q = r.query();
  std::string name;
  if (auto it = q.find("device_name"); it != q.end() && !it->second.empty()) name = it->second.front();
  // The guess works from the identifier and the browser name, so both must be set before this
  // point.
  if (name.empty()) name = webauthnx::GuessDeviceName(aaguid, ua);
  std::vector<std::string> gesendet;
  if (auto it = q.find("transports"); it != q.end()) gesendet = it->second;
  const std::string transports = ersteBytes(join(webauthnx::FilterTransports(gesendet), ","), 120);

  int64_t id = 0;
  try {
    // Two parallel requests with the same passkey can both pass the check above. The unique index
    // then rejects the second insert, which is answered with 500 rather than 409.
    id = s.WebAuthnCreds->Create(u->ID, credID, neu.PublicKey, neu.Alg, neu.SignCount, aaguid, transports, name, ua);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Passkey speichern: ") + e.what());
    return fehlerJSON(w, 500, "Passkey konnte nicht gespeichert werden.");
  }
  audit::Log(s.DB, u->ID, u->DisplayName, "webauthn_register", "user", std::to_string(u->ID), &r);
  httpd::writeJSON(w, 200, json::object{{"ok", true}, {"device_name", name}, {"id", id}});
}

// --- sign-in --------------------------------------------------------------------------

void handleWebAuthnLoginOptions(Server& s, httpd::Request& r, httpd::Response& w) {
  // With a user name that has passkeys, the options are made for that user; in all other cases the
  // sign-in starts without a known user.
  webauthnx::RelyingParty rp;
  try {
    rp = webauthnx::New(s.BaseURL);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 500, anzeigeText(e));
  }
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 400, std::string("Anfrage nicht lesbar: ") + anzeigeText(e));
  }
  const std::string name = trim(r.formValue("username"));
  if (!name.empty()) {
    // Stays empty for an unknown name, which leads past both following blocks to the sign-in
    // without a known user.
    std::optional<auth::User> u;
    try {
      u = s.AuthService->FindUserByUsername(name);
    } catch (const NotFound&) {
      // an unknown name gets the same answer as a known one without passkeys
    }
    std::vector<webauthnx::Credential> creds;
    if (u) {
      try {
        creds = s.WebAuthnCreds->ListByUser(u->ID);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Passkeys laden: ") + e.what());
        return fehlerJSON(w, 500, "Passkeys konnten nicht geladen werden.");
      }
    }
    if (u && !creds.empty()) {
      try {
        auto begun = webauthnx::BeginLogin(rp, webauthnBenutzer(*u, std::move(creds)));
        // Storing the user id binds the ceremony: the verify call will check the answer against
        // this user's passkeys only.
        challengeSetzen(s, w, webauthnx::StoreSessionForUser(std::move(begun.Session), u->ID));
        httpd::writeJSON(w, 200, json::object{{"ok", true}, {"options", optionenJSON(begun.OptionsJSON)}});
        return;
      } catch (const std::exception& e) {
        // Logged but not answered, so control falls through and the user can still sign in by the
        // general way below.
        log::line(log::kFehler, "Passkey-Anmeldung für " + quote(name) + " konnte nicht begonnen werden: " + e.what());
      }
    }
  }
  webauthnx::Begun begun;
  try {
    begun = webauthnx::BeginDiscoverableLogin(rp);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 400, anzeigeText(e));
  }
  // 0 marks the user as not yet known and makes the verify call take its discoverable branch, so 0
  // must not be the id of a real user.
  challengeSetzen(s, w, webauthnx::StoreSessionForUser(std::move(begun.Session), 0));
  httpd::writeJSON(w, 200, json::object{{"ok", true}, {"options", optionenJSON(begun.OptionsJSON)}});
}

void handleWebAuthnLoginVerify(Server& s, httpd::Request& r, httpd::Response& w) {
  auto taken = waTakeChallengeCookie(r, w);
  if (!taken) return fehlerJSON(w, 400, "Anmeldung abgelaufen oder ungültig - bitte erneut versuchen.");
  webauthnx::RelyingParty rp;
  try {
    rp = webauthnx::New(s.BaseURL);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerJSON(w, 500, anzeigeText(e));
  }
  webauthnx::LoginResult ergebnis;
  try {
    std::string body = koerperLesen(r);
    // The value set by the options call selects the branch; nothing in the browser's answer can
    // change it.
    if (taken->UserID == 0) {
      ergebnis = webauthnx::FinishDiscoverableLogin(
          rp, taken->State, body, [&s](const Bytes& credentialID, const Bytes&) {
            // Runs while the library checks the answer: from the passkey to its owner, then to all
            // passkeys of that owner. An unknown passkey throws NotFound, which ends in the outer
            // catch as a 403.
            auto cred = s.WebAuthnCreds->GetByCredentialID(webauthnx::EncodeB64URL(credentialID));
            auth::User owner = s.AuthService->FindUserByID(cred.UserID);
            return webauthnBenutzer(owner, s.WebAuthnCreds->ListByUser(owner.ID));
          });
    } else {
      auth::User u;
      try {
        u = s.AuthService->FindUserByID(taken->UserID);
      } catch (const std::exception& ex) {
        // An account deleted between the two calls is an ordinary case and is not logged; other
        // failures are. The browser gets the same answer either way.
        if (errorKind(ex) != ErrorKind::NotFound)
          log::line(log::kWarnung, std::string("Passkey-Anmeldung: Benutzer ") + std::to_string(taken->UserID) +
                                       " laden: " + ex.what());
        return fehlerJSON(w, 403, "Die Anmeldung ist fehlgeschlagen.");
      }
      ergebnis = webauthnx::FinishLogin(rp, webauthnBenutzer(u, s.WebAuthnCreds->ListByUser(u.ID)), taken->State, body);
    }
  } catch (const std::exception& e) {
    // What the browser sent does not sign in (an empty or broken answer, a
    // passkey this installation does not know): a refusal, not a fault of
    // the program; only a failure of the program itself is an error.
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, std::string("Passkey-Anmeldung fehlgeschlagen: ") + e.what());
    else
      log::line(log::kHinweis, std::string("Passkey-Anmeldung abgewiesen: ") + e.what());
    return fehlerJSON(w, 403, "Dieser Passkey ist hier nicht registriert oder die Anmeldung ist fehlgeschlagen.");
  }

  webauthnx::Credential cred;
  try {
    // The finish step returns the passkey's own id, not the stored row, which is needed for the
    // owner, the row id and the last counter. The row may have been deleted in the meantime, hence
    // the 404.
    cred = s.WebAuthnCreds->GetByCredentialID(webauthnx::EncodeB64URL(ergebnis.CredentialID));
  } catch (const NotFound&) {
    return fehlerJSON(w, 404, "Dieser Passkey ist hier nicht registriert.");
  }
  // Must stay ahead of UpdateSignCount and LoginWithPasskey: on this path no session is started
  // and the stored counter keeps its old value.
  if (ergebnis.CloneWarning) {
    log::line(log::kFehler, "Passkey " + std::to_string(cred.ID) + " von Benutzer " + std::to_string(cred.UserID) +
              ": Signaturzähler nicht gewachsen (gespeichert " + std::to_string(cred.SignCount) +
              ") - möglicher Klon");
    audit::Log(s.DB, cred.UserID, "", "webauthn_clone_warning", "user", std::to_string(cred.UserID), &r);
    return fehlerJSON(w, 403,
                      "Dieser Sicherheitsschlüssel wurde abgelehnt (Signaturzähler nicht gewachsen). Bitte wenden "
                      "Sie sich an Ihren Administrator.");
  }
  try {
    // A failure here is only logged and the sign-in goes on; the next sign-in then compares
    // against the older counter.
    s.WebAuthnCreds->UpdateSignCount(cred.ID, ergebnis.SignCount);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Passkey-Zähler aktualisieren: ") + e.what());
  }
  try {
    // The passkey is proven at this point, but the account may still be locked or disabled, and
    // that is reported from here as an AuthError.
    s.AuthService->LoginWithPasskey(w, r, cred.UserID);
  } catch (const auth::AuthError& e) {
    std::string text = "Anmeldung fehlgeschlagen.";
    if (e == auth::ErrAccountLocked) text = "Konto ist vorübergehend gesperrt.";
    else if (e == auth::ErrAccountDisabled) text = "Konto ist deaktiviert.";
    return fehlerJSON(w, 403, text);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung,
              std::string("Passkey-Anmeldung von Benutzer ") + std::to_string(cred.UserID) + ": " + ex.what());
    return fehlerJSON(w, 403, "Anmeldung fehlgeschlagen.");
  }
  audit::Log(s.DB, cred.UserID, "", "login_passkey", "user", std::to_string(cred.UserID), &r);
  // The same landing page as after a password sign-in, so that a user
  // without the dashboard permission is not sent to a refused page.
  std::string ziel = "/dashboard";
  // The user is already signed in, so a failure to find the landing page must not turn into a
  // refusal; "/dashboard" remains as the target.
  try {
    ziel = landingPage(s.AuthService->FindUserByID(cred.UserID));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Startseite nach Passkey-Anmeldung: ") + e.what());
  }
  // The target is sent as data because a script made the request and has to change the page
  // itself.
  httpd::writeJSON(w, 200, json::object{{"ok", true}, {"redirect", ziel}});
}

// --- managing the own passkeys ------------------------------------------------------------

namespace {

// Form and token of delete and rename; false when answered.
bool verwaltungPruefen(httpd::Request& r, httpd::Response& w) {
  // The form has to be parsed before the token can be read from it. On false the answer has
  // already been written, so the caller must return without writing another.
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    fehlerJSON(w, 400, "ungültige Anfrage");
    return false;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    fehlerJSON(w, 403, "ungültiges CSRF-Token");
    return false;
  }
  return true;
}

}  // namespace

void handleWebAuthnDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) return fehlerJSON(w, 401, "Bitte zuerst anmelden.");
  if (!verwaltungPruefen(r, w)) return;
  int64_t id = formGanzzahl(r.formValue("id"));
  try {
    // The passkey id comes from the form, the user id from the session. Passing both lets the
    // store confine the deletion to the caller's own passkeys.
    s.WebAuthnCreds->Delete(id, u->ID);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Passkey ") + std::to_string(id) + " löschen: " + ex.what());
    return fehlerJSON(w, 500, "interner Fehler");
  }
  audit::Log(s.DB, u->ID, u->DisplayName, "webauthn_delete", "user", std::to_string(u->ID), &r);
  httpd::writeJSON(w, 200, json::object{{"ok", true}});
}

void handleWebAuthnRename(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) return fehlerJSON(w, 401, "Bitte zuerst anmelden.");
  if (!verwaltungPruefen(r, w)) return;
  int64_t id = formGanzzahl(r.formValue("id"));
  std::string name = r.formValue("device_name");
  if (name.empty()) return fehlerJSON(w, 400, "Bitte einen Namen angeben.");
  // The shortened name is both stored and sent back, so the page can show what was really saved.
  name = ersteZeichen(name, 120);
  try {
    s.WebAuthnCreds->Rename(id, u->ID, name);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Passkey ") + std::to_string(id) + " umbenennen: " + ex.what());
    return fehlerJSON(w, 500, "interner Fehler");
  }
  httpd::writeJSON(w, 200, json::object{{"ok", true}, {"device_name", name}});
}

void handleProfilePasskeys(Server&, httpd::Request& r, httpd::Response& w) {
  // Status 303 makes the browser fetch the profile page with GET, and the fragment takes it to the
  // passkey part of that page.
  httpd::redirect(w, r, "/profile#passkey-card", 303);
}

}  // namespace kh::web
