#include "httpd/cookies.h"

#include <array>

#include "common/strings.h"

namespace kh::httpd {

namespace {

// Bytes that may stand in a cookie value without quoting, as a table: the
// session cookie's value is checked on every request.
const std::array<bool, 256> kCookieByte = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x7f; ++b) t[b] = b != '"' && b != ';' && b != '\\';
  return t;
}();

}  // namespace

std::optional<std::string> requestCookie(const Request& r, std::string_view name) {
  // Read where the header holds them: the line also carries the long
  // session cookie, and a page asks for several cookies.
  for (const auto& [feld, line] : r.header.fields()) {
    if (!equalFold(feld, "Cookie")) continue;
    size_t pos = 0;
    while (pos <= line.size()) {
      size_t semi = line.find(';', pos);
      std::string_view part = std::string_view(line).substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      pos = semi == std::string::npos ? line.size() + 1 : semi + 1;
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      size_t eq = part.find('=');
      if (part.substr(0, eq) != name) continue;
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      bool ok = true;
      for (unsigned char c : v) ok &= kCookieByte[c];
      if (ok) return std::string(v);
    }
  }
  return std::nullopt;
}

}  // namespace kh::httpd
