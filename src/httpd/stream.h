#pragma once
// What the HTTP/2 and HTTP/3 adapters share: a request built from a
// stream's header list, and a handler call that turns an exception into a
// 500 answer (internal to the httpd package).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpd/http.h"

namespace kh::httpd::detail {

// The longest single header name or value taken over any protocol: the most
// the HTTP/1.1 parser can hold, so that a request is answered alike (431)
// however it arrives.
inline constexpr size_t kMaxFieldBytes = 65533;

// Builds the request of a stream from its header list (pseudo headers
// ":method", ":path", ":authority"; cookie lines joined). `bad` is set when
// method or target are unusable. The list is emptied.
std::unique_ptr<Request> requestFromHeaders(std::vector<std::pair<std::string, std::string>>& headers,
                                            const std::string& proto, const std::string& remoteAddr, bool& bad);

// A Set-Cookie value with the Secure attribute: a cookie issued over TLS
// never travels over plain HTTP, whatever the handler set.
std::string cookieSicher(std::string_view setCookie);

// Runs vor (when set) and the handler; an exception before the header went
// out becomes "500 Interner Fehler". Returns false when the answer could not
// be completed.
bool runHandler(Request& req, Response& w, const Handler& handler,
                const std::function<void(Request&, Response&)>& vor = nullptr);

}  // namespace kh::httpd::detail
