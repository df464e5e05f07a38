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

}  // namespace benutzer_intern
}  // namespace kh::web
