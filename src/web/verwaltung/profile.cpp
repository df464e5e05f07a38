/*
 * Serves the signed-in user's own profile page, saves its form, ends open sessions and forwards to
 * the settings of the current business. The form handler gathers the user, passkeys and sessions
 * for the template, with the helpers above it turning stored values into readable text. Saving and
 * ending sessions check the form first, then act, write an audit entry and redirect to the profile
 * with a flash message, so reloading the page does not send the form again.
 */
#include <algorithm>
#include "web/verwaltung/profile.h"

#include <boost/json.hpp>
#include <charconv>

#include "audit/audit.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/webauthn.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "webauthnx/passkeys.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "ä" is C3 A4:
// C3 counts, A4 does not, which gives 1.
size_t zeichenZahl(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// The template sees just the keys set here, so a new field on the page needs its own line.
tmpl::Map profilDaten(const users::User& p) {
  tmpl::Map m;
  m["ID"] = p.ID;
  m["Username"] = p.Username;
  m["Email"] = p.Email;
  m["DisplayName"] = p.DisplayName;
  m["RoleID"] = p.RoleID;
  m["RoleName"] = p.RoleName;
  m["IsActive"] = p.IsActive;
  m["TOTPEnabled"] = p.TOTPEnabled;
  m["LastLogin"] = p.LastLogin ? tmpl::Value(*p.LastLogin) : tmpl::Value();
  m["PasskeyCount"] = p.PasskeyCount;
  // A delay of 0 or less counts as not set, and the form shows 300 instead.
  m["SearchDelayMs"] = p.SearchDelayMs > 0 ? p.SearchDelayMs : int64_t(300);
  return m;
}

}  // namespace

// --- device names, idle text, session list ------------------------------------------

std::string geraetBezeichnung(std::string_view ua) {
  if (trim(ua).empty()) return "unbekannt";
  auto hat = [&](std::string_view w) { return ua.find(w) != std::string_view::npos; };
  std::string browser = "Browser";
  // The order decides, because browsers also name others in their User-Agent: Edge and Opera
  // contain "Chrome/", and Chrome contains "Safari/". The more specific marks therefore come
  // first.
  if (hat("Edg/") || hat("EdgA/")) browser = "Edge";
  else if (hat("OPR/")) browser = "Opera";
  else if (hat("Firefox/")) browser = "Firefox";
  else if (hat("Chrome/") || hat("CriOS/")) browser = "Chrome";
  else if (hat("Safari/")) browser = "Safari";
  std::string system;
  // Android also names Linux, and iPhones and iPads say "like Mac OS X", so both are tested before
  // those systems.
  if (hat("Android")) system = "Android";
  else if (hat("iPhone") || hat("iPad")) system = "iOS";
  else if (hat("Windows")) system = "Windows";
  else if (hat("Mac OS X") || hat("Macintosh")) system = "macOS";
  else if (hat("Linux")) system = "Linux";
  return system.empty() ? browser : browser + " unter " + system;
}

std::string leerlaufText(int64_t sekunden) {
  if (sekunden <= 0) return "";
  // Hours are used only when they come out even and are at least two: 28800 gives "8 Stunden",
  // while 5400 falls through to "90 Minuten".
  if (sekunden % 3600 == 0 && sekunden >= 7200) return std::to_string(sekunden / 3600) + " Stunden";
  if (sekunden == 3600) return "einer Stunde";
  // Rounds up to whole minutes, so 3601 seconds give (3601 + 59) / 60 = 61.
  return std::to_string((sekunden + 59) / 60) + " Minuten";
}

std::vector<sitzungAnzeige> sitzungenFuerProfil(Server& s, const httpd::Request& r, int64_t userID) {
  std::vector<sitzungAnzeige> out;
  std::vector<auth::Sitzung> liste;
  try {
    liste = s.AuthService->Sitzungen(userID, sessionIDFromContext(r));
  } catch (const std::exception& ex) {
    // The profile can be used without the session list, so a failed read is a warning here and not
    // an error answer.
    log::line(log::kWarnung, std::string("Sitzungen von Benutzer ") + std::to_string(userID) + " laden: " + ex.what());
    return out;
  }
  for (auto& z : liste) {
    sitzungAnzeige a;
    a.ID = z.ID;
    a.SID = z.SID;
    a.UserID = z.UserID;
    a.Angelegt = z.Angelegt;
    a.LetzteAktion = z.LetzteAktion;
    a.IP = z.IP;
    a.Geraet = z.Geraet;
    a.Aktuell = z.Aktuell;
    a.Bezeichnung = geraetBezeichnung(z.Geraet);
    out.push_back(std::move(a));
  }
  return out;
}

// --- profile page -------------------------------------------------------------------

void handleProfileForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  // The user is needed for every step below, so a request without one goes to the sign-in page
  // before the pointer is used.
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  users::User p;
  try {
    p = s.Users->Get(u->ID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Profil laden");
  }
  std::vector<passkeyAnzeige> creds;
  try {
    creds = passkeysFuerAnzeige(s.WebAuthnCreds->ListByUser(u->ID));
  } catch (const std::exception&) {
    // an empty list would tell the user he has no passkeys
    return fehlerAntwort(s, w, r, "Passkeys laden");
  }
  PageData data;
  data["Profile"] = tmpl::Value(profilDaten(p));
  data["Credentials"] = tmpl::toValue(std::move(creds));
  data["SchnellleisteLagen"] = tmpl::toValue(schnellleisteLagen());
  data["SchnellleisteLage"] = schnellleisteLage(s, u->ID);
  data["Sitzungen"] = tmpl::toValue(sitzungenFuerProfil(s, r, u->ID));
  // Without a session store the limit counts as 0, for which leerlaufText returns an empty text.
  data["SitzungLeerlauf"] = leerlaufText(s.Sessions ? s.Sessions->Leerlauf() : 0);
  data["Erstpasswort"] = erstpasswortGilt(s, *u);
  render(s, w, r, "users_profile", std::move(data));
}

// All checks come before the first write, so a refused form changes nothing. The profile is stored
// first; renewing the session and storing the bar's place follow, and their failures are only
// logged because the profile is already saved by then.
void handleProfileSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  auto zurueck = [&] { httpd::redirect(w, r, "/profile", 303); };
  // Sets the message and the redirect together, so "return fehler(...)" gives the complete answer
  // and must not be followed by another one.
  auto fehler = [&](const std::string& text) {
    flash::Set(w, r, "error", text);
    zurueck();
  };

  std::string anzeige = trim(r.formValue("display_name"));
  std::string email = trim(r.formValue("email"));
  std::string aktuell = r.formValue("current_password");
  std::string neu = r.formValue("new_password");
  int64_t verzoegerung = formGanzzahl(r.formValue("search_delay_ms"));
  std::string leiste = r.formValue("schnellleiste");

  // the search delay by its column's rule and the bar's place of the list,
  // named as the page labels them, before anything is stored
  try {
    regelnPruefen(r, "users", "users_profile");
  } catch (const Invalid& e) {
    return fehler(e.what());
  }
  // An empty field skips the check. The loop that stores the place further down writes only a
  // value that equals a listed one.
  if (!leiste.empty()) {
    std::vector<std::string> lagen;
    for (const auto& l : schnellleisteLagen()) lagen.push_back(l.Wert);
    if (std::find(lagen.begin(), lagen.end(), leiste) == lagen.end()) {
      // The message uses the label the page shows for the field, with a fixed word in case the
      // page has none.
      const auto labels = seitenLabels("users_profile", r.path);
      const auto l = labels.find("schnellleiste");
      return fehler("„" + (l == labels.end() ? std::string("Schnellleiste") : l->second) + "“: «" + leiste +
                    "» ist keiner der möglichen Werte (" + join(lagen, ", ") + ").");
    }
  }
  if (anzeige.empty()) return fehler("Bitte einen Anzeigenamen angeben.");
  if (email.empty()) return fehler("Bitte eine E-Mail-Adresse angeben.");
  if (auto m = laengenFehler(r.form, "users_profile"); !m.empty()) return fehler(m);
  if (!mailAdresseGueltig(email)) return fehler("Die E-Mail-Adresse „" + email + "“ ist ungültig.");
  bool vergeben = false;
  try {
    // The user's own id goes along, since keeping one's own address must not count as a conflict
    // with another user.
    vergeben = s.Users->EmailTaken(email, u->ID);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out go on to the caller; the others are shown to the user as a
    // message on the profile page.
    if (errorIsRaw(std::current_exception())) throw;
    return fehler("Profil konnte nicht gespeichert werden: " + std::string(anzeigeText(e)));
  }
  if (vergeben) return fehler("Es existiert bereits ein anderer Benutzer mit der E-Mail-Adresse " + email + ".");

  // Stays empty when no new password was typed. The session is renewed further down only if it is
  // filled.
  std::string hash;
  if (!neu.empty()) {
    // The current password is asked for only when a new one is set, so name and address can be
    // changed without it.
    if (!s.AuthService->PasswortBestaetigen(r, *u, aktuell)) return fehler("Aktuelles Passwort ist falsch.");
    // The length is measured in characters, not bytes: with a minimum of 8, six umlauts are
    // refused although they take 12 bytes.
    if (int64_t(zeichenZahl(neu)) < s.PasswordMinLength)
      return fehler("Passwort muss mindestens " + std::to_string(s.PasswordMinLength) + " Zeichen lang sein.");
    try {
      hash = auth::HashPassword(neu);
    } catch (const std::exception&) {
      return fehler("Passwort konnte nicht verarbeitet werden.");
    }
  }

  try {
    s.Users->UpdateProfile(u->ID, anzeige, email, hash, verzoegerung);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehler("Profil konnte nicht gespeichert werden: " + std::string(anzeigeText(e)));
  }
  if (!hash.empty()) {
    try {
      // The session is renewed with the version of the new hash, which ties it to the password
      // just stored.
      s.AuthService->SitzungErneuern(w, r, u->ID, auth::PasswordVersion(hash));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Sitzung nach Passwortänderung: ") + e.what());
    }
  }
  for (const auto& l : schnellleisteLagen()) {
    if (l.Wert != leiste) continue;
    try {
      // The setting's name carries the user id, so each user has a place of his own: user 7 gets
      // "schnellleiste_7".
      settings::SetWithCategory(s.DB, "schnellleiste_" + std::to_string(u->ID), leiste, "benutzer");
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Lage der Schnellleiste speichern: ") + e.what());
    }
  }
  audit::Log(s.DB, u->ID, u->DisplayName, "update", "profile", std::to_string(u->ID), &r);
  flash::Set(w, r, "success", "Profil aktualisiert.");
  zurueck();
}

// --- sessions -----------------------------------------------------------------------

void handleSitzungenBeenden(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    // The token is a form field, so the form must be parsed before the CSRF check can read it.
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return;
  }
  const std::string ziel = "/profile#sitzungen";
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    flash::Set(w, r, "error", "Die Seite war nicht mehr aktuell – bitte erneut versuchen.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  const std::string aktuell = sessionIDFromContext(r);
  size_t anzahl = 0;
  // Shared by both ways of ending sessions: logs the error, tells the user and redirects, after
  // which the handler has to return.
  auto fehlgeschlagen = [&](const std::exception& e) {
    log::line(log::kFehler, std::string("Anmeldungen beenden: ") + e.what());
    flash::Set(w, r, "error", "Anmeldungen konnten nicht beendet werden: " + httpd::fehlerSatz(anzeigeText(e)));
    httpd::redirect(w, r, ziel, 303);
  };
  if (r.formValue("alle") == "1") {
    try {
      // The ended sessions are only counted; the number goes into the audit entry and picks the
      // message.
      anzahl = s.AuthService->SitzungenBeenden(u->ID, aktuell, "beendet").size();
    } catch (const std::exception& e) {
      return fehlgeschlagen(e);
    }
  } else {
    int64_t id = formGanzzahl(r.formValue("id"));
    // An id that is missing, no number or below 1 ends nothing. anzahl then stays 0 and the user
    // gets the neutral message.
    if (id > 0) {
      std::optional<std::string> sid;
      try {
        sid = s.AuthService->SitzungBeendenNachID(u->ID, id, "beendet");
      } catch (const std::exception& e) {
        return fehlgeschlagen(e);
      }
      // Ending the session in use amounts to signing out, so the cookie side is handled by Logout
      // and the user goes to the sign-in page. The test for an empty id keeps two empty ids from
      // counting as the same session.
      if (sid && !aktuell.empty() && *sid == aktuell) {
        s.AuthService->Logout(w, &r);
        httpd::redirect(w, r, "/login", 303);
        return;
      }
      if (sid) anzahl = 1;
    }
  }
  // The count is recorded as the new value, also when it is 0.
  boost::json::value neu = boost::json::object{{"anzahl", int64_t(anzahl)}};
  audit::LogValues(s.DB, u->ID, u->DisplayName, "sessions_revoke", "user", std::to_string(u->ID), &r, nullptr, &neu);
  if (anzahl == 0) flash::Set(w, r, "info", "Keine weitere Anmeldung offen.");
  else if (anzahl == 1) flash::Set(w, r, "success", "Eine Anmeldung wurde beendet.");
  else flash::Set(w, r, "success", std::to_string(anzahl) + " Anmeldungen wurden beendet.");
  httpd::redirect(w, r, ziel, 303);
}

// --- business settings shortcut -------------------------------------------------------

void handleBetriebSettingsRedirect(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string ziel = "/betriebe/new";
  try {
    betriebe::Betrieb b = currentBetrieb(s, r);
    // A business with the id 12 leads to "/betriebe/12/edit"; an id of 0 keeps the form for a new
    // one. Exceptions other than KeinAktuellerBetrieb are not caught here and leave the handler.
    if (b.ID > 0) ziel = "/betriebe/" + std::to_string(b.ID) + "/edit";
  } catch (const KeinAktuellerBetrieb&) {
    // without a current business the form for a new one opens
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
