// Text and number functions of the ODS writer and reader.
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "odswriter/intern.h"
#include "common/utf8.h"

namespace kh::odswriter {

namespace {

bool fortsetzung(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the UTF-8 character at s[i] with the usual validity rules (no
// overlong forms, no surrogates, nothing above U+10FFFF). Returns its length,
// or 0 for an invalid byte.
size_t dekodiere(std::string_view s, size_t i, char32_t& cp) {
  // Reads without a bounds check, so each use beyond b(0) must follow a test of rest.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t rest = s.size() - i;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte characters start at C2. C3 A4
  // gives 3 shifted left by 6 plus 24 hex, which is U+00E4.
  if (c >= 0xC2 && c <= 0xDF) {
    if (rest < 2 || !fortsetzung(b(1))) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (rest < 3) return 0;
    // After E0 a second byte below A0 would be an overlong form, after ED one above 9F a
    // surrogate.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (b(1) < lo || b(1) > hi || !fortsetzung(b(2))) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (rest < 4) return 0;
    // After F0 the second byte starts at 90 to rule out overlong forms; after F4 it ends at 8F,
    // which keeps the result within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (b(1) < lo || b(1) > hi || !fortsetzung(b(2)) || !fortsetzung(b(3))) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}


bool xmlErlaubt(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool istLeerraum(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Plain ASCII without control characters other than TAB, LF and CR needs no
// repair; most texts are like that.
bool einfach(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
  return true;
}

// Counts the bytes that begin a character, which equals the number of characters only for valid
// UTF-8.
size_t zeichenzahl(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if (!fortsetzung(c)) ++n;
  return n;
}

// The first n characters of valid UTF-8.
std::string_view ersteZeichen(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size(); ++i) {
    if (!fortsetzung(static_cast<unsigned char>(s[i]))) {
      // Stops at the first byte of the character after the nth, so the nth keeps its continuation
      // bytes: ä followed by b with n = 1 gives 2 bytes.
      if (n == 0) break;
      --n;
    }
  }
  return s.substr(0, i);
}

// Maps each valid character to one lowercase character and copies invalid bytes unchanged.
// ausgabeNamen uses the result only as a key for comparing names.
std::string kleinschreibung(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = dekodiere(s, i, cp);
    if (len == 0) {
      out.push_back(s[i++]);
      continue;
    }
    appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    i += len;
  }
  return out;
}

void escapeRoh(std::string& out, std::string_view s) {
  // The runs between the characters to escape go in whole: a byte at a time
  // made the text of a large sheet a good part of writing it.
  size_t lauf = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* ersatz;
    switch (s[i]) {
      case '&': ersatz = "&amp;"; break;
      case '<': ersatz = "&lt;"; break;
      case '>': ersatz = "&gt;"; break;
      case '"': ersatz = "&quot;"; break;
      case '\'': ersatz = "&apos;"; break;
      // This continues the for loop and skips the append below, so an ordinary byte just lengthens
      // the pending run.
      default: continue;
    }
    out.append(s.data() + lauf, i - lauf);
    out += ersatz;
    lauf = i + 1;
  }
  out.append(s.data() + lauf, s.size() - lauf);
}

}  // namespace

// Makes text fit for XML. Invalid bytes leave a visible replacement character, while valid
// characters that XML forbids, such as U+0001, vanish without one.
std::string xmlZeichen(std::string_view s) {
  if (einfach(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool inUngueltig = false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = dekodiere(s, i, cp);
    if (len == 0) {
      // Each run of invalid bytes becomes one replacement character.
      if (!inUngueltig) out += "\xEF\xBF\xBD";
      inUngueltig = true;
      ++i;
      continue;
    }
    inUngueltig = false;
    if (xmlErlaubt(cp)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

void escapeXMLAnhaengen(std::string& out, std::string_view s) {
  if (einfach(s)) {
    escapeRoh(out, s);
  } else {
    escapeRoh(out, xmlZeichen(s));
  }
}

std::string escapeXML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  escapeXMLAnhaengen(out, s);
  return out;
}

// Cuts to at most 32767 characters: 32766 are kept and the ellipsis is the last. The byte length
// is tested first because it is never below the character count, which spares short texts the
// counting.
std::string zellText(std::string_view s) {
  std::string t = xmlZeichen(s);
  if (t.size() > 32767 && zeichenzahl(t) > 32767) {
    t.resize(ersteZeichen(t, 32766).size());
    t += "\xE2\x80\xA6";  // …
  }
  return t;
}

// Writes the content of one paragraph: a CR is dropped, an LF becomes a blank and a TAB an
// element. The text before a TAB is flushed first, so that it is escaped and stands ahead of the
// element, which must not be escaped.
void textAbsatzAnhaengen(std::string& out, std::string_view s) {
  if (s.find_first_of("\r\n\t") == std::string_view::npos) {
    escapeXMLAnhaengen(out, s);
    return;
  }
  std::string piece;
  auto fertig = [&] {
    escapeXMLAnhaengen(out, piece);
    piece.clear();
  };
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') {
      piece.push_back(' ');
    } else if (c == '\t') {
      fertig();
      out += "<text:tab/>";
    } else {
      piece.push_back(c);
    }
  }
  fertig();
}

void zellAbsaetzeAnhaengen(std::string& out, std::string_view s) {
  // Printable ASCII, the bulk of a long sheet, is one paragraph that needs
  // nothing but escaping: one look at each byte instead of four.
  if (s.size() <= 32767 &&
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) - 0x20u < 0x60u; })) {
    out += "<text:p>";
    escapeRoh(out, s);
    out += "</text:p>";
    return;
  }
  const std::string t = zellText(s);
  size_t start = 0;
  // Runs at least once, so an empty text still gives a paragraph, and a text ending in LF gives an
  // empty last one.
  for (;;) {
    size_t lf = t.find('\n', start);
    // textAbsatz drops every CR, so a CR LF pair ends a paragraph like LF.
    std::string_view teil = std::string_view(t).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    out += "<text:p>";
    textAbsatzAnhaengen(out, teil);
    out += "</text:p>";
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

std::string textAbsatz(std::string_view s) {
  std::string out;
  textAbsatzAnhaengen(out, s);
  return out;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t len = dekodiere(s, b, cp);
    if (len == 0 || !istLeerraum(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && fortsetzung(static_cast<unsigned char>(s[start]))) --start;
    char32_t cp;
    size_t len = dekodiere(s, start, cp);
    // A length that does not reach e means stray bytes at the end; they are not blanks, so
    // trimming stops.
    if (len == 0 || start + len != e || !istLeerraum(cp)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// The order matters: characters are replaced, blanks trimmed, apostrophes stripped from both ends,
// then the name is cut to 31 characters and trimmed again, since the cut may leave a blank at the
// end. An empty result means that no usable name is left, and ausgabeNamen then numbers the sheet.
std::string excelBlattname(std::string_view name) {
  std::string s = xmlZeichen(name);
  for (char& c : s) {
    switch (c) {
      case '\t': case '\n': case '\r': c = ' '; break;
      case '*': case '/': case ':': case '?': case '[': case '\\': case ']': c = '-'; break;
      default: break;
    }
  }
  s = trimSpace(s);
  size_t b = s.find_first_not_of('\'');
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of('\'') - b + 1);
  if (zeichenzahl(s) > 31) s = trimSpace(ersteZeichen(s, 31));
  return s;
}

// Returns one name per sheet, in sheet order, unique without regard to case: Daten followed by
// DATEN gives DATEN (2).
std::vector<std::string> ausgabeNamen(const File& f) {
  std::vector<std::string> out;
  std::set<std::string> vergeben;
  size_t p = 0;
  for (const auto& sh : f.sheets()) {
    ++p;
    std::string basis = excelBlattname(sh->name);
    if (basis.empty()) basis = "Tabelle" + std::to_string(p);
    std::string kandidat = basis;
    for (int k = 2; vergeben.count(kleinschreibung(kandidat)); ++k) {
      std::string suffix = " (" + std::to_string(k) + ")";
      size_t sl = zeichenzahl(suffix);
      // Keeps base and suffix within 31 characters: for a base of 31 and a suffix of 4, the blank
      // and (2), the base is cut to 27.
      if (zeichenzahl(basis) + sl > 31) basis = std::string(ersteZeichen(basis, 31 - sl));
      size_t e = basis.find_last_not_of(' ');
      kandidat = (e == std::string::npos ? std::string() : basis.substr(0, e + 1)) + suffix;
    }
    vergeben.insert(kleinschreibung(kandidat));
    out.push_back(std::move(kandidat));
  }
  return out;
}

// ---- numbers ----

void kuerzesteZahlAnhaengen(std::string& out, double v) {
  if (std::isnan(v)) return out.append("NaN"), void();
  if (std::isinf(v)) return out.append(v > 0 ? "+Inf" : "-Inf"), void();
  // A double has at most 309 digits before the point, and its shortest form about 325 after it, so
  // 400 bytes are enough.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string kuerzesteZahl(double v) {
  std::string out;
  kuerzesteZahlAnhaengen(out, v);
  return out;
}

namespace {

// The fixed form into buf (room for 400 + decimals characters); its end.
char* festeStellenIn(char* buf, size_t groesse, double v, int decimals) {
  return std::to_chars(buf, buf + groesse, v, std::chars_format::fixed, decimals).ptr;
}

// Short enough for the stack: the longest fixed form of a double has 309
// integer digits.
constexpr int kStapelStellen = 100;

}  // namespace

// Rounds the exact binary value, so 2.675 with 2 places gives 2.67. Negative decimals count as 0,
// and a value that is not finite comes back as a word such as NaN.
std::string festeStellen(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(v)) return kuerzesteZahl(v);
  if (decimals <= kStapelStellen) {
    char buf[400 + kStapelStellen];
    return std::string(buf, festeStellenIn(buf, sizeof buf, v, decimals));
  }
  std::string buf(static_cast<size_t>(decimals) + 400, '\0');
  buf.resize(static_cast<size_t>(festeStellenIn(buf.data(), buf.size(), v, decimals) - buf.data()));
  return buf;
}

// Works on the rounded digit string: 1234.5 with 2 places is 1234.50, split into 1234 and 50 and
// written as 1.234,50.
void germanThousandsAnhaengen(std::string& out, double v, int decimals) {
  if (decimals < 0) decimals = 0;
  char buf[400 + kStapelStellen];
  std::string lang;
  std::string_view s;
  if (std::isfinite(v) && decimals <= kStapelStellen) {
    s = std::string_view(buf, size_t(festeStellenIn(buf, sizeof buf, v, decimals) - buf));
  } else {
    lang = festeStellen(v, decimals);
    s = lang;
  }
  // The sign goes out first so that it does not count as a digit in the grouping.
  if (!s.empty() && s[0] == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::string_view bruch = decimals > 0 ? s.substr(s.size() - size_t(decimals)) : std::string_view();
  const std::string_view ganz = decimals > 0 ? s.substr(0, s.size() - size_t(decimals) - 1) : s;
  // The first group takes the remainder, or three digits if there is none; otherwise 123456 would
  // begin with a point.
  size_t erste = ganz.size() % 3;
  if (erste == 0) erste = 3;
  out.append(ganz.substr(0, erste));
  for (size_t i = erste; i < ganz.size(); i += 3) {
    out.push_back('.');
    out.append(ganz.substr(i, 3));
  }
  if (decimals > 0) {
    out.push_back(',');
    out.append(bruch);
  }
}

std::string germanThousands(double v, int decimals) {
  std::string out;
  germanThousandsAnhaengen(out, v, decimals);
  return out;
}

std::string formatNumberDE2(double v) {
  std::string s = festeStellen(v, 2);
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  return s;
}

// std::from_chars takes no leading plus, so one is removed. Leftover characters, overflow and the
// words inf and nan, which from_chars would read, give nullopt.
std::optional<double> leseZahl(std::string_view z) {
  if (!z.empty() && z[0] == '+') z.remove_prefix(1);
  if (z.empty() || z[0] == '+') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), v);
  if (ec != std::errc() || p != z.data() + z.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Unreadable values are returned unchanged. Others lose exponents and trailing zeros: 1E3 becomes
// 1000 and 19.990 becomes 19,99.
std::string odsZahlAlsText(std::string_view value) {
  auto v = leseZahl(value);
  if (!v) return std::string(value);
  std::string s = kuerzesteZahl(*v);
  if (auto pos = s.find('.'); pos != std::string::npos) s[pos] = ',';
  return s;
}

}  // namespace kh::odswriter
