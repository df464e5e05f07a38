/*
 * Writes plain error and redirect answers to a Response, and decides from request headers and form
 * texts whether an address belongs to this application. The address checks rest on parseURL, which
 * splits a reference into parts or returns nothing, and every caller decides for itself what
 * nothing means. refererZiel rebuilds a path and passes it through lokalesZiel, so a Referer is
 * held to the same rules as a target from a form. Nothing is kept between calls; the answer
 * helpers change the Response they are given.
 */
#include "httpd/helpers.h"

#include <charconv>
#include <cstring>

#include "common/strings.h"
#include "common/error.h"
#include "common/utf8.h"

namespace kh::httpd {

void httpError(Response& w, std::string_view text, int status) {
  auto& h = w.header();
  // Response takes a declared length over the counted one, so a length left from another body
  // would be sent with this text.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.write(body);
}

bool isTokenChar(unsigned char c) {
  // The range test also keeps 0 away from strchr, which would find its own terminator and report a
  // match.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

void appendHtmlEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendHtmlEscape(out, s);
  return out;
}

namespace {
std::string hexEscapeNonASCII(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // '%' passes unchanged, so escapes already in the address are not doubled. A line break
    // becomes %0A and the two UTF-8 bytes of "ü" become %C3%BC.
    if (c >= 0x80 || c < 0x20 || c == 0x7f || c == ' ') {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

std::string upperFirst(std::string_view s) {
  if (s.empty()) return {};
  size_t n = 0;
  // n ends up behind the first character, however many bytes it has; the rest is later copied from
  // there unchanged.
  const char32_t cp = nextRune(s, n);
  char32_t up = cp;
  if (cp >= 'a' && cp <= 'z') up = cp - 32;
  else if ((cp >= 0xe0 && cp <= 0xfe && cp != 0xf7)) up = cp - 0x20;  // Latin-1
  else if (cp == 0xff) up = 0x178;
  else if (cp >= 0x100 && cp <= 0x17f && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x17f) {
    // Upper and lower case are neighbours in this block. Mostly the odd code point is the small
    // letter (0x101 becomes 0x100), but in these two ranges it is the even one (0x17e becomes
    // 0x17d).
    bool oddLower = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17e);
    if (oddLower ? (cp % 2 == 0) : (cp % 2 == 1)) up = cp - 1;
  } else if (cp >= 0x3b1 && cp <= 0x3c9 && cp != 0x3c2) up = cp - 0x20;  // Greek
  else if (cp >= 0x430 && cp <= 0x44f) up = cp - 0x20;                   // Cyrillic
  if (up == cp) return std::string(s);
  std::string out;
  appendUTF8(out, up);
  out.append(s.substr(n));
  return out;
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: in "/a%2" the '%' is at 2 and the size is 4, so i + 2
    // is already past the end.
    if (i + 2 >= s.size() || !std::isxdigit((unsigned char)s[i + 1]) || !std::isxdigit((unsigned char)s[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

struct ParsedURL {
  std::string scheme, user, host, path, query, fragment;
};

// A small URL reference parser with the checks that matter here: scheme,
// authority, valid percent escapes in path and fragment.
std::optional<ParsedURL> parseURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  ParsedURL u;
  // The fragment goes first, so a ':', '?' or '/' inside it cannot be mistaken for a separator
  // further down.
  size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(s.substr(hash + 1));
    if (!validEscapes(u.fragment)) return std::nullopt;
    s = s.substr(0, hash);
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha((unsigned char)s[0])) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      unsigned char c = (unsigned char)s[i];
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') ok = false;
    }
    size_t slash = s.find('/');
    if (ok && (slash == std::string_view::npos || colon < slash)) {
      u.scheme = toLower(s.substr(0, colon));
      s = s.substr(colon + 1);
    }
  }
  // Cut off before the authority is read: "//h?x=/y" has the host "h", and the slash in the query
  // does not count.
  size_t qm = s.find('?');
  if (qm != std::string_view::npos) {
    u.query = std::string(s.substr(qm + 1));
    s = s.substr(0, qm);
  }
  if (startsWith(s, "//")) {
    s.remove_prefix(2);
    size_t end = s.find('/');
    std::string_view auth = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    // The last '@' separates the user from the host: "a@b@h" gives the user "a@b" and the host
    // "h". A port stays part of the host.
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      u.user = std::string(auth.substr(0, at));
      auth = auth.substr(at + 1);
    }
    for (unsigned char c : auth)
      if (c == ' ' || c == '\\') return std::nullopt;
    u.host = std::string(auth);
  } else if (u.scheme.empty()) {
    // a relative path's first segment must not hold a colon
    size_t slash = s.find('/');
    if (s.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
  }
  if (!validEscapes(s)) return std::nullopt;
  u.path = std::string(s);
  return u;
}

// '%' passes because parseURL leaves the path undecoded with its escapes checked; encoding it
// again would turn %20 into %2520.
bool pathCharOK(unsigned char c) {
  return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/%", c) != nullptr;
}
}  // namespace

void redirect(Response& w, Request& r, std::string_view url, int status) {
  std::string loc = hexEscapeNonASCII(url);
  w.header().set("Location", loc);
  // A caller that has set a Content-Type gets status and Location without the HTML link, which
  // would not fit that type.
  if ((r.method == "GET" || r.method == "HEAD") && !w.header().has("Content-Type")) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(status);
    if (r.method == "GET")
      w.write("<a href=\"" + htmlEscape(loc) + "\">" + std::string(statusText(status)) + "</a>.\n\n");
    return;
  }
  w.writeHeader(status);
}

std::string fehlerSatz(std::string_view message) {
  std::string s = trim(message);
  if (s.empty()) return "Unbekannter Fehler.";
  s = upperFirst(s);
  if (endsWith(s, ".") || endsWith(s, ")")) return s;
  return s + ".";
}

std::string fehlerSatz(const std::exception& e) { return fehlerSatz(anzeigeText(e)); }

bool wantsJSON(const Request& r) {
  if (startsWith(r.path, "/api/") || startsWith(r.path, "/webauthn/")) return true;
  std::string accept = r.header.get("Accept");
  return accept.find("application/json") != std::string::npos && accept.find("text/html") == std::string::npos;
}

bool istLokalesZiel(std::string_view s) {
  if (s.empty() || s[0] != '/') return false;
  // Browsers read "//host" and "/\host" as another site's address, so one leading slash is not
  // proof enough.
  if (s.size() > 1 && (s[1] == '/' || s[1] == '\\')) return false;
  for (unsigned char c : s)
    if (c < 32 || c == 127 || c == '\\') return false;
  // Adds the escape check: "/a%zz" and "/a#%zz" pass the tests above and fail here.
  auto u = parseURL(s);
  if (!u || !u->scheme.empty() || !u->host.empty() || !u->user.empty()) return false;
  return startsWith(u->path, "/");
}

// standard is returned without a check, so it must already be a usable target.
std::string lokalesZiel(std::string_view ziel, std::string_view standard) {
  std::string t = trim(ziel);
  if (istLokalesZiel(t)) return t;
  return std::string(standard);
}

std::string refererZiel(const Request& r, std::string_view standard) {
  std::string ref = r.header.get("Referer");
  if (ref.empty()) return std::string(standard);
  auto u = parseURL(ref);
  // The port is part of the comparison and default ports are not dropped here: "h:443" and "h"
  // count as different.
  if (!u || u->host.empty() || toLower(u->host) != toLower(r.host)) return std::string(standard);
  std::string path;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : u->path) {
    if (pathCharOK(c)) {
      path.push_back(char(c));
    } else {
      path.push_back('%');
      path.push_back(hex[c >> 4]);
      path.push_back(hex[c & 15]);
    }
  }
  if (!u->query.empty()) path += "?" + u->query;
  // The path may still begin with "//" although the host matched, so it must pass the check for
  // local targets before it is used.
  return lokalesZiel(path, standard);
}

namespace {

// "host:port" in lower case without the scheme's default port.
std::string herkunftOhneStandardport(const std::string& scheme, std::string host) {
  host = toLower(host);
  auto weg = [&](std::string_view port) {
    // The colon is part of the suffix, so ":443" is cut from "h:443" but not from "h:8443". The
    // size test keeps a host from becoming empty.
    if (host.size() > port.size() && host.ends_with(port)) host.resize(host.size() - port.size());
  };
  if (scheme == "https") weg(":443");
  else if (scheme == "http") weg(":80");
  return host;
}

}  // namespace

bool eigeneHerkunft(const Request& r, std::string_view basisURL) {
  std::string quelle = trim(r.header.get("Origin"));
  // Remembered because the two headers are judged differently: a Referer without a host counts as
  // absent, while an Origin without one, such as "null", is refused.
  const bool vonOrigin = !quelle.empty();
  if (!vonOrigin) quelle = trim(r.header.get("Referer"));
  if (quelle.empty()) return true;
  const auto u = parseURL(quelle);
  // Browsers send the Referer as an absolute address; one without a host
  // names no other site and counts as absent.
  if (!vonOrigin && (!u || u->host.empty())) return true;
  if (!u || u->host.empty() || !u->user.empty() || (u->scheme != "http" && u->scheme != "https")) return false;
  const std::string herkunft = herkunftOhneStandardport(u->scheme, u->host);
  // The Host header does not tell the scheme the browser used (a proxy may
  // end TLS): either default port counts as absent there.
  std::string host = herkunftOhneStandardport("https", herkunftOhneStandardport("http", r.host));
  if (!host.empty() && herkunft == host) return true;
  if (!basisURL.empty()) {
    const auto b = parseURL(basisURL);
    if (b && !b->host.empty() && b->scheme == u->scheme && herkunftOhneStandardport(b->scheme, b->host) == herkunft)
      return true;
  }
  return false;
}

namespace {

bool istLoopbackName(std::string host) {
  host = toLower(host);
  if (startsWith(host, "[")) {
    // "[::1]:8080" has its closing bracket at 4, so three characters from 1 on give "::1". Without
    // a closing bracket the name is empty and no loopback.
    const size_t zu = host.find(']');
    host = zu == std::string::npos ? std::string() : host.substr(1, zu - 1);
  } else if (const size_t c = host.rfind(':'); c != std::string::npos) {
    host.resize(c);
  }
  return host == "localhost" || host.ends_with(".localhost") || startsWith(host, "127.") || host == "::1";
}

// host, host:port, [v6] or [v6]:port from the Host header; nothing else.
bool istHostAngabe(std::string_view h) {
  if (h.empty() || h.size() > 255) return false;
  for (unsigned char c : h)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  return true;
}

}  // namespace

std::string oeffentlicheAdresse(const Request& r, std::string_view basisURL) {
  std::string basis = trim(basisURL);
  while (!basis.empty() && basis.back() == '/') basis.pop_back();
  const std::string host = trim(r.host);
  const bool hostBrauchbar = istHostAngabe(host);
  if (!basis.empty()) {
    const auto b = parseURL(basis);
    // A basis that parseURL refuses does not count as loopback and is returned as configured.
    const bool loopback = b && istLoopbackName(b->host);
    // A loopback address (the example's "http://localhost:8080", which an
    // installation without its own address runs with) never wins over the
    // address the page was opened with: that one reaches this server, also
    // on another port of this machine.
    if (!loopback || !hostBrauchbar) return basis;
  }
  // Reached with an empty basis, so the answer is empty when neither source gives an address.
  if (!hostBrauchbar) return basis;
  return std::string(r.tls ? "https://" : "http://") + toLower(host);
}

int64_t atoiOder(std::string_view s, int64_t standard) {
  std::string t = trim(s);
  // v looks into t, so t must stay alive and unchanged until the number is read.
  std::string_view v = t;
  // std::from_chars accepts a minus sign but no plus sign.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up and fit: "12x" stops at the x, too large a number sets ec, and
  // 0 or "-3" falls below 1. All of them give the default.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n < 1) return standard;
  return n;
}

}  // namespace kh::httpd
