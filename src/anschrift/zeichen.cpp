/*
 * Decodes UTF-8 into code points, works on those and encodes them again, so that no cut or case
 * change splits a multi-byte character. The functions that take text all go through codepoints(),
 * and those that rebuild it append with appendUTF8. No state is kept between calls, so they can be
 * used in any order.
 */
#include "anschrift/zeichen.h"
#include "common/utf8.h"

#include <utf8proc.h>

namespace kh::anschrift {

std::vector<char32_t> codepoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t rest = utf8proc_ssize_t(s.size());
  while (rest > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, rest, &c);
    // Skipping a single byte lets decoding resume at the next one: 'a', 0xFF, 'b' gives three code
    // points. It also guarantees that the loop ends.
    if (n <= 0) {
      out.push_back(0xFFFD);
      n = 1;
    } else {
      out.push_back(char32_t(c));
    }
    p += n;
    rest -= n;
  }
  return out;
}


std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) appendUTF8(out, c);
  return out;
}

bool istLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool istZiffer(char32_t c) {
  // Superscripts and fractions belong to other categories. A true result does not mean that c -
  // '0' is the digit's value.
  if (c < 0x80) return c >= '0' && c <= '9';
  return utf8proc_category(utf8proc_int32_t(c)) == UTF8PROC_CATEGORY_ND;
}

bool istLeer(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string klein(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : codepoints(s)) appendUTF8(out, char32_t(utf8proc_tolower(utf8proc_int32_t(c))));
  return out;
}

std::string gross(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : codepoints(s)) appendUTF8(out, char32_t(utf8proc_toupper(utf8proc_int32_t(c))));
  return out;
}

std::string trimLeer(std::string_view s) {
  auto cps = codepoints(s);
  size_t b = 0, e = cps.size();
  while (b < e && istLeer(cps[b])) ++b;
  while (e > b && istLeer(cps[e - 1])) --e;
  return encode(std::vector<char32_t>(cps.begin() + long(b), cps.begin() + long(e)));
}

std::vector<std::string> woerter(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : codepoints(s)) {
    if (istLeer(c)) {
      // cur is empty at a leading blank and inside a run of blanks, so no empty word is stored.
      // The clear() is needed because a moved-from string has unspecified content.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      appendUTF8(cur, c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

size_t zeichenAnzahl(std::string_view s) { return codepoints(s).size(); }

std::string zeichenAnfang(std::string_view s, size_t n) {
  auto cps = codepoints(s);
  // Short enough text keeps its bytes, even invalid ones; a cut text is re-encoded and has U+FFFD
  // in their place.
  if (cps.size() <= n) return std::string(s);
  cps.resize(n);
  return encode(cps);
}

bool enthaeltZiffer(std::string_view s) {
  for (char32_t c : codepoints(s))
    if (istZiffer(c)) return true;
  return false;
}

}  // namespace kh::anschrift
