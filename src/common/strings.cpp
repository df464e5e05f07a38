/*
 * Byte-wise helpers that tidy, search, compare and escape text; they hold no state between calls
 * except the digest that sha256Hex keeps. Case changes and blank tests look at ASCII alone, so
 * multi-byte UTF-8 characters pass through them whole. Some functions build on others: trim copies
 * what trimView finds, sha256Hex prints through hexLower, csvZelle first runs ohneFormel, and the
 * jsonString that returns a text wraps the one that appends.
 */
#include "common/strings.h"

#include <openssl/evp.h>

#include <cstdio>

namespace kh {

// The result points into the caller's memory and must not outlive it. Text made only of blanks
// gives an empty view, because the second loop stops at b.
std::string_view trimView(std::string_view s) {
  size_t b = 0, e = s.size();
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string toLower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// lauf is true while the last character written stands for a refused run, so "a/ /b" gives "a_b"
// and the two bytes of an umlaut give one "_". An underscore of the input itself ends the run:
// "a_/b" gives "a__b".
std::string dateinameTeil(std::string_view s) {
  std::string out;
  bool lauf = false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok) {
      out += c;
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  return out;
}

std::string toUpper(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

// substr cuts the length to what is there, so a text shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The size check must come first: without it the subtraction would wrap around and substr would
  // throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Empty fields are kept: "a,,b" gives three parts, a trailing separator adds an empty last one,
// and an empty text gives one empty part, never an empty list.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps the search out of it; otherwise replacing "a" by "aa"
    // would never end.
    pos += to.size();
  }
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up don't count as below 0x20, so UTF-8 is copied unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string hexLower(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps both indexes within 0 to 15: 0xAF gives 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: EVP_sha256() makes OpenSSL look the digest up on every call.
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // EVP_sha256() steps in when the fetch gave null. len receives the digest's true length, as md
  // has room for the largest one.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, sha256 ? sha256 : EVP_sha256(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

bool equalFold(std::string_view a, std::string_view b) {
  // Equal lengths are also what makes b[i] valid in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void jsonString(std::string& out, std::string_view s, JsonArt art) {
  static const char* hex = "0123456789abcdef";
  const bool html = art == JsonArt::HtmlSafe;
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Each continue goes on with the outer loop, past the checks below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
    }
    if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The length test keeps a sequence cut
    // off at the end from being read past; its bytes are then copied as they are.
    if (html && c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(char(c));
  }
  out.push_back('"');
}

std::string jsonString(std::string_view s, JsonArt art) {
  std::string out;
  out.reserve(s.size() + 2);
  jsonString(out, s, art);
  return out;
}

std::string ersteZeichen(std::string_view s, size_t n) {
  size_t zeichen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them and are not counted. The
    // cut therefore falls only in front of a lead byte: "Grüße" with n = 3 stops at index 4, after
    // both bytes of "ü".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (zeichen == n) return std::string(s.substr(0, i));
    ++zeichen;
  }
  return std::string(s);
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  bool luecke = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      luecke = true;
      continue;
    }
    // A gap is written only once another character follows, which drops blanks at the end; the
    // check for an empty out drops those at the start.
    if (luecke && !out.empty()) out.push_back(' ');
    luecke = false;
    out.push_back(c);
  }
  return out;
}

// The domain needs no dot, so "admin@localhost" passes, but it may not start or end with one or
// hold two in a row.
bool mailAdresseGueltig(std::string_view s) {
  const size_t at = s.find('@');
  if (at == 0 || at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F || std::string_view("<>()[],;:\\\"").find(char(c)) != std::string_view::npos) return false;
  const std::string_view domain = s.substr(at + 1);
  return !domain.empty() && domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

std::string ohneFormel(std::string_view s) {
  if (s.empty()) return {};
  const char c = s[0];
  if (c != '=' && c != '+' && c != '-' && c != '@' && c != '\t' && c != '\r') return std::string(s);
  // Only a leading minus can open a plain number. "-12,50" stays, while "-1+2" fails at the "+"
  // and "+49" is never tested, so both get the apostrophe.
  bool zahl = c == '-';
  for (size_t i = 1; zahl && i < s.size(); ++i) zahl = (s[i] >= '0' && s[i] <= '9') || s[i] == ',' || s[i] == '.';
  if (zahl) return std::string(s);
  return "'" + std::string(s);
}

std::string csvZelle(std::string_view s, char trenner, bool immer) {
  // The formula check runs before the quoting, so the apostrophe ends up inside the quotes: "=1;2"
  // becomes "'=1;2" within double quotes.
  const std::string t = ohneFormel(s);
  // find_first_of reads this array as a C string, hence the closing zero.
  const char besondere[] = {trenner, '"', '\r', '\n', '\0'};
  if (!immer && t.find_first_of(besondere) == std::string::npos) return t;
  std::string q = "\"";
  q.reserve(t.size() + 2);
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace kh
