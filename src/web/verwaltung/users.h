#pragma once
// Administration of user accounts and roles: the lists, the user form with
// its business restriction, deactivation, the role editor with the
// permission catalogue and the role templates. Every change that would
// leave no active account holding "*" or "users" is refused.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::users {
struct PermissionGroup;
}

namespace kh::web {

class Server;

void handleUsersList(Server& s, httpd::Request& r, httpd::Response& w);
void handleUserNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleUserCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleUserEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleUserUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleUserDeactivate(Server& s, httpd::Request& r, httpd::Response& w);

void handleRolesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleRoleCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleRoleEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleRoleUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleRoleDelete(Server& s, httpd::Request& r, httpd::Response& w);

// Stores the business restriction of the user from the posted form: the
// switch "betrieb_access_all" lifts it; otherwise the ticked businesses
// ("betrieb_ids[]", then "betrieb_ids"), and with none ticked on a form that
// showed the businesses ("betrieb_auswahl") the user sees no business at
// all. Returns the failure text, empty when stored.
std::string saveUserBetriebAccessFromForm(Server& s, int64_t userID, httpd::Request& r);

// The permission groups of the role editor with one key per business
// ("betriebe.unit.<id>", label "Betrieb: <name>") appended to the group
// "Betriebe": every business, or with a request only those its user may
// see.
std::vector<users::PermissionGroup> permissionGroupsWithBetriebe(Server& s, const httpd::Request* r = nullptr);

// A role's stored permission text as a map; an empty or unreadable text
// gives an empty map.
std::map<std::string, bool> permMap(const std::string& text);

// The field "search_delay_ms" as an integer; 0 when missing or no number.
int64_t searchDelayMsForm(httpd::Request& r);

// The refusal of a user form's fields, empty when they are acceptable:
// lengths within the columns, a non-empty e-mail address of plausible form.
std::string benutzerFelderPruefen(const std::string& username, const std::string& displayName,
                                  const std::string& email);

}  // namespace kh::web
