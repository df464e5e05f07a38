#pragma once
// One-time notices for the next page: a handler calls Set and redirects,
// the next page rendering calls Take. The messages travel in the
// short-lived cookie "kh_flash"; no server state.
#include <boost/describe/class.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::flash {

struct Message {
  std::string Type;     // "success", "error", "warning", "info" (not checked)
  std::string Message;  // the notice itself

  bool operator==(const struct Message&) const = default;
};
BOOST_DESCRIBE_STRUCT(Message, (), (Type, Message))

// Whether the cookies carry the Secure attribute. Set once at start, before
// requests are served.
void SetSecure(bool secure);

// Adds one message to those the request brought and writes the cookie.
void Set(httpd::Response& w, const httpd::Request& r, std::string_view type, std::string_view message);

// Adds several messages at once, in order (Set called twice in one answer
// keeps only the second).
void SetAlle(httpd::Response& w, const httpd::Request& r, const std::vector<Message>& neu);

// The messages the request brought; deletes the cookie when there were any.
std::vector<Message> Take(httpd::Response& w, const httpd::Request& r);

// The request's messages, changing nothing. Malformed cookies give none.
std::vector<Message> peek(const httpd::Request& r);

// The messages this answer added to those its request brought (what Set
// and SetAlle wrote into the response's cookie); none when it set none.
std::vector<Message> neueIn(const httpd::Response& w, const httpd::Request& r);

}  // namespace kh::flash
