#include "web/benutzer.h"
#include "web/gdpr_seite.h"
#include "web/routen.h"
#include "web/systeminfo.h"

namespace kh::web {

void benutzerRouten(Routen& r) {
  r.get("/system/info", Zugang::angemeldet(), handleSystemInfo);
  r.get("/users", Zugang::recht("users"), handleUsersList);
  r.get("/users/new", Zugang::recht("users"), handleUserNewForm);
  r.post("/users/new", Zugang::recht("users"), handleUserCreate);
  r.get("/users/{id}/edit", Zugang::recht("users"), handleUserEditForm);
  r.post("/users/{id}/edit", Zugang::recht("users"), handleUserUpdate);
  r.post("/users/{id}/deactivate", Zugang::recht("users"), handleUserDeactivate);
  r.get("/users/roles", Zugang::recht("users"), handleRolesList);
  r.post("/users/roles/new", Zugang::recht("users"), handleRoleCreate);
  r.get("/users/roles/{id}/edit", Zugang::recht("users"), handleRoleEditForm);
  r.post("/users/roles/{id}/edit", Zugang::recht("users"), handleRoleUpdate);
  r.post("/users/roles/{id}/delete", Zugang::recht("users"), handleRoleDelete);
  r.get("/gdpr", Zugang::recht("gdpr"), handleGdprList);
}

}  // namespace kh::web
