#pragma once
// Small pieces the user and role pages share.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

namespace benutzer_intern {

// One audit entry of the signed-in user for the record.
void auditEintrag(Server& s, httpd::Request& r, const std::string& action, const std::string& art, int64_t id);
// The refusal when `neu` grants a key that `bisher` did not grant and the
// signed-in user does not hold himself; empty when every new grant is his
// own. A user administrator passes on only what he holds.
std::string rechteUeberschritten(const httpd::Request& r, const std::map<std::string, bool>& neu,
                                 const std::map<std::string, bool>& bisher = {});

// Backups and the settings transfer span every business and are refused to
// users restricted to single businesses, whatever right they hold. The
// warning of the role form when the rights grant "backup" to such users:
// all of them (the role grants no access to every business) or those named
// (their own selection restricts them); empty when nobody is affected.
std::string sicherungHinweisRolle(Server& s, int64_t rolleID, const std::map<std::string, bool>& rechte);
// The same for one user: the role's rights and whether the user's own
// selection restricts him.
std::string sicherungHinweisBenutzer(const std::map<std::string, bool>& rollenRechte, bool eigeneAuswahl);

}  // namespace benutzer_intern
}  // namespace kh::web
