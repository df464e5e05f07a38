#pragma once
// What the shipping pages share: the repository of the request's server,
// the redirect back to the shipping page with one message, and the carrier
// connection named in the address.
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"
#include "shipping/versand.h"

namespace kh::web {

class Server;

// The shipping repository over the server's database and installation key.
shipping::Repository versandRepo(Server& s);

// 303 to /betriebe/shipping with "tab" (when not empty) and the message
// under its key ("success", "error" or "warning"; when the message is not
// empty), form-encoded, keys in alphabetical order.
void shippingRedirect(httpd::Response& w, httpd::Request& r, std::string_view tab, std::string_view key,
                      std::string_view message);
// The query shippingRedirect builds, without the path ("" for none).
std::string shippingQuery(std::string_view tab, std::string_view key, std::string_view message);

// The connection of the route parameter "id" after the checks of a record
// action (number, CSRF token, existence, business); nullopt when the answer
// has been written.
std::optional<shipping::Connection> shippingCarrierFromRoute(Server& s, httpd::Response& w, httpd::Request& r);

// The tab of the query parameter "tab": "create", "carriers", "settings" or
// "anschriften", anything else "shipments".
std::string shippingTab(httpd::Request& r);

// The page handlers.
void handleShippingPage(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
