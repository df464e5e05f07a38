#include "flash/flash.h"

#include <atomic>
#include <optional>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/strings.h"
#include "httpd/cookies.h"
#include "common/utf8.h"

namespace kh::flash {

namespace {

constexpr const char* kCookie = "kh_flash";
constexpr size_t kMaxMessage = 1000;       // code points of one message
constexpr size_t kMaxCookie = 3500;        // escaped cookie value
constexpr size_t kLastResort = 200;        // code points when one message alone is too long
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"

std::atomic<bool> gSecure{false};

// The first n code points followed by "…" when the text is longer.
std::string cut(std::string_view s, size_t n) {
  std::string out;
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    appendUTF8(out, nextRune(s, i));
    ++count;
  }
  if (i < s.size()) {
    out += kEllipsis;
    return out;
  }
  return std::string(s);
}



std::string encode(const std::vector<Message>& msgs) {
  std::string json = "[";
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) json.push_back(',');
    json += "{\"type\":";
    jsonString(json, msgs[i].Type, JsonArt::HtmlSafe);
    json += ",\"message\":";
    jsonString(json, msgs[i].Message, JsonArt::HtmlSafe);
    json.push_back('}');
  }
  json.push_back(']');
  return httpd::queryEscape(json);
}

std::string cookieLine(std::string_view value, int maxAge, bool sameSite) {
  std::string line = std::string(kCookie) + "=" + std::string(value) + "; Path=/; Max-Age=" + std::to_string(maxAge) +
                     "; HttpOnly";
  if (gSecure.load(std::memory_order_relaxed)) line += "; Secure";
  if (sameSite) line += "; SameSite=Lax";
  return line;
}

// A JSON member that must be a string (or null, which leaves it empty).
bool readText(const boost::json::object& o, std::string_view key, std::string& out) {
  for (const auto& kv : o) {
    // JSON keys of the message match without regard to case, as the
    // cookie's earlier writers relied on.
    if (toLower(std::string_view(kv.key().data(), kv.key().size())) != key) continue;
    if (kv.value().is_null()) continue;
    if (!kv.value().is_string()) return false;
    out.assign(kv.value().as_string().data(), kv.value().as_string().size());
  }
  return true;
}

}  // namespace

void SetSecure(bool secure) { gSecure.store(secure, std::memory_order_relaxed); }

namespace {

std::vector<Message> ausWert(const std::string& raw) {
  if (raw.empty()) return {};
  auto text = httpd::unescape(raw, true);
  if (!text) return {};
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec || !v.is_array()) return {};
  std::vector<Message> out;
  for (const auto& el : v.as_array()) {
    Message m;
    if (el.is_object()) {
      if (!readText(el.as_object(), "type", m.Type) || !readText(el.as_object(), "message", m.Message)) return {};
    } else if (!el.is_null()) {
      return {};
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The messages of a flash cookie this response already sets (removing that
// line), so that several messages of one request all arrive; nullopt when
// the response sets none.
std::optional<std::vector<Message>> gesetzteNehmen(httpd::Response& w) {
  const std::string prefix = std::string(kCookie) + "=";
  auto zeilen = w.header().values("Set-Cookie");
  std::optional<std::vector<Message>> out;
  std::vector<std::string> rest;
  for (const auto& z : zeilen) {
    if (z.rfind(prefix, 0) == 0) {
      out = ausWert(z.substr(prefix.size(), z.find(';') - prefix.size()));
    } else {
      rest.push_back(z);
    }
  }
  if (!out) return out;
  w.header().del("Set-Cookie");
  for (const auto& z : rest) w.header().add("Set-Cookie", z);
  return out;
}

}  // namespace

std::vector<Message> peek(const httpd::Request& r) {
  auto raw = httpd::requestCookie(r, kCookie);
  if (!raw) return {};
  return ausWert(*raw);
}

std::vector<Message> neueIn(const httpd::Response& w, const httpd::Request& r) {
  const std::string prefix = std::string(kCookie) + "=";
  std::optional<std::vector<Message>> gesetzt;
  for (const auto& z : w.setCookieLines())
    if (z.rfind(prefix, 0) == 0) gesetzt = ausWert(z.substr(prefix.size(), z.find(';') - prefix.size()));
  if (!gesetzt) return {};
  const size_t mitgebracht = peek(r).size();
  // Set drops the oldest messages when the cookie would grow too large: the
  // newest are at the end in any case.
  if (gesetzt->size() <= mitgebracht) return gesetzt->empty() ? std::vector<Message>{} : std::vector<Message>{gesetzt->back()};
  return std::vector<Message>(gesetzt->begin() + std::ptrdiff_t(mitgebracht), gesetzt->end());
}

void Set(httpd::Response& w, const httpd::Request& r, std::string_view type, std::string_view message) {
  SetAlle(w, r, {Message{std::string(type), std::string(message)}});
}

void SetAlle(httpd::Response& w, const httpd::Request& r, const std::vector<Message>& neu) {
  // Messages this response already sets come first, else those the request
  // brought; several calls in one request all arrive.
  auto gesetzt = gesetzteNehmen(w);
  std::vector<Message> msgs = gesetzt ? std::move(*gesetzt) : peek(r);
  for (Message m : neu) {
    if (runeCount(m.Message) > kMaxMessage) m.Message = cut(m.Message, kMaxMessage);
    msgs.push_back(std::move(m));
  }
  std::string value = encode(msgs);
  while (value.size() > kMaxCookie) {
    if (msgs.size() > 1) {
      msgs.erase(msgs.begin());
    } else {
      if (runeCount(msgs[0].Message) > kLastResort) msgs[0].Message = cut(msgs[0].Message, kLastResort);
      value = encode(msgs);
      break;
    }
    value = encode(msgs);
  }
  w.header().add("Set-Cookie", cookieLine(value, 60, true));
}

std::vector<Message> Take(httpd::Response& w, const httpd::Request& r) {
  std::vector<Message> msgs = peek(r);
  if (msgs.empty()) return msgs;
  w.header().add("Set-Cookie", cookieLine("", 0, false));
  return msgs;
}

}  // namespace kh::flash
