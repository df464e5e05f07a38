#include "web/verwaltung/users.h"

#include <algorithm>
#include <optional>

#include "audit/audit.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "perm/perm.h"
#include "tmpl/describe.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/users_intern.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace benutzer_intern {

void auditEintrag(Server& s, httpd::Request& r, const std::string& action, const std::string& art, int64_t id) {
  const auth::User* u = userFromContext(r);
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", action, art, std::to_string(id), &r);
}

std::string rechteUeberschritten(const httpd::Request& r, const std::map<std::string, bool>& neu,
                                 const std::map<std::string, bool>& bisher) {
  const auth::User* ich = userFromContext(r);
  for (const auto& [key, an] : neu) {
    if (!an) continue;
    if (auto it = bisher.find(key); it != bisher.end() && it->second) continue;
    if (!ich || !ich->Can(key))
      return "Sie können nur Berechtigungen vergeben, die Sie selbst haben; „" + key + "“ gehört nicht dazu.";
  }
  return "";
}

namespace {

bool recht(const std::map<std::string, bool>& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->second;
}

bool gibtSicherung(const std::map<std::string, bool>& rechte) { return recht(rechte, "*") || recht(rechte, "backup"); }

// A role without the whole business module reaches only the businesses
// granted one by one: its users are restricted.
bool rolleBeschraenkt(const std::map<std::string, bool>& rechte) {
  return !recht(rechte, "*") && !recht(rechte, "betriebe");
}

}  // namespace

std::string sicherungHinweisRolle(Server& s, int64_t rolleID, const std::map<std::string, bool>& rechte) {
  if (!gibtSicherung(rechte)) return "";
  if (rolleBeschraenkt(rechte))
    return "Diese Rolle gibt nicht den Zugriff auf alle Betriebe frei. Datensicherung und Einstellungsübertragung "
           "umfassen alle Betriebe; Benutzer dieser Rolle können das Recht „Backup“ daher nicht nutzen, solange die "
           "Rolle nicht „Betriebe (gesamtes Modul …)“ erhält.";
  const auto mitAuswahl = betriebe::BenutzerMitBetriebsauswahl(s.DB);
  std::vector<std::string> namen;
  for (const auto& u : s.Users->List())
    if (u.RoleID == rolleID && mitAuswahl.count(u.ID)) namen.push_back(u.DisplayName.empty() ? u.Username : u.DisplayName);
  if (namen.empty()) return "";
  return "Datensicherung und Einstellungsübertragung umfassen alle Betriebe. Auf einzelne Betriebe beschränkt und "
         "daher ohne Zugriff darauf: " +
         join(namen, ", ") + ".";
}

std::string sicherungHinweisBenutzer(const std::map<std::string, bool>& rollenRechte, bool eigeneAuswahl) {
  if (!gibtSicherung(rollenRechte) || (!eigeneAuswahl && !rolleBeschraenkt(rollenRechte))) return "";
  return "Datensicherung und Einstellungsübertragung umfassen alle Betriebe. Dieser Benutzer ist auf einzelne "
         "Betriebe beschränkt und kann das Recht „Backup“ seiner Rolle daher nicht nutzen.";
}

}  // namespace benutzer_intern

using namespace benutzer_intern;

namespace {

// Column widths of `users`; longer values are refused before anything is
// stored (MariaDB would refuse them, SQLite would keep them whole).
constexpr size_t kUsernameMax = 100;
constexpr size_t kDisplayNameMax = 200;
constexpr size_t kEmailMax = 255;

std::string laengenMeldung(int64_t min) {
  return "Passwort muss mindestens " + std::to_string(min) + " Zeichen lang sein.";
}

// The business data of the form as it was first shown: every business, and
// on edit the stored restriction.
struct Betriebsdaten {
  std::vector<betriebe::Betrieb> alle;
  std::vector<int64_t> ids;
  bool konfiguriert = false;
};

Betriebsdaten betriebsdaten(Server& s, int64_t userID) {
  // Read or fail: a form without the businesses would save the user's
  // access away.
  Betriebsdaten d;
  d.alle = s.Betriebe->List(false);
  if (userID > 0) {
    auto f = betriebe::UserBetriebIDs(s.DB, userID);
    d.ids = f.IDs;
    d.konfiguriert = f.Restricted;
  }
  return d;
}

// Read or fail, for the same reason: a form without roles saves none.
std::vector<users::Role> rollen(Server& s) { return s.Users->Roles(); }

// The business restriction a posted user form asks for.
struct Betriebsauswahl {
  bool alle = false;  // no restriction
  std::vector<int64_t> ids;
};

Betriebsauswahl betriebsauswahlAusFormular(httpd::Request& r) {
  Betriebsauswahl a;
  if (!r.formValue("betrieb_access_all").empty()) {
    a.alle = true;
    return a;
  }
  auto uebernehmen = [&](const char* feld) {
    auto it = r.form.find(feld);
    if (it == r.form.end()) return;
    for (const auto& v : it->second) {
      int64_t id = httpd::atoiOder(trim(v), 0);
      // a business sent under both field names counts once
      if (id > 0 && std::find(a.ids.begin(), a.ids.end(), id) == a.ids.end()) a.ids.push_back(id);
    }
  };
  uebernehmen("betrieb_ids[]");
  uebernehmen("betrieb_ids");
  // A form without the business card (no business exists yet) restricts
  // nothing.
  if (a.ids.empty() && r.formValue("betrieb_auswahl").empty()) a.alle = true;
  return a;
}

bool gleicheAuswahl(const Betriebsauswahl& a, const betriebe::BetriebFreigabe& f) {
  if (a.alle || !f.Restricted) return a.alle == !f.Restricted;
  auto x = a.ids, y = f.IDs;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// The refusal of a selection naming a business that does not exist: stored,
// it would take the place of the real ones and leave the user none.
std::string unbekannteBetriebe(Server& s, const Betriebsauswahl& a) {
  if (a.alle || a.ids.empty()) return "";
  const auto alle = betriebe::AlleBetriebIDs(s.DB);
  for (int64_t id : a.ids)
    if (std::find(alle.begin(), alle.end(), id) == alle.end())
      return "„Sichtbare Betriebe“: «" + std::to_string(id) + "» gibt es nicht.";
  return "";
}

// The refusal when the selection opens businesses to the user that the
// signed-in user may not see himself; `bisher` is what the user may see
// now (nothing for a new user). Empty when allowed.
std::string betriebeUeberschritten(Server& s, const httpd::Request& r, const Betriebsauswahl& a,
                                   const betriebe::BetriebFreigabe& bisher) {
  betriebe::BetriebFreigabe meine = allowedBetriebIDsForRequest(s, r);
  if (a.alle) {
    if (meine.Restricted && bisher.Restricted)
      return "„Zugriff auf alle Betriebe“ kann nur vergeben, wer selbst alle Betriebe sieht.";
    return "";
  }
  for (int64_t id : a.ids)
    if (!meine.erlaubt(id) && !bisher.erlaubt(id))
      return "Sie können nur Betriebe freigeben, die Sie selbst sehen.";
  return "";
}

// The permissions of a stored role; none for an unknown one. A role that
// cannot be read is an error: read as "no rights" it would pass the check
// that nobody hands out more than they hold.
std::map<std::string, bool> rollenRechte(Server& s, int64_t rolleID) {
  try {
    return permMap(s.Users->GetRole(rolleID).Permissions);
  } catch (const std::exception& ex) {
    if (errorKind(ex) == ErrorKind::NotFound) return {};
    throw Error(std::string("Rechte der Rolle ") + std::to_string(rolleID) + " laden: " + ex.what(),
                std::current_exception());
  }
}

// A user restricted to some businesses administers only users who see no
// business beyond his: another business's people stay out of his reach,
// and so does everyone who sees every business.
bool reichtNichtWeiter(const betriebe::BetriebFreigabe& ich, const betriebe::BetriebFreigabe& seine) {
  if (!ich.Restricted) return true;
  if (!seine.Restricted) return false;
  return std::all_of(seine.IDs.begin(), seine.IDs.end(), [&](int64_t b) { return ich.erlaubt(b); });
}

bool benutzerErreichbar(Server& s, const httpd::Request& r, const users::User& ziel) {
  const auto ich = allowedBetriebIDsForRequest(s, r);
  if (!ich.Restricted) return true;
  const auto rechte = rollenRechte(s, ziel.RoleID);
  const perm::Permissions seineRechte(perm::Permissions::Map(rechte.begin(), rechte.end()));
  return reichtNichtWeiter(
      ich, betriebe::AllowedBetriebIDs(s.DB, ziel.ID, [&](const std::string& k) { return seineRechte.Can(k); }));
}

// The same for every user of a list, from the roles, the users' own
// selections and the businesses read once each.
void nurErreichbare(Server& s, const httpd::Request& r, std::vector<users::User>& liste) {
  const auto ich = allowedBetriebIDsForRequest(s, r);
  if (!ich.Restricted) return;
  std::map<int64_t, perm::Permissions> rechte;
  for (const auto& rolle : rollen(s)) rechte.emplace(rolle.ID, perm::Parse(rolle.Permissions));
  const auto auswahl = betriebe::AlleUserBetriebIDs(s.DB);
  const auto alle = betriebe::AlleBetriebIDs(s.DB);
  const perm::Permissions keine;
  std::erase_if(liste, [&](const users::User& u) {
    const auto rolle = rechte.find(u.RoleID);
    const perm::Permissions& seine = rolle == rechte.end() ? keine : rolle->second;
    const auto eigene = auswahl.find(u.ID);
    return !reichtNichtWeiter(ich, betriebe::FreigabeAus(eigene == auswahl.end() ? betriebe::BetriebFreigabe::Alle()
                                                                                 : eigene->second,
                                                         alle, [&](const std::string& k) { return seine.Can(k); }));
  });
}

// The form from the posted fields (never the password).
users::CreateInput werteAusFormular(httpd::Request& r) {
  users::CreateInput v;
  v.Username = trim(r.formValue("username"));
  v.DisplayName = r.formValue("display_name");
  v.Email = trim(r.formValue("email"));
  v.RoleID = httpd::atoiOder(r.formValue("role_id"), 0);
  v.IsActive = !r.formValue("is_active").empty();
  v.SearchDelayMs = searchDelayMsForm(r);
  return v;
}

void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, const std::optional<users::User>& edit,
                    const users::CreateInput& werte, const std::string& fehler) {
  const auth::User* u = userFromContext(r);
  PageData data;
  if (edit) data["EditUser"] = tmpl::toValue(*edit);
  data["Roles"] = tmpl::toValue(rollen(s));
  data["Values"] = tmpl::toValue(werte);
  Betriebsdaten b = betriebsdaten(s, edit ? edit->ID : 0);
  // The form as posted, or as stored: whether the user's own selection
  // restricts him.
  const bool auswahl = r.method == "POST" ? !betriebsauswahlAusFormular(r).alle : b.konfiguriert;
  if (auto h = sicherungHinweisBenutzer(rollenRechte(s, werte.RoleID), auswahl); !h.empty())
    data["SicherungHinweis"] = h;
  // The layout's own "AllBetriebe" (the business switcher) stays as it is;
  // the form lists every business, active or not, under its own key.
  // A user restricted to single businesses manages users within them: he
  // is offered his businesses only and no access to all, which saving
  // would refuse; a new user starts with the businesses he may give.
  if (const auto f = allowedBetriebIDsForRequest(s, r); f.Restricted) {
    std::erase_if(b.alle, [&](const betriebe::Betrieb& x) { return !f.erlaubt(x.ID); });
    if (!b.konfiguriert && r.method != "POST")
      for (const auto& x : b.alle) b.ids.push_back(x.ID);
    b.konfiguriert = true;
    data["NurEigeneBetriebe"] = true;
  }
  data["Betriebe"] = tmpl::toValue(std::move(b.alle));
  data["UserBetriebIDs"] = tmpl::toValue(std::move(b.ids));
  data["BetriebAccessConfigured"] = b.konfiguriert;
  if (!fehler.empty()) data["Error"] = fehler;
  render(s, w, r, "users_form", std::move(data));
}

// The flash after a stored user: success, or the failed restriction; and
// the warning when the stored user cannot use the backup right of his role.
void gespeichertMelden(Server& s, httpd::Response& w, httpd::Request& r, const std::string& erfolg,
                       const std::string& betriebsFehler, int64_t rolleID) {
  if (betriebsFehler.empty()) {
    flash::Set(w, r, "success", erfolg);
    if (auto h = sicherungHinweisBenutzer(rollenRechte(s, rolleID), !betriebsauswahlAusFormular(r).alle); !h.empty())
      flash::Set(w, r, "warning", h);
  } else {
    flash::Set(w, r, "error",
               erfolg + " Die sichtbaren Betriebe konnten aber nicht gespeichert werden: " +
                   httpd::fehlerSatz(betriebsFehler) + " Bitte die Auswahl prüfen und erneut speichern.");
  }
}

}  // namespace

std::string benutzerFelderPruefen(const std::string& username, const std::string& displayName,
                                  const std::string& email) {
  if (runeCount(username) > kUsernameMax)
    return "Der Benutzername darf höchstens " + std::to_string(kUsernameMax) + " Zeichen lang sein.";
  if (runeCount(displayName) > kDisplayNameMax)
    return "Der Anzeigename darf höchstens " + std::to_string(kDisplayNameMax) + " Zeichen lang sein.";
  if (runeCount(email) > kEmailMax)
    return "Die E-Mail-Adresse darf höchstens " + std::to_string(kEmailMax) + " Zeichen lang sein.";
  if (!email.empty() && !mailAdresseGueltig(email)) return "Die E-Mail-Adresse „" + email + "“ ist ungültig.";
  return "";
}

int64_t searchDelayMsForm(httpd::Request& r) { return httpd::atoiOder(r.formValue("search_delay_ms"), 0); }

std::string saveUserBetriebAccessFromForm(Server& s, int64_t userID, httpd::Request& r) {
  Betriebsauswahl a = betriebsauswahlAusFormular(r);
  if (a.alle) {
    try {
      betriebe::SetUserBetriebIDs(s.DB, userID, {});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebs-Zugriff entfernen: ") + e.what());
      return anzeigeText(e);
    }
    return "";
  }
  try {
    // With the switch off and nothing ticked the user sees no business:
    // an empty list would lift the restriction instead.
    if (a.ids.empty())
      betriebe::SetUserKeinBetrieb(s.DB, userID);
    else
      betriebe::SetUserBetriebIDs(s.DB, userID, a.ids);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betriebs-Zugriff speichern: ") + e.what());
    return anzeigeText(e);
  }
  return "";
}

void handleUsersList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<users::User> liste;
  try {
    liste = s.Users->List();
    // a restricted administrator sees the users he administers, no one of
    // another business
    nurErreichbare(s, r, liste);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Benutzer laden");
  }
  const auth::User* u = userFromContext(r);
  PageData data;
  data["Users"] = tmpl::toValue(std::move(liste));
  render(s, w, r, "users_list", std::move(data));
}

void handleUserNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  users::CreateInput werte;
  werte.IsActive = true;
  werte.SearchDelayMs = 300;
  formularZeigen(s, r, w, std::nullopt, werte, "");
}

void handleUserEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(-1);
  std::optional<users::User> edit;
  if (id >= 0) {
    try {
      edit = s.Users->Get(id);
    } catch (const NotFound&) {
      // answered with 404 below
    }
  }
  if (!edit) return nichtGefunden(w);
  if (!benutzerErreichbar(s, r, *edit)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  users::CreateInput werte;
  werte.Username = edit->Username;
  werte.Email = edit->Email;
  werte.DisplayName = edit->DisplayName;
  werte.RoleID = edit->RoleID;
  werte.IsActive = edit->IsActive;
  werte.SearchDelayMs = edit->SearchDelayMs;
  formularZeigen(s, r, w, edit, werte, "");
}

void handleUserCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  users::CreateInput in = werteAusFormular(r);
  const std::string passwort = r.formValue("password");
  auto nochmal = [&](const std::string& fehler) { formularZeigen(s, r, w, std::nullopt, in, fehler); };

  // role and search delay by their columns' rules, named as the form
  // labels them: a role that is not there is named, not a failed insert
  try {
    regelnPruefen(r, "users", "users_form", {}, &s);
  } catch (const Invalid& e) {
    return nochmal(e.what());
  }
  if (auto f = benutzerFelderPruefen(in.Username, in.DisplayName, in.Email); !f.empty()) return nochmal(f);
  if (int64_t(runeCount(passwort)) < s.PasswordMinLength) return nochmal(laengenMeldung(s.PasswordMinLength));
  try {
    if (!in.Email.empty() && s.Users->EmailTaken(in.Email, 0))
      return nochmal("Es existiert bereits ein Benutzer mit der E-Mail-Adresse " + in.Email + ".");
    if (!in.Username.empty() && s.Users->UsernameTaken(in.Username, 0))
      return nochmal("Der Benutzername „" + in.Username + "“ ist bereits vergeben.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Benutzer anlegen: ") + e.what());
    return nochmal("Benutzer konnte nicht angelegt werden: " + httpd::fehlerSatz(anzeigeText(e)));
  }
  if (auto f = rechteUeberschritten(r, rollenRechte(s, in.RoleID)); !f.empty()) return nochmal(f);
  betriebe::BetriebFreigabe keine = betriebe::BetriebFreigabe::Nur({});
  if (auto f = unbekannteBetriebe(s, betriebsauswahlAusFormular(r)); !f.empty()) return nochmal(f);
  if (auto f = betriebeUeberschritten(s, r, betriebsauswahlAusFormular(r), keine); !f.empty()) return nochmal(f);
  try {
    in.PasswordHash = auth::HashPassword(passwort);
  } catch (const std::exception&) {
    return nochmal("Passwort konnte nicht verarbeitet werden.");
  }
  int64_t id = 0;
  try {
    id = s.Users->Create(in);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Benutzer anlegen: ") + e.what());
    in.PasswordHash.clear();
    return nochmal("Benutzer konnte nicht angelegt werden.");
  }
  std::string betriebsFehler = saveUserBetriebAccessFromForm(s, id, r);
  auditEintrag(s, r, "create", "user", id);
  gespeichertMelden(s, w, r, "Benutzer angelegt.", betriebsFehler, in.RoleID);
  httpd::redirect(w, r, "/users", 303);
}

void handleUserUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(-1);
  std::optional<users::User> edit;
  if (id >= 0) {
    try {
      edit = s.Users->Get(id);
    } catch (const NotFound&) {
      // answered with 404 below
    }
  }
  if (!edit) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  if (!benutzerErreichbar(s, r, *edit)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);

  users::CreateInput in = werteAusFormular(r);
  const std::string passwort = r.formValue("password");
  auto nochmal = [&](const std::string& fehler) { formularZeigen(s, r, w, edit, in, fehler); };

  try {
    regelnPruefen(r, "users", "users_form", {}, &s);
  } catch (const Invalid& e) {
    return nochmal(e.what());
  }
  if (auto f = benutzerFelderPruefen(in.Username, in.DisplayName, in.Email); !f.empty()) return nochmal(f);
  try {
    if (!in.Email.empty() && s.Users->EmailTaken(in.Email, id))
      return nochmal("Es existiert bereits ein anderer Benutzer mit der E-Mail-Adresse " + in.Email + ".");
    if (!in.Username.empty() && s.Users->UsernameTaken(in.Username, id))
      return nochmal("Der Benutzername „" + in.Username + "“ ist bereits vergeben.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Benutzer aktualisieren: ") + e.what());
    return nochmal("Benutzer konnte nicht aktualisiert werden: " + httpd::fehlerSatz(anzeigeText(e)));
  }

  // Rights: nobody changes his own role or business restriction; others get
  // only what the signed-in user holds himself, and an account holding more
  // than he does (its password included) is not his to change.
  const auth::User* ich = userFromContext(r);
  Betriebsauswahl auswahl = betriebsauswahlAusFormular(r);
  betriebe::BetriebFreigabe gespeichert = betriebe::UserBetriebIDs(s.DB, id);
  if (auto f = unbekannteBetriebe(s, auswahl); !f.empty()) return nochmal(f);
  if (ich && ich->ID == id) {
    if (in.RoleID != edit->RoleID) return nochmal("Die eigene Rolle kann nicht geändert werden.");
    if (!gleicheAuswahl(auswahl, gespeichert))
      return nochmal("Die eigenen sichtbaren Betriebe können nicht geändert werden.");
  } else {
    auto bisher = rollenRechte(s, edit->RoleID);
    if (!rechteUeberschritten(r, bisher).empty())
      return nochmal("Dieses Konto hat Rechte, die Sie selbst nicht haben, und kann von Ihnen nicht geändert werden.");
    if (auto f = rechteUeberschritten(r, rollenRechte(s, in.RoleID)); !f.empty()) return nochmal(f);
    if (auto f = betriebeUeberschritten(s, r, auswahl, gespeichert); !f.empty()) return nochmal(f);
  }

  users::PlannedChange plan;
  plan.UserID = id;
  plan.UserRoleID = in.RoleID;
  plan.UserActive = in.IsActive;
  try {
    if (s.Users->AdminsAfterChange(plan) <= 0) return nochmal(users::kLetzterAdminAenderung);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Aussperr-Pruefung: ") + e.what());
    return nochmal("interner Fehler bei der Berechtigungsprüfung.");
  }

  std::string hash;
  if (!passwort.empty()) {
    if (int64_t(runeCount(passwort)) < s.PasswordMinLength) return nochmal(laengenMeldung(s.PasswordMinLength));
    try {
      hash = auth::HashPassword(passwort);
    } catch (const std::exception&) {
      return nochmal("Passwort konnte nicht verarbeitet werden.");
    }
  }
  try {
    // The guard is asked again inside the write's transaction, so that two
    // administrators demoting each other at once cannot both pass.
    s.Users->UpdateGuarded(id, in.Username, in.Email, in.DisplayName, in.RoleID, in.IsActive, hash,
                           in.SearchDelayMs);
  } catch (const users::AdminLockout& e) {
    return nochmal(anzeigeText(e));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Benutzer aktualisieren: ") + e.what());
    return nochmal("Benutzer konnte nicht aktualisiert werden.");
  }
  std::string betriebsFehler = saveUserBetriebAccessFromForm(s, id, r);

  try {
    if (ich && ich->ID == id) {
      if (!hash.empty()) s.AuthService->SitzungErneuern(w, r, id, auth::PasswordVersion(hash));
    } else if (!in.IsActive) {
      s.AuthService->SitzungenBeenden(id, "", "deaktiviert");
    } else if (!hash.empty()) {
      s.AuthService->SitzungenBeenden(id, "", "passwort");
    }
  } catch (const std::exception& e) {
    // the session check refuses such sessions at their next request anyway
    log::line(log::kWarnung, std::string("Sitzungen beenden: ") + e.what());
  }
  auditEintrag(s, r, "update", "user", id);
  gespeichertMelden(s, w, r, "Benutzer aktualisiert.", betriebsFehler, in.RoleID);
  httpd::redirect(w, r, "/users", 303);
}

void handleUserDeactivate(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(-1);
  if (id < 0) return nichtGefunden(w);
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const auth::User* ich = userFromContext(r);
  if (ich && ich->ID == id) return httpd::httpError(w, "Eigenes Konto kann nicht deaktiviert werden.", 403);
  // Deactivating nobody is no success to report.
  users::User ziel;
  try {
    ziel = s.Users->Get(id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  if (!benutzerErreichbar(s, r, ziel)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  if (!rechteUeberschritten(r, rollenRechte(s, ziel.RoleID)).empty())
    return httpd::httpError(w, "Dieses Konto hat Rechte, die Sie selbst nicht haben, und kann von Ihnen nicht deaktiviert werden.", 403);
  users::PlannedChange plan;
  plan.UserID = id;
  plan.UserActive = false;
  try {
    if (s.Users->AdminsAfterChange(plan) <= 0) return httpd::httpError(w, users::kLetzterAdminDeaktivieren, 403);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Aussperr-Pruefung");
  }
  try {
    s.Users->DeactivateGuarded(id);
  } catch (const users::AdminLockout& e) {
    return httpd::httpError(w, anzeigeText(e), 403);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Benutzer deaktivieren");
  }
  auditEintrag(s, r, "deactivate", "user", id);
  flash::Set(w, r, "success", "Benutzer deaktiviert.");
  httpd::redirect(w, r, "/users", 303);
}

}  // namespace kh::web
