/*
 * Decodes UTF-8 text code point by code point and trims, maps or shortens it. The text functions
 * all run through each, which hands their callback the decoded value together with its raw bytes.
 * A callback either copies the raw bytes or writes a mapped value through append; a negative value
 * marks an invalid byte, which must not reach append or isSpace.
 */
#include "contacts/text.h"

#include <utf8proc.h>

#include <functional>

namespace kh::contacts::text {
namespace {

// Walks the text code point by code point; an invalid byte is handed over
// as a negative value with its one byte.
void each(std::string_view s, const std::function<void(utf8proc_int32_t, std::string_view)>& fn) {
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &cp);
    // Moving on by a single byte keeps the loop from standing still and lets decoding resume at
    // the next valid character.
    if (n <= 0) {
      fn(-1, s.substr(i, 1));
      ++i;
      continue;
    }
    fn(cp, s.substr(i, size_t(n)));
    i += size_t(n);
  }
}

void append(std::string& out, utf8proc_int32_t cp) {
  // Four bytes is the longest UTF-8 form of a code point.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), size_t(n));
}

}  // namespace

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before the zero-width space U+200B, which therefore counts as text and
      // survives trim.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim(std::string_view s) {
  // begin is set once, at the first character that is no space, while end moves behind each such
  // character, so inner spaces stay. For "  a b " begin is 2 and end is 5, which gives "a b".
  size_t begin = std::string_view::npos, end = 0;
  size_t pos = 0;
  each(s, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0 || !isSpace(char32_t(cp))) {
      if (begin == std::string_view::npos) begin = pos;
      end = pos + raw.size();
    }
    pos += raw.size();
  });
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, end - begin));
}

std::string removeSpace(std::string_view s) {
  std::string out;
  each(s, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0 || !isSpace(char32_t(cp))) out.append(raw);
  });
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  each(s, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0)
      out.append(raw);
    else
      append(out, utf8proc_tolower(cp));
  });
  return out;
}

std::string upper(std::string_view s) {
  std::string out;
  each(s, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0)
      out.append(raw);
    else
      append(out, utf8proc_toupper(cp));
  });
  return out;
}

std::string fold(std::string_view s) {
  std::string out;
  each(s, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0) {
      out.append(raw);
      return;
    }
    // Folding can turn one code point into several, which lower and upper cannot do: "Straße"
    // becomes "strasse". A result above 8 means the buffer was too small, so the character is then
    // kept as it was.
    utf8proc_int32_t buf[8];
    auto n = utf8proc_decompose_char(cp, buf, 8, utf8proc_option_t(UTF8PROC_CASEFOLD), nullptr);
    if (n <= 0 || n > 8) {
      out.append(raw);
      return;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k) append(out, buf[k]);
  });
  return out;
}

std::string cut(std::string_view s, size_t n) {
  std::string out;
  size_t count = 0;
  each(s, [&](utf8proc_int32_t, std::string_view raw) {
    // Each code point counts as one, and so does an invalid byte. Cutting "Größe" to 3 gives
    // "Grö", which is four bytes long.
    if (count++ < n) out.append(raw);
  });
  return out;
}

}  // namespace kh::contacts::text
