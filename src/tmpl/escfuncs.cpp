// The escaping functions the escaper attaches to actions, one per context.
// Each sees a value (with its content kind) and appends the escaped text.
#include <array>
#include <charconv>
#include <cstdio>

#include "tmpl/context.h"
#include "tmpl/format.h"

namespace kh::tmpl::detail {

namespace {

// Written in place of a value that a filter refuses. It consists of letters only, so escapers that
// run after the filter leave it unchanged. Where a URL is expected a # goes in front, which makes
// it a mere fragment.
constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

using Table = std::array<const char*, 128>;

// An entry is the replacement for that ASCII byte; null means the byte stays. Without withAmp the
// & is kept, so references already present survive: "&lt;" stays "&lt;" instead of becoming
// "&amp;lt;". With nospace the characters that end or upset an unquoted value are added.
Table makeHtmlTable(bool withAmp, bool nospace) {
  Table t{};
  // A NUL becomes U+FFFD. The nospace tables write it as a reference, matching htmlReplace, which
  // in that mode also writes U+FFFD itself as a reference.
  t[0] = nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
  t['"'] = "&#34;";
  if (withAmp) t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  if (nospace) {
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\v'] = "&#11;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t[' '] = "&#32;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

// These four differ only in whether & is replaced and whether blanks are. The Norm ones are for
// values that are already HTML. marksFor tells tables apart by address, so pass these objects
// themselves and not copies.
const Table kHtml = makeHtmlTable(true, false);
const Table kHtmlNorm = makeHtmlTable(false, false);
const Table kNospace = makeHtmlTable(true, true);
const Table kNospaceNorm = makeHtmlTable(false, true);

// The bytes a table replaces, marked for a quick run over the others.
using Marks = std::array<uint8_t, 256>;
Marks marksOf(const Table& t) {
  // Bytes from 0x80 up lie outside the table and stay zero, so UTF-8 sequences are passed over and
  // a marked byte is always a valid table index.
  Marks m{};
  for (size_t c = 0; c < t.size(); ++c) m[c] = t[c] != nullptr;
  return m;
}
// Must stay below the tables. Objects in one file are initialized from top to bottom, and marks
// taken from a table not yet filled would be all zero, letting every character through unescaped.
const Marks kHtmlMarks = marksOf(kHtml);
const Marks kHtmlNormMarks = marksOf(kHtmlNorm);

// Knows just two tables: whatever is not kHtml gets the marks of kHtmlNorm. The nospace tables
// therefore must not come here, which holds because they are passed with badRunes false.
const Marks& marksFor(const Table& t) { return &t == &kHtml ? kHtmlMarks : kHtmlNormMarks; }

// Replaces the ASCII characters of the table. With badRunes false, code
// points that some browsers refuse in unquoted values are written as
// references too.
void htmlReplace(std::string& out, std::string_view s, const Table& t, bool badRunes) {
  // The text from written up to i is checked but not yet copied; it is appended in one piece when
  // a replacement is due and once more at the end. For "a<b" that is "a", then "&lt;" with written
  // at 2, then "b". The other replacing loops below work the same way.
  size_t written = 0;
  size_t i = 0;
  if (badRunes) {
    // Every byte outside the table stays: runs over them four at a time.
    const Marks& m = marksFor(t);
    // Unsigned, because the bytes serve as indexes and a plain char could be negative.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (;;) {
      while (i + 4 <= n && !(m[p[i]] | m[p[i + 1]] | m[p[i + 2]] | m[p[i + 3]])) i += 4;
      while (i < n && !m[p[i]]) ++i;
      if (i == n) break;
      out.append(s.data() + written, i - written);
      out += t[p[i]];
      written = ++i;
    }
    out.append(s.data() + written, n - written);
    return;
  }
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* r = t[c]) {
        out.append(s.substr(written, i - written));
        out += r;
        written = i + 1;
      }
      ++i;
      continue;
    }
    if (badRunes) {
      ++i;
      continue;
    }
    size_t len = 0;
    // len receives the number of bytes the code point takes, and the loop moves on by it, so it
    // must not come back as zero.
    uint32_t r = decodeRune(s, i, len);
    // Noncharacters and the specials at the end of the plane. U+FDD0, for example, is written as
    // &#xfdd0;. With at most four hex digits the text fits the buffer easily.
    if ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF)) {
      out.append(s.substr(written, i - written));
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%x;", r);
      out += buf;
      written = i + len;
    }
    i += len;
  }
  out.append(s.substr(written));
}

Table makeJsStrTable(bool norm) {
  Table t{};
  t[0] = "\\u0000";
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\v'] = "\\u000b";
  t['\f'] = "\\f";
  t['\r'] = "\\r";
  t['"'] = "\\u0022";
  t['`'] = "\\u0060";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  if (!norm) t['\\'] = "\\\\";
  return t;
}

const Table kJsStr = makeJsStrTable(false);
const Table kJsStrNorm = makeJsStrTable(true);

// Like the string table, but the characters with a meaning in regular expressions are escaped too,
// so that the value matches itself: "a.b(" becomes a\.b\(. There is no norm version, so
// backslashes are always doubled.
const Table kJsRegexp = [] {
  Table t{};
  t[0] = "\\u0000";
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\v'] = "\\u000b";
  t['\f'] = "\\f";
  t['\r'] = "\\r";
  t['"'] = "\\u0022";
  t['$'] = "\\$";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['('] = "\\(";
  t[')'] = "\\)";
  t['*'] = "\\*";
  t['+'] = "\\u002b";
  t['-'] = "\\-";
  t['.'] = "\\.";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['?'] = "\\?";
  t['['] = "\\[";
  t['\\'] = "\\\\";
  t[']'] = "\\]";
  t['^'] = "\\^";
  t['{'] = "\\{";
  t['|'] = "\\|";
  t['}'] = "\\}";
  t['`'] = "\\u0060";
  return t;
}();

// Replaces table characters, U+2028 and U+2029 (line ends in scripts).
void jsReplace(std::string& out, std::string_view s, const Table& t) {
  size_t written = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* r = t[c]) {
        out.append(s.substr(written, i - written));
        out += r;
        written = i + 1;
      }
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t r = decodeRune(s, i, len);
    // Both need three bytes in UTF-8 and so cannot be table entries. Other code points outside
    // ASCII are copied as they are.
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(written, i - written));
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      written = i + len;
    }
    i += len;
  }
  out.append(s.substr(written));
}

// Looks at the scheme only. Without a colon, or with a slash before the first one as in "/a:b",
// there is no scheme and the URL passes. Otherwise the lowercased text before the colon must be
// exactly one of three names, so "JaVaScRiPt:alert(1)" fails, and so does "a?t=12:30", whose part
// before the colon is "a?t=12".
bool isSafeURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view proto = s.substr(0, colon);
    if (proto.find('/') == std::string_view::npos) {
      std::string p(proto);
      for (char& c : p) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      if (p != "http" && p != "https" && p != "mailto") return false;
    }
  }
  return true;
}

// Percent-encodes what must not stand in a URL; when norm is set, reserved
// characters and valid escapes are kept (the value is a URL, not a part).
// What processURL does with each byte: keep it, keep it only when
// normalizing (reserved characters), keep a valid escape only when
// normalizing, or escape it.
enum class UrlByte : uint8_t { Escape, Keep, KeepIfNorm, Percent };

constexpr std::array<UrlByte, 256> makeUrlBytes() {
  // Zero is UrlByte::Escape, so whatever is not listed below gets encoded: blanks, quotes, control
  // characters and each byte of a UTF-8 sequence.
  std::array<UrlByte, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) t[c] = UrlByte::Keep;
  }
  for (char c : std::string_view("-._~")) t[static_cast<unsigned char>(c)] = UrlByte::Keep;
  // Round brackets and the single quote are missing from this list, so they are encoded even in a
  // complete URL: "javascript:trusted()" ends in %28%29.
  for (char c : std::string_view("!#$&*+,/:;=?@[]")) t[static_cast<unsigned char>(c)] = UrlByte::KeepIfNorm;
  t['%'] = UrlByte::Percent;
  return t;
}
constexpr std::array<UrlByte, 256> kUrlBytes = makeUrlBytes();

// With norm false the value is one part of a URL, so "a/b" becomes "a%2fb" and "%2f" becomes
// "%252f". With norm true both stay as they are.
void processURL(std::string& out, std::string_view s, bool norm) {
  static const char* hex = "0123456789abcdef";
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (kUrlBytes[c]) {
      // continue goes on with the for loop and leaves the byte in the pending run; break only
      // leaves the switch and leads to the encoding below.
      case UrlByte::Keep: continue;
      case UrlByte::KeepIfNorm:
        if (norm) continue;
        break;
      case UrlByte::Percent:
        // A percent sign counts as an escape only with two hex digits behind it. "%zz" or a % at
        // the very end becomes %25, and the length check keeps the lookups inside s.
        if (norm && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) continue;
        break;
      case UrlByte::Escape: break;
    }
    out.append(s.substr(written, i - written));
    // Not terminated by a NUL, hence the append with a length.
    const char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(esc, 3);
    written = i + 1;
  }
  out.append(s.substr(written));
}

bool isHTMLSpace(char c) { return c <= 0x20 && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'); }

// Handles the one candidate in [left, right), which is the text between two commas. " /a.png 2x"
// is split into leading blank, URL and descriptor; just the URL is encoded, the rest is copied. If
// either part is refused, the whole candidate including its blanks is replaced. An empty candidate
// passes and adds nothing.
void filterSrcsetElement(std::string& out, std::string_view s, size_t left, size_t right) {
  size_t start = left;
  while (start < right && isHTMLSpace(s[start])) ++start;
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (isHTMLSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    bool metadataOk = true;
    // Only letters, digits and blanks may follow the URL, so "2x" and "100w" pass, while "1.5x" is
    // refused because of the dot.
    for (size_t i = end; i < right; ++i) {
      char c = s[i];
      if (!isHTMLSpace(c) && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        metadataOk = false;
        break;
      }
    }
    if (metadataOk) {
      out.append(s.substr(left, start - left));
      processURL(out, url, true);
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out += '#';
  out += kFilterFailsafe;
}

bool isCSSSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Null means the character stays. The hex escapes are written without an ending, so the caller
// must separate them from what follows.
const char* cssReplacement(unsigned char c) {
  switch (c) {
    case 0: return "\\0";
    case '\t': return "\\9";
    case '\n': return "\\a";
    case '\f': return "\\c";
    case '\r': return "\\d";
    case '"': return "\\22";
    case '&': return "\\26";
    case '\'': return "\\27";
    case '(': return "\\28";
    case ')': return "\\29";
    case '+': return "\\2b";
    case '/': return "\\2f";
    case ':': return "\\3a";
    case ';': return "\\3b";
    case '<': return "\\3c";
    case '>': return "\\3e";
    case '\\': return "\\\\";
    case '{': return "\\7b";
    case '}': return "\\7d";
    default: return nullptr;
  }
}

void cssEscape(std::string& out, std::string_view s) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* r = cssReplacement(static_cast<unsigned char>(s[i]));
    if (!r) continue;
    out.append(s.substr(written, i - written));
    out += r;
    written = i + 1;
    // A hex digit or space after a hex escape would be read as part of it.
    if (std::string_view(r) != "\\\\" && (written == s.size() || isHex(s[written]) || isCSSSpace(s[written]))) {
      // CSS swallows one blank after a hex escape. "(1" therefore becomes "\28 1", and an original
      // blank is kept by writing a second one. At the end of the value the blank is added as well,
      // because the template text that follows is not known here. "\\" is no hex escape and needs
      // none.
      out += ' ';
    }
  }
  out.append(s.substr(written));
}

bool isCSSNmchar(unsigned char c) {
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void cssValueFilter(std::string& out, std::string_view s, Content t) {
  if (t == Content::CSS) {
    out.append(s);
    return;
  }
  // The decoded text is both checked and written, so what goes out is exactly what was looked at.
  // It is appended only after all checks, which means the output holds either the whole value or
  // the placeholder.
  std::string b = decodeCSS(s);
  std::string id;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[': case '\\':
      case ']': case '`': case '{': case '}': case '<': case '>':
        out += kFilterFailsafe;
        return;
      case '-':
        // No "<!--" or "-->"; "--" has no place in values.
        if (i != 0 && b[i - 1] == '-') {
          out += kFilterFailsafe;
          return;
        }
        id += '-';
        break;
      default:
        if (c < 0x80 && isCSSNmchar(c)) id += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFilterFailsafe;
    return;
  }
  out += b;
}

// Writes a complete script expression. Content marked JS goes out unchanged, and JSStr is already
// escaped and only gets its quotes. Everything else becomes JSON, including strings marked as HTML
// or URL.
void jsValEscape(std::string& out, const Value& v) {
  if (v.kind() == Kind::String && v.contentKind() == Content::JS) {
    out.append(v.str());
    return;
  }
  if (v.kind() == Kind::String && v.contentKind() == Content::JSStr) {
    out += '"';
    out.append(v.str());
    out += '"';
    return;
  }
  // A buffer of its own, so that nothing half written reaches out when appendJSON throws.
  std::string b;
  try {
    appendJSON(b, v);
  } catch (const std::exception& e) {
    std::string msg = e.what();
    auto replaceAll = [&](std::string_view from, std::string_view to) {
      for (size_t p = msg.find(from); p != std::string::npos; p = msg.find(from, p + to.size())) {
        msg.replace(p, from.size(), to);
      }
    };
    replaceAll("*/", "* /");
    replaceAll("</script", "\\x3C/script");
    replaceAll("<!--", "\\x3C!--");
    out += " /* " + msg + " */null ";
    return;
  }
  if (b.empty()) {
    out += " null ";
    return;
  }
  // Keep numbers and names from running into keywords around them.
  auto identPart = [](char c) {
    return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // Either end is enough for blanks on both sides: 42 and -5 become " 42 " and " -5 ", while a
  // list or a quoted string has its own delimiters and gets none. Without them "return{{.N}}"
  // would come out as return42.
  bool padded = identPart(b.front()) || identPart(b.back());
  if (padded) out += ' ';
  out += b;
  if (padded) out += ' ';
}

// url.QueryEscape: the unreserved characters stay, a blank becomes "+".
void queryEscape(std::string& out, std::string_view s) {
  // Upper-case digits here, lower-case ones in processURL. "<Hello>" gives %3CHello%3E, which a
  // later processURL with norm leaves alone; without norm its percent signs would be encoded
  // again.
  static const char* hex = "0123456789ABCDEF";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// The built-in html: escapes whatever the value's kind.
void htmlEscapeString(std::string& out, std::string_view s) {
  // Differs from kHtml in that + stays as it is.
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* r = nullptr;
    switch (s[i]) {
      case 0: r = "\xEF\xBF\xBD"; break;
      case '"': r = "&#34;"; break;
      case '\'': r = "&#39;"; break;
      case '&': r = "&amp;"; break;
      case '<': r = "&lt;"; break;
      case '>': r = "&gt;"; break;
      default: continue;
    }
    out.append(s.substr(written, i - written));
    out += r;
    written = i + 1;
  }
  out.append(s.substr(written));
}

}  // namespace

void applyEscaper(Esc e, std::string& out, const Value& v) {
  // Handled before the switch because it needs the value with its kind, numbers and lists
  // included, and not the text made by stringify.
  if (e == Esc::JsValEscaper) {
    jsValEscape(out, v);
    return;
  }
  // A whole number is digits and a sign, which none of the HTML escapers
  // changes: written straight away (ids stand many times in a row of a
  // long table).
  if (v.kind() == Kind::Int && (e == Esc::HtmlEscaper || e == Esc::AttrEscaper || e == Esc::RcdataEscaper ||
                                e == Esc::NospaceEscaper || e == Esc::Html)) {
    // Enough for a 64-bit number, which takes at most 20 characters with its sign. to_chars adds
    // no NUL, so the length comes from the returned end.
    char zahl[24];
    const auto ende = std::to_chars(zahl, zahl + sizeof zahl, v.integer()).ptr;
    out.append(zahl, size_t(ende - zahl));
    return;
  }
  // s can point into buf, so buf has to live as long as s is in use.
  std::string buf;
  std::string_view s = stringify(v, buf);
  Content t = v.contentKind();
  switch (e) {
    case Esc::HtmlEscaper:
      if (t == Content::HTML) {
        out.append(s);
      } else {
        htmlReplace(out, s, kHtml, true);
      }
      return;
    case Esc::AttrEscaper:
      if (t == Content::HTML) {
        // Tags make no sense inside an attribute and are removed first; the references left in the
        // text are then kept by the Norm table. "&iexcl;<b>Hello</b>" becomes "&iexcl;Hello".
        htmlReplace(out, stripTags(s), kHtmlNorm, true);
      } else {
        htmlReplace(out, s, kHtml, true);
      }
      return;
    case Esc::RcdataEscaper:
      // Tags are not removed here: in a textarea or title they are shown as text, so they are
      // escaped, and just the references of HTML content are kept.
      htmlReplace(out, s, t == Content::HTML ? kHtmlNorm : kHtml, true);
      return;
    case Esc::NospaceEscaper:
      if (t == Content::HTML) {
        htmlReplace(out, stripTags(s), kNospaceNorm, false);
      } else {
        htmlReplace(out, s, kNospace, false);
      }
      return;
    case Esc::NameFilter: {
      // The content is a whole attribute with name and value, such as onclick="go()", and is
      // written unchanged.
      if (t == Content::HTMLAttr) {
        out.append(s);
        return;
      }
      // An empty name would let the next value become this attribute's.
      if (s.empty()) {
        out += kFilterFailsafe;
        return;
      }
      std::string lower(s);
      for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      // Names whose values need special treatment are refused, since a name known only at run time
      // cannot change how its value is escaped. "onclick" fails here, "checked" passes.
      if (attrType(lower) != ContentType::Plain) {
        out += kFilterFailsafe;
        return;
      }
      // After this only lower-case letters and digits are left, so names with a hyphen are refused
      // as well. The lowercased form is what gets written.
      for (char c : lower) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
          out += kFilterFailsafe;
          return;
        }
      }
      out += lower;
      return;
    }
    // Writes nothing: a value inside a comment disappears along with it.
    case Esc::CommentEscaper:
      return;
    case Esc::CssEscaper:
      cssEscape(out, s);
      return;
    case Esc::CssValueFilter:
      cssValueFilter(out, s, t);
      return;
    case Esc::JsRegexpEscaper: {
      size_t before = out.size();
      jsReplace(out, s, kJsRegexp);
      // /{{.}}/ must not become a line comment when the value is empty.
      if (out.size() == before) out += "(?:)";
      return;
    }
    case Esc::JsStrEscaper:
      jsReplace(out, s, t == Content::JSStr ? kJsStrNorm : kJsStr);
      return;
    case Esc::UrlEscaper:
      processURL(out, s, t == Content::URL);
      return;
    case Esc::UrlNormalizer:
      processURL(out, s, true);
      return;
    // Checks the scheme but encodes nothing, so blanks and quotes are still in the text and a
    // later escaper in the chain has to deal with them.
    case Esc::UrlFilter:
      if (t == Content::URL || isSafeURL(s)) {
        out.append(s);
      } else {
        out += '#';
        out += kFilterFailsafe;
      }
      return;
    case Esc::SrcsetEscaper: {
      if (t == Content::Srcset) {
        out.append(s);
        return;
      }
      if (t == Content::URL) {
        // Content marked as URL is one single source. Normalizing encodes its blanks, so no part
        // of it can be taken for a descriptor, and the commas follow below: "/a b,c" becomes
        // "/a%20b%2cc".
        std::string n;
        processURL(n, s, true);
        // Commas separate the sources.
        for (char c : n) {
          if (c == ',') {
            out += "%2c";
          } else {
            out += c;
          }
        }
        return;
      }
      // Each candidate is judged alone, so a refused one does not take its neighbours with it:
      // "javascript:alert(1) 1x, /a.png 2x" becomes "#ZgotmplZ, /a.png 2x". The last one has no
      // comma behind it and is handled after the loop.
      size_t written = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ',') {
          filterSrcsetElement(out, s, written, i);
          out += ',';
          written = i + 1;
        }
      }
      filterSrcsetElement(out, s, written, s.size());
      return;
    }
    case Esc::Html:
      htmlEscapeString(out, s);
      return;
    case Esc::Urlquery:
      queryEscape(out, s);
      return;
    case Esc::JsValEscaper:
      return;
  }
}

// Runs the escapers in order, each on the result of the one before. An empty list still escapes
// for HTML text. A single escaper writes straight to out; with more, a and b hold the intermediate
// results. They are scratch space whose old contents are lost, so they must be distinct from each
// other and from out, and v must not refer to them.
void applyEscapers(const std::vector<Esc>& esc, std::string& out, const Value& v, std::string& a, std::string& b) {
  if (esc.empty()) {
    applyEscaper(Esc::HtmlEscaper, out, v);
    return;
  }
  if (esc.size() == 1) {
    applyEscaper(esc[0], out, v);
    return;
  }
  a.clear();
  applyEscaper(esc[0], a, v);
  // Covers only the escapers between the first and the last. Each reads a and writes b, then the
  // two are swapped so that a holds the newest result again. With two escapers the loop does not
  // run.
  for (size_t i = 1; i + 1 < esc.size(); ++i) {
    b.clear();
    applyEscaper(esc[i], b, Value::borrowed(a));
    a.swap(b);
  }
  applyEscaper(esc.back(), out, Value::borrowed(a));
}

}  // namespace kh::tmpl::detail

namespace kh::tmpl {

// Gives callers outside the escaper the same escaping as for plain text in an element: "a < b"
// becomes "a &lt; b". It takes bare text without a content kind, so markup is always escaped, and
// it appends without clearing out.
void htmlTextAnhaengen(std::string& out, std::string_view text) { detail::htmlReplace(out, text, detail::kHtml, true); }

}  // namespace kh::tmpl
