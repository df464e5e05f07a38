// The role pages: list with templates, creation, the permission editor
// and deletion.
#include <boost/json.hpp>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/users.h"
#include "web/verwaltung/users_intern.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

using namespace benutzer_intern;

namespace {

// Compared with runeCount, so it limits characters and not bytes: 100 umlauts take 200 bytes in
// UTF-8 and still fit.
constexpr size_t kRollenNameMax = 100;  // width of `roles`.`name`

// Shows the editor for the first visit as well as after a refused save. The rights come in
// separately from the role, so a refused form can show the boxes as the user ticked them instead
// of the stored state. An empty fehler means no error is shown.
void editorZeigen(Server& s, httpd::Request& r, httpd::Response& w, const users::Role& rolle,
                  const std::map<std::string, bool>& rechte, const std::string& fehler) {
  const auth::User* u = userFromContext(r);
  PageData data;
  data["Role"] = tmpl::toValue(rolle);
  data["RolePerms"] = tmpl::toValue(rechte);
  data["PermissionGroups"] = tmpl::toValue(permissionGroupsWithBetriebe(s, &r));
  if (auto h = sicherungHinweisRolle(s, rolle.ID, rechte); !h.empty()) data["SicherungHinweis"] = h;
  if (!fehler.empty()) data["Error"] = fehler;
  render(s, w, r, "roles_edit", std::move(data));
}

std::optional<users::Role> rolleLaden(Server& s, int64_t id) {
  // Callers turn a missing or unreadable id in the path into -1, so it ends here without a query.
  if (id < 0) return std::nullopt;
  try {
    return s.Users->GetRole(id);
  } catch (const std::exception& ex) {
    // A role that does not exist is an ordinary case and stays silent; any other failure is
    // logged. The caller gets nullopt for both and answers "not found".
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Rolle ") + std::to_string(id) + " laden: " + ex.what());
    return std::nullopt;
  }
}

// The granted keys of the posted form: "permissions[<key>]" with at least
// one value, and every value of "permissions".
users::PermMap gepostetesRechte(const httpd::Request& r) {
  users::PermMap m;
  for (const auto& [name, werte] : r.form) {
    if (werte.empty()) continue;
    if (name == "permissions") {
      for (const auto& v : werte)
        if (!v.empty()) m[v] = true;
      continue;
    }
    // The prefix has 12 characters and the bracket at the end is the 13th, so a longer name is
    // sure to hold a key. "permissions[dashboard]" has 22 characters, and substr(12, 9) gives
    // "dashboard". The posted value does not matter: a browser leaves out boxes that are not
    // ticked.
    if (name.size() > 13 && startsWith(name, "permissions[") && endsWith(name, "]"))
      m[name.substr(12, name.size() - 13)] = true;
  }
  // The map holds granted keys only; a right that was taken away is simply absent.
  return m;
}

}  // namespace

// Turns the stored JSON text of a role into a map. Empty text, broken JSON or anything other than
// an object gives an empty map instead of an error. Entries that are not booleans are dropped,
// while false ones are kept: {"a":true,"b":false,"c":1} yields a and b.
std::map<std::string, bool> permMap(const std::string& text) {
  std::map<std::string, bool> m;
  if (text.empty()) return m;
  boost::json::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return m;
  for (const auto& kv : v.as_object())
    if (kv.value().is_bool()) m[std::string(kv.key())] = kv.value().as_bool();
  return m;
}

// Adds one right per business to the group "Betriebe". With a request the list is limited to what
// its user may see; with a null pointer all businesses from the store are taken. A failed load is
// thrown on, and editorZeigen does not catch it, so no incomplete editor is shown.
std::vector<users::PermissionGroup> permissionGroupsWithBetriebe(Server& s, const httpd::Request* r) {
  auto gruppen = users::PermissionGroups();
  std::vector<betriebe::Betrieb> alle;
  try {
    // a user restricted to single businesses is shown no other business
    // (he may read a role, not change it)
    alle = r ? betriebeListe(s, *r, false) : s.Betriebe->List(false);
  } catch (const std::exception& ex) {
    // Without its businesses the editor would drop the role's rights per
    // business with the next save.
    throw Error(std::string("Betriebe für die Rechtegruppen laden: ") + ex.what(), std::current_exception());
  }
  if (alle.empty()) return gruppen;
  for (auto& g : gruppen) {
    if (g.Name != "Betriebe") continue;
    // A business with id 7 named Nordwerk gets the key "betriebe.unit.7" and the label "Betrieb:
    // Nordwerk". The key uses the id, so renaming a business leaves granted rights intact.
    for (const auto& b : alle) g.Items.push_back({"betriebe.unit." + std::to_string(b.ID), "Betrieb: " + b.Name});
    break;
  }
  return gruppen;
}

void handleRolesList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<users::Role> liste;
  try {
    liste = s.Users->Roles();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Rollen laden");
  }
  const auth::User* u = userFromContext(r);
  PageData data;
  data["RollenVorlagen"] = tmpl::toValue(users::RollenVorlagen());
  data["Roles"] = tmpl::toValue(std::move(liste));
  render(s, w, r, "roles_list", std::move(data));
}

// Creates the role at once and then leads to its editor, where name and rights are set. The role
// therefore exists even if the user leaves the editor without saving.
void handleRoleCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const std::string vorlage = trim(r.formValue("vorlage"));
  if (!vorlage.empty()) {
    std::map<std::string, bool> rechte;
    // The rights of the template are compared with those of the signed-in user before anything is
    // written. An unknown template adds no keys here and is left to CreateRoleFromTemplate, whose
    // exception is handled below.
    if (auto v = users::RollenVorlageFinden(vorlage))
      for (const auto& k : v->Rechte) rechte[k] = true;
    if (auto f = rechteUeberschritten(r, rechte); !f.empty()) {
      flash::Set(w, r, "error", "Rolle konnte nicht angelegt werden: " + f);
      httpd::redirect(w, r, "/users/roles", 303);
      return;
    }
  }
  int64_t id = 0;
  try {
    id = vorlage.empty() ? s.Users->CreateRole() : s.Users->CreateRoleFromTemplate(vorlage);
  } catch (const std::exception& e) {
    // Errors marked as raw are passed on; only the others are put into words for the user by
    // anzeigeText. handleRoleDelete makes the same distinction.
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Rolle anlegen: ") + e.what());
    flash::Set(w, r, "error", std::string("Rolle konnte nicht angelegt werden: ") + anzeigeText(e));
    httpd::redirect(w, r, "/users/roles", 303);
    return;
  }
  // Written only after the role exists, since the entry needs its id and a failed attempt has
  // returned above.
  auditEintrag(s, r, "create", "role", id);
  flash::Set(w, r, "success",
             vorlage.empty() ? "Rolle angelegt – bitte Name und Berechtigungen festlegen."
                             : "Rolle aus Vorlage angelegt – Rechte bei Bedarf anpassen und einzelne Betriebe freigeben.");
  httpd::redirect(w, r, "/users/roles/" + std::to_string(id) + "/edit", 303);
}

void handleRoleEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto rolle = rolleLaden(s, r.pathInt("id").value_or(-1));
  if (!rolle) return nichtGefunden(w);
  editorZeigen(s, r, w, *rolle, permMap(rolle->Permissions), "");
}

// The checks run from cheap to costly, and each refusal shows the editor again without writing:
// form token, length of the name, rights of the signed-in user, and finally whether an
// administrator would remain.
void handleRoleUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(-1);
  auto rolle = rolleLaden(s, id);
  if (!rolle) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;

  users::PermMap rechte = gepostetesRechte(r);
  const std::string name = r.formValue("name");
  if (runeCount(name) > kRollenNameMax)
    return editorZeigen(s, r, w, *rolle, rechte,
                        "Der Rollenname darf höchstens " + std::to_string(kRollenNameMax) + " Zeichen lang sein.");

  // A role holding more than the signed-in user is not his to change, and
  // he adds only keys he holds himself.
  const auto bisher = permMap(rolle->Permissions);
  // Shows the stored rights and not the posted ones, because no change to this role can be
  // accepted from this user. The later refusals keep the posted rights so that the user can
  // correct them.
  if (!rechteUeberschritten(r, bisher).empty())
    return editorZeigen(s, r, w, *rolle, bisher,
                        "Diese Rolle hat Rechte, die Sie selbst nicht haben, und kann von Ihnen nicht geändert werden.");
  if (auto f = rechteUeberschritten(r, rechte, bisher); !f.empty()) return editorZeigen(s, r, w, *rolle, rechte, f);

  // Describes the role as it would be after the save, so the remaining administrators can be
  // counted without writing anything.
  users::PlannedChange plan;
  plan.RoleID = id;
  plan.RolePermissions = rechte;
  try {
    if (s.Users->AdminsAfterChange(plan) <= 0) return editorZeigen(s, r, w, *rolle, rechte, users::kLetzterAdminRechte);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Aussperr-Pruefung");
  }
  try {
    // asked again inside the write's transaction (two administrators at once)
    s.Users->UpdateRoleGuarded(id, name, rechte);
  } catch (const users::AdminLockout& e) {
    // This catch has to stand before the general one, which would answer with an error page and
    // lose the ticked rights.
    return editorZeigen(s, r, w, *rolle, rechte, anzeigeText(e));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Rolle aktualisieren");
  }
  auditEintrag(s, r, "update", "role", id);
  flash::Set(w, r, "success", "Rolle aktualisiert.");
  // A second message next to the success: the save stands, and the hint only warns about what the
  // new rights lead to.
  if (auto h = sicherungHinweisRolle(s, id, rechte); !h.empty()) flash::Set(w, r, "warning", h);
  httpd::redirect(w, r, "/users/roles", 303);
}

// The decision whether a role may go lies with DeleteRole, which refuses by an exception. Its text
// is sent as a plain 403 answer, not as a flash message, and neither audit entry nor success
// message is written then.
void handleRoleDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(-1);
  if (id < 0) return nichtGefunden(w);
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  try {
    s.Users->DeleteRole(id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return httpd::httpError(w, anzeigeText(e), 403);
  }
  auditEintrag(s, r, "delete", "role", id);
  flash::Set(w, r, "success", "Rolle gelöscht.");
  httpd::redirect(w, r, "/users/roles", 303);
}

}  // namespace kh::web
