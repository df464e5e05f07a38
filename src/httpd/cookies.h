#pragma once
// The cookies a browser sent with a request.
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::httpd {

// The request's first cookie of that name whose value is a valid cookie
// value (surrounding quotes removed); nullopt when there is none.
std::optional<std::string> requestCookie(const Request& r, std::string_view name);

}  // namespace kh::httpd
