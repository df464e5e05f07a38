/*
 * Converts between UTF-8 bytes and code points, and builds the program's text handling on that:
 * counting, cleaning input, writing Windows-1252 and spelling letters out in ASCII. nextRune is
 * the shared decoder and never fails, so functions built on it alone turn a bad byte into U+FFFD
 * and carry on. validUTF8 is a separate, strict check. The input functions call it first, because
 * after decoding a broken byte looks the same as a real U+FFFD. No function keeps state between
 * calls.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

#include "common/error.h"

namespace kh {

void appendUTF8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the four-byte branch never sees more than 21 bits and
  // no surrogate is written.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top four bits go into the lead byte, then six bits into each
    // continuation byte.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

char32_t nextRune(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // cont checks the bounds as well as the 10xxxxxx pattern, so a sequence cut off at the end of s
  // is not read past. at does no check and may only follow a successful cont.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // C0 and C1 are left out because they could only begin overlong forms, so this branch needs no
  // range check afterwards.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    char32_t r = (char32_t(c & 0x1F) << 6) | at(1);
    i += 2;
    return r;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t r = (char32_t(c & 0x0F) << 12) | (at(1) << 6) | at(2);
    // E0 80 80 decodes to 0 and ED A0 80 to a surrogate; both fall through to the single-byte case
    // at the end.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      i += 3;
      return r;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (char32_t(c & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (r >= 0x10000 && r <= 0x10FFFF) {
      i += 4;
      return r;
    }
  }
  // Only one byte is skipped, so decoding resumes at the very next one and a valid character after
  // a broken lead byte is kept. The truncated pair E2 82 therefore yields two U+FFFD.
  ++i;
  return 0xFFFD;
}

bool validUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII. The code below then steps singly
      // over the ASCII bytes before it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t min;
    char32_t r;
    // The lead byte only fixes the length here; C0, C1 and F5 to F7 still pass and are caught by
    // the range check on r.
    if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, r = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, r = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, r = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads all len bytes without a bounds check.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      r = (r << 6) | (p[i + k] & 0x3F);
    }
    // min rejects overlong forms: C0 80 gives r = 0, below 0x80.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

size_t runeCount(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    nextRune(s, i);
    ++n;
  }
  return n;
}

namespace {

// The mask ignores the plane, so U+FFFE, U+1FFFF and U+10FFFF all match. U+FFFD does not.
bool nichtzeichen(char32_t r) { return (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE; }

}  // namespace

namespace {

// Valid UTF-8 without a character that eingabeText drops.
bool schonSauber(std::string_view s) {
  bool sauber = true;
  for (size_t i = 0; i < s.size() && sauber;) {
    const char32_t r = nextRune(s, i);
    // Broken bytes arrive here as U+FFFD and count as clean, so callers must have run validUTF8
    // first.
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || nichtzeichen(r)) sauber = r == '\t' || r == '\n' || r == '\r';
  }
  return sauber;
}

}  // namespace

std::optional<std::string> eingabeText(std::string_view s) {
  if (!validUTF8(s)) return std::nullopt;
  if (schonSauber(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t r = nextRune(s, i);
    const bool steuer = r < 0x20 || (r >= 0x7F && r <= 0x9F);
    if (steuer && r != '\t' && r != '\n' && r != '\r') continue;
    if (nichtzeichen(r)) continue;
    // Copies the original bytes of the character instead of encoding it again; "a", U+0000, "b"
    // becomes "ab".
    out.append(s.substr(start, i - start));
  }
  return out;
}

void importTextPruefen(std::string& text, std::string_view wo) {
  // Nearly every imported text is clean: it stays as it is, uncopied.
  if (validUTF8(text) && schonSauber(text)) return;
  auto t = eingabeText(text);
  // Thrown before text is assigned, so the caller's string is unchanged on failure.
  if (!t) throw Invalid(std::string(wo) + ": enthält Zeichen, die kein gültiges UTF-8 sind.");
  text = std::move(*t);
}

std::string importOrt(size_t zeile, std::string_view feld) {
  // The field name may itself come from the file, so it is cleaned too; one that is not valid
  // UTF-8 appears as "?".
  return "Zeile " + std::to_string(zeile) + ", Feld „" + eingabeText(feld).value_or("?") + "“";
}

namespace {

// The characters of Windows-1252 at 0x80 to 0x9F (0 where the code page
// has none).
constexpr char32_t kCP1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::optional<unsigned char> cp1252Byte(char32_t cp) {
  // ASCII and A0 to FF have the same number in both encodings. The rest is searched in the table,
  // where the index plus 0x80 is the byte: U+201E at index 4 gives 0x84.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  if (cp == 0) return std::nullopt;
  for (int k = 0; k < 32; ++k)
    if (kCP1252[k] == cp) return static_cast<unsigned char>(0x80 + k);
  return std::nullopt;
}

bool inCP1252(char32_t cp) { return cp1252Byte(cp).has_value(); }

std::string nachCP1252(std::string_view utf8, char ersatz) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // nextRune moves i on. An invalid byte comes back as U+FFFD, which the page lacks, so each one
    // yields one ersatz.
    const auto b = cp1252Byte(nextRune(utf8, i));
    out += b ? static_cast<char>(*b) : ersatz;
  }
  return out;
}

std::string asciiUmschrift(std::string_view s) {
  struct Paar {
    char32_t cp;
    const char* ascii;
  };
  static constexpr Paar kUmschrift[] = {
      {U'ä', "ae"}, {U'ö', "oe"}, {U'ü', "ue"}, {U'Ä', "Ae"}, {U'Ö', "Oe"}, {U'Ü', "Ue"}, {U'ß', "ss"},
      {U'ẞ', "SS"}, {U'à', "a"},  {U'á', "a"},  {U'â', "a"},  {U'ã', "a"},  {U'å', "a"},  {U'è', "e"},
      {U'é', "e"},  {U'ê', "e"},  {U'ë', "e"},  {U'ì', "i"},  {U'í', "i"},  {U'î', "i"},  {U'ï', "i"},
      {U'ò', "o"},  {U'ó', "o"},  {U'ô', "o"},  {U'õ', "o"},  {U'ø', "o"},  {U'ù', "u"},  {U'ú', "u"},
      {U'û', "u"},  {U'ý', "y"},  {U'ÿ', "y"},  {U'ç', "c"},  {U'ñ', "n"},  {U'æ', "ae"}, {U'œ', "oe"},
      {U'À', "A"},  {U'Á', "A"},  {U'Â', "A"},  {U'Ã', "A"},  {U'Å', "A"},  {U'È', "E"},  {U'É', "E"},
      {U'Ê', "E"},  {U'Ë', "E"},  {U'Ì', "I"},  {U'Í', "I"},  {U'Î', "I"},  {U'Ï', "I"},  {U'Ò', "O"},
      {U'Ó', "O"},  {U'Ô', "O"},  {U'Õ', "O"},  {U'Ø', "O"},  {U'Ù', "U"},  {U'Ú', "U"},  {U'Û', "U"},
      {U'Ý', "Y"},  {U'Ç', "C"},  {U'Ñ', "N"},  {U'Æ', "AE"}, {U'Œ', "OE"}, {U'ł', "l"},  {U'Ł', "L"},
      {U'š', "s"},  {U'Š', "S"},  {U'ž', "z"},  {U'Ž', "Z"},  {U'č', "c"},  {U'Č', "C"},  {U'ř', "r"},
      {U'Ř', "R"},  {U'ě', "e"},  {U'Ě', "E"},  {U'ő', "o"},  {U'Ő', "O"},  {U'ű', "u"},  {U'Ű', "U"},
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    const size_t von = i;
    const char32_t cp = nextRune(s, i);
    const char* ersatz = nullptr;
    for (const auto& p : kUmschrift)
      if (p.cp == cp) ersatz = p.ascii;
    if (ersatz) out += ersatz;
    else out.append(s.substr(von, i - von));
  }
  return out;
}

}  // namespace kh
