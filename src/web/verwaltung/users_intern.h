#pragma once
// Small pieces the user and role pages share.
#include <cstdint>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

namespace benutzer_intern {

// Number of Unicode code points of UTF-8 text.
size_t zeichen(std::string_view s);
// One audit entry of the signed-in user for the record.
void auditEintrag(Server& s, httpd::Request& r, const std::string& action, const std::string& art, int64_t id);

}  // namespace benutzer_intern
}  // namespace kh::web
