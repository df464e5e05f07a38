// Context transitions over HTML, script and style text, modelled on the
// way browsers tokenize them.
#include "tmpl/context.h"

#include <algorithm>
#include <map>

#include "tmpl/format.h"
#include "common/utf8.h"
#include "common/strings.h"

namespace kh::tmpl::detail {

namespace {

constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCommentEnd = "-->";
constexpr size_t npos = std::string_view::npos;

size_t indexAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string toLowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lowerAscii(c);
  return r;
}


bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiAlphaNum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

size_t eatWhiteSpace(std::string_view s, size_t i) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': break;
      default: return j;
    }
  }
  return s.size();
}

// Index of the end of the attribute name starting at i, or npos with msg
// set on a character that has no place in an attribute name.
size_t eatAttrName(std::string_view s, size_t i, std::string& msg) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>':
        return j;
      case '\'': case '"': case '<':
        msg = "\"";
        msg += s[j];
        msg += "\" in einem Attributnamen: ";
        msg += s.substr(i, 32);
        return npos;
      default: break;
    }
  }
  return s.size();
}

std::pair<size_t, Element> eatTagName(std::string_view s, size_t i) {
  if (i == s.size() || !asciiAlpha(s[i])) return {i, Element::None};
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (asciiAlphaNum(x)) {
      ++j;
      continue;
    }
    // Allow "x-y" or "x:y" but not "x-", "-y", or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && asciiAlphaNum(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  std::string name = toLowerAscii(s.substr(i, j - i));
  Element e = Element::None;
  if (name == "script") e = Element::Script;
  else if (name == "style") e = Element::Style;
  else if (name == "textarea") e = Element::Textarea;
  else if (name == "title") e = Element::Title;
  return {j, e};
}

State elementContentType(Element e) {
  switch (e) {
    case Element::None: return State::Text;
    case Element::Script: return State::JS;
    case Element::Style: return State::CSS;
    case Element::Textarea:
    case Element::Title: return State::RCDATA;
  }
  return State::Text;
}

State attrStartState(AttrKind a) {
  switch (a) {
    case AttrKind::None: return State::Attr;
    case AttrKind::Script: return State::JS;
    case AttrKind::ScriptType: return State::Attr;
    case AttrKind::Style: return State::CSS;
    case AttrKind::URL: return State::URL;
    case AttrKind::Srcset: return State::Srcset;
  }
  return State::Attr;
}

using Step = std::pair<Context, size_t>;

Context withState(State s, Element e = Element::None) {
  Context c;
  c.state = s;
  c.element = e;
  return c;
}

Step tText(const Context& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find('<', k);
    if (i == npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == kCommentStart) return {withState(State::HTMLCmt), i + 4};
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eatTagName(s, i);
    if (j != i) {
      if (end) e = Element::None;
      // An HTML tag.
      return {withState(State::Tag, e), j};
    }
    k = j;
  }
}

bool isJSType(std::string_view mime) {
  // Only the media type counts, without parameters.
  size_t semi = mime.find(';');
  if (semi != npos) mime = mime.substr(0, semi);
  std::string m = toLowerAscii(mime);
  size_t a = m.find_first_not_of(" \t\n\f\r");
  size_t b = m.find_last_not_of(" \t\n\f\r");
  m = a == std::string::npos ? "" : m.substr(a, b - a + 1);
  static const char* types[] = {
      "application/ecmascript", "application/javascript", "application/json", "application/ld+json",
      "application/x-ecmascript", "application/x-javascript", "module", "text/ecmascript",
      "text/javascript", "text/javascript1.0", "text/javascript1.1", "text/javascript1.2",
      "text/javascript1.3", "text/javascript1.4", "text/javascript1.5", "text/jscript",
      "text/livescript", "text/x-ecmascript", "text/x-javascript"};
  for (const char* t : types) {
    if (m == t) return true;
  }
  return false;
}

Step tTag(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') return {withState(elementContentType(c.element), c.element), i + 1};
  std::string msg;
  size_t j = eatAttrName(s, i, msg);
  if (j == npos) return {errorContext(msg), s.size()};
  if (i == j) {
    return {errorContext("erwartet Leerzeichen, Attributname oder Tag-Ende, gefunden: " + std::string(s.substr(i, 32))),
            s.size()};
  }
  std::string attrName = toLowerAscii(s.substr(i, j - i));
  AttrKind attr = AttrKind::None;
  if (c.element == Element::Script && attrName == "type") {
    attr = AttrKind::ScriptType;
  } else {
    switch (attrType(attrName)) {
      case ContentType::URL: attr = AttrKind::URL; break;
      case ContentType::CSS: attr = AttrKind::Style; break;
      case ContentType::JS: attr = AttrKind::Script; break;
      case ContentType::Srcset: attr = AttrKind::Srcset; break;
      default: break;
    }
  }
  Context r = withState(j == s.size() ? State::AttrName : State::AfterName, c.element);
  r.attr = attr;
  return {r, j};
}

Step tAttrName(const Context& c, std::string_view s) {
  std::string msg;
  size_t i = eatAttrName(s, 0, msg);
  if (i == npos) return {errorContext(msg), s.size()};
  Context r = c;
  if (i != s.size()) r.state = State::AfterName;
  return {r, i};
}

Step tAfterName(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Context r = c;
  if (s[i] != '=') {
    // The tag ends or a valueless attribute follows.
    r.state = State::Tag;
    return {r, i};
  }
  r.state = State::BeforeValue;
  return {r, i + 1};
}

Step tBeforeValue(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::SingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::DoubleQuote;
    ++i;
  }
  Context r = c;
  r.state = attrStartState(c.attr);
  r.delim = delim;
  return {r, i};
}

Step tHTMLCmt(const Context& c, std::string_view s) {
  size_t i = s.find(kCommentEnd);
  if (i != npos) return {Context(), i + 3};
  return {c, s.size()};
}

// Index of the end tag "</tag" followed by a separator, or npos.
size_t indexTagEnd(std::string_view s, std::string_view tag) {
  size_t res = 0;
  while (!s.empty()) {
    size_t i = s.find("</");
    if (i == npos) return npos;
    s = s.substr(i + 2);
    if (tag.size() <= s.size() && equalFold(tag, s.substr(0, tag.size()))) {
      s = s.substr(tag.size());
      if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != npos) return res + i;
      res += tag.size();
    }
    res += i + 2;
  }
  return npos;
}

Step tSpecialTagEnd(const Context& c, std::string_view s) {
  if (c.element != Element::None) {
    // An end tag inside a script string or comment is escaped later, not
    // taken as the end of the element.
    if (c.element == Element::Script && (isInScriptLiteral(c.state) || isComment(c.state))) return {c, s.size()};
    std::string_view tag = c.element == Element::Script  ? "script"
                           : c.element == Element::Style ? "style"
                           : c.element == Element::Textarea ? "textarea"
                                                            : "title";
    size_t i = indexTagEnd(s, tag);
    if (i != npos) return {Context(), i};
  }
  return {c, s.size()};
}

Step tAttr(const Context& c, std::string_view s) { return {c, s.size()}; }

Step tURL(const Context& c, std::string_view s) {
  Context r = c;
  if (indexAny(s, "#?") != npos) {
    r.urlPart = UrlPart::QueryOrFrag;
  } else if (s.size() != eatWhiteSpace(s, 0) && c.urlPart == UrlPart::None) {
    r.urlPart = UrlPart::PreQuery;
  }
  return {r, s.size()};
}

bool isJSIdentPart(uint32_t r) {
  return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' || (r >= 'a' && r <= 'z');
}

JsCtx nextJSCtx(std::string_view s, JsCtx preceding) {
  // Trim JS white space, U+2028 and U+2029 included.
  for (;;) {
    if (!s.empty() && std::string_view("\t\n\f\r ").find(s.back()) != npos) {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE2\x80\xA8") {
      s.remove_suffix(3);
    } else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE2\x80\xA9") {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  if (s.empty()) return preceding;
  char c = s.back();
  size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      if (((n - start) & 1) == 1) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
    case '.':
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default: {
      size_t j = n;
      while (j > 0 && isJSIdentPart(static_cast<unsigned char>(s[j - 1]))) --j;
      static const char* kw[] = {"break", "case", "continue", "delete", "do", "else", "finally", "in",
                                 "instanceof", "return", "throw", "try", "typeof", "void"};
      std::string_view word = s.substr(j);
      for (const char* k : kw) {
        if (word == k) return JsCtx::Regexp;
      }
      return JsCtx::DivOp;
    }
  }
}

Step tJS(const Context& c, std::string_view s) {
  Context r = c;
  size_t i = indexAny(s, "\"`'/<-");
  if (i == npos) {
    r.jsCtx = nextJSCtx(s, c.jsCtx);
    return {r, s.size()};
  }
  r.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
  switch (s[i]) {
    case '"': r.state = State::JSDqStr; r.jsCtx = JsCtx::Regexp; break;
    case '\'': r.state = State::JSSqStr; r.jsCtx = JsCtx::Regexp; break;
    case '`': r.state = State::JSBqStr; r.jsCtx = JsCtx::Regexp; break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        r.state = State::JSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        r.state = State::JSBlockCmt;
        ++i;
      } else if (r.jsCtx == JsCtx::Regexp) {
        r.state = State::JSRegexp;
      } else if (r.jsCtx == JsCtx::DivOp) {
        r.jsCtx = JsCtx::Regexp;
      } else {
        return {errorContext("\"/\" kann eine Division oder einen regulären Ausdruck beginnen: " +
                             std::string(s.substr(i, 32))),
                s.size()};
      }
      break;
    case '<':
      if (i + 3 < s.size() && s.substr(i, 4) == kCommentStart) {
        r.state = State::JSHTMLOpenCmt;
        i += 3;
      }
      break;
    case '-':
      if (i + 2 < s.size() && s.substr(i, 3) == kCommentEnd) {
        r.state = State::JSHTMLCloseCmt;
        i += 2;
      }
      break;
  }
  return {r, i + 1};
}

Step tJSDelimited(const Context& c, std::string_view s) {
  std::string_view specials = "\\\"";
  switch (c.state) {
    case State::JSSqStr: specials = "\\'"; break;
    case State::JSBqStr: specials = "`\\"; break;
    case State::JSRegexp: specials = "\\/[]"; break;
    default: break;
  }
  size_t k = 0;
  bool inCharset = false;
  for (;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          return {errorContext("unvollständige Escape-Sequenz in Skript-Zeichenkette: " + std::string(s.substr(0, 32))),
                  s.size()};
        }
        break;
      case '[':
        inCharset = true;
        break;
      case ']':
        inCharset = false;
        break;
      case '/':
        // "</script" inside a regular expression does not end it; it is
        // escaped later.
        if (i > 0 && i + 7 <= s.size() && equalFold(s.substr(i - 1, 8), "</script")) {
          ++i;
        } else if (!inCharset) {
          Context r = c;
          r.state = State::JS;
          r.jsCtx = JsCtx::DivOp;
          return {r, i + 1};
        }
        break;
      default:
        // The closing delimiter.
        if (!inCharset) {
          Context r = c;
          r.state = State::JS;
          r.jsCtx = JsCtx::DivOp;
          return {r, i + 1};
        }
    }
    k = i + 1;
  }
  if (inCharset) {
    return {errorContext("unvollständige Zeichenklasse in regulärem Ausdruck: " + std::string(s.substr(0, 32))),
            s.size()};
  }
  return {c, s.size()};
}

Step tBlockCmt(const Context& c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == npos) return {c, s.size()};
  Context r = c;
  r.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
  return {r, i + 2};
}

Step tLineCmt(const Context& c, std::string_view s) {
  size_t i = npos;
  State endState;
  if (c.state == State::CSSLineCmt) {
    i = indexAny(s, "\n\f\r");
    endState = State::CSS;
  } else {
    i = indexAny(s, "\n\r");
    size_t a = s.find("\xE2\x80\xA8"), b = s.find("\xE2\x80\xA9");
    i = std::min({i, a, b});
    endState = State::JS;
  }
  if (i == npos) return {c, s.size()};
  Context r = c;
  r.state = endState;
  // The line terminator itself belongs to the code after the comment.
  return {r, i};
}

bool endsWithCSSKeyword(std::string_view b, std::string_view kw) {
  size_t i = b.size() >= kw.size() ? b.size() - kw.size() : npos;
  if (i == npos) return false;
  if (i != 0) {
    unsigned char r = static_cast<unsigned char>(b[i - 1]);
    // A name character before the keyword makes it part of a longer name.
    if (r == '-' || r == '_' || asciiAlphaNum(static_cast<char>(r)) || r >= 0x80) return false;
  }
  return equalFold(b.substr(i), kw);
}

Step tCSS(const Context& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == npos) return {c, s.size()};
    Context r = c;
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && std::string_view("\t\n\f\r ").find(p.back()) != npos) p.remove_suffix(1);
        if (endsWithCSSKeyword(p, "url")) {
          size_t j = i + 1;
          while (j < s.size() && std::string_view("\t\n\f\r ").find(s[j]) != npos) ++j;
          if (j != s.size() && s[j] == '"') {
            r.state = State::CSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            r.state = State::CSSSqURL;
            ++j;
          } else {
            r.state = State::CSSURL;
          }
          return {r, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            r.state = State::CSSLineCmt;
            return {r, i + 2};
          }
          if (s[i + 1] == '*') {
            r.state = State::CSSBlockCmt;
            return {r, i + 2};
          }
        }
        break;
      case '"':
        r.state = State::CSSDqStr;
        return {r, i + 1};
      case '\'':
        r.state = State::CSSSqStr;
        return {r, i + 1};
    }
    k = i + 1;
  }
}

Step tCSSStr(const Context& c, std::string_view s) {
  std::string_view endAndEsc;
  switch (c.state) {
    case State::CSSDqStr:
    case State::CSSDqURL: endAndEsc = "\\\""; break;
    case State::CSSSqStr:
    case State::CSSSqURL: endAndEsc = "\\'"; break;
    default: endAndEsc = "\\\t\n\f\r )"; break;  // unquoted url(...)
  }
  Context cur = c;
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of(endAndEsc, k);
    if (i == npos) {
      std::string dec = decodeCSS(s.substr(k));
      auto [r, n] = tURL(cur, dec);
      (void)n;
      return {r, s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        return {errorContext("unvollständige Escape-Sequenz in CSS-Zeichenkette: " + std::string(s.substr(0, 32))),
                s.size()};
      }
    } else {
      Context r = cur;
      r.state = State::CSS;
      return {r, i + 1};
    }
    std::string dec = decodeCSS(s.substr(0, i + 1));
    cur = tURL(cur, dec).first;
    k = i + 1;
  }
}

Step tError(const Context& c, std::string_view s) { return {c, s.size()}; }

}  // namespace

Context errorContext(std::string msg) {
  Context c;
  c.state = State::Error;
  c.err = std::move(msg);
  return c;
}

bool isComment(State s) {
  switch (s) {
    case State::HTMLCmt: case State::JSBlockCmt: case State::JSLineCmt: case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt: case State::CSSBlockCmt: case State::CSSLineCmt:
      return true;
    default: return false;
  }
}

bool isInTag(State s) {
  switch (s) {
    case State::Tag: case State::AttrName: case State::AfterName: case State::BeforeValue: case State::Attr:
      return true;
    default: return false;
  }
}

bool isInScriptLiteral(State s) {
  return s == State::JSDqStr || s == State::JSSqStr || s == State::JSBqStr || s == State::JSRegexp;
}

std::pair<Context, size_t> transition(const Context& c, std::string_view s) {
  switch (c.state) {
    case State::Text: return tText(c, s);
    case State::Tag: return tTag(c, s);
    case State::AttrName: return tAttrName(c, s);
    case State::AfterName: return tAfterName(c, s);
    case State::BeforeValue: return tBeforeValue(c, s);
    case State::HTMLCmt: return tHTMLCmt(c, s);
    case State::RCDATA: return tSpecialTagEnd(c, s);
    case State::Attr: return tAttr(c, s);
    case State::URL:
    case State::Srcset: return tURL(c, s);
    case State::JS: return tJS(c, s);
    case State::JSDqStr:
    case State::JSSqStr:
    case State::JSBqStr:
    case State::JSRegexp: return tJSDelimited(c, s);
    case State::JSBlockCmt:
    case State::CSSBlockCmt: return tBlockCmt(c, s);
    case State::JSLineCmt:
    case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt:
    case State::CSSLineCmt: return tLineCmt(c, s);
    case State::CSS: return tCSS(c, s);
    case State::CSSDqStr:
    case State::CSSSqStr:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL: return tCSSStr(c, s);
    case State::Error:
    case State::Dead: return tError(c, s);
  }
  return tError(c, s);
}

std::pair<Context, size_t> contextAfterText(const Context& c, std::string_view s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = tSpecialTagEnd(c, s);
    if (i == 0) {
      // A special end tag (</script>) follows; everything before it is done.
      return {c1, 0};
    }
    // Everything up to the end tag.
    return transition(c, s.substr(0, i));
  }
  // Inside an attribute value.
  std::string_view ends = c.delim == Delim::DoubleQuote ? "\"" : c.delim == Delim::SingleQuote ? "'" : " \t\n\f\r>";
  size_t i = s.find_first_of(ends);
  if (i == npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // Browsers disagree on these in unquoted values.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != npos) {
      std::string msg = "\"";
      msg += s[j];
      msg += "\" in einem Attributwert ohne Anführungszeichen: ";
      msg += s.substr(0, std::min<size_t>(i, 32));
      return {errorContext(std::move(msg)), s.size()};
    }
  }
  if (i == s.size()) {
    // Still inside the attribute: decode entities so that the rules of the
    // value's language see what the browser will see.
    std::string u = decodeEntities(s);
    Context cur = c;
    std::string_view rest = u;
    while (!rest.empty()) {
      auto [c1, i1] = transition(cur, rest);
      cur = c1;
      rest = rest.substr(i1);
    }
    return {cur, s.size()};
  }
  Element element = c.element;
  // A non-script type attribute on a script element: its content is not
  // script.
  if (c.state == State::Attr && c.element == Element::Script && c.attr == AttrKind::ScriptType &&
      !isJSType(s.substr(0, i))) {
    element = Element::None;
  }
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  // Leaving the attribute keeps only the state and the element.
  return {withState(State::Tag, element), i};
}

ContentType attrType(std::string_view nameIn) {
  std::string name(nameIn);
  if (name.rfind("data-", 0) == 0) {
    // data-* attributes count as the name after the prefix.
    name = name.substr(5);
  } else if (size_t colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return ContentType::URL;
    // svg:href and xlink:href count as href.
    name = name.substr(colon + 1);
  }
  static const std::map<std::string, ContentType, std::less<>> types = {
      {"accept", ContentType::Plain}, {"accept-charset", ContentType::Unsafe}, {"action", ContentType::URL},
      {"alt", ContentType::Plain}, {"archive", ContentType::URL}, {"async", ContentType::Unsafe},
      {"autocomplete", ContentType::Plain}, {"autofocus", ContentType::Plain}, {"autoplay", ContentType::Plain},
      {"background", ContentType::URL}, {"border", ContentType::Plain}, {"checked", ContentType::Plain},
      {"cite", ContentType::URL}, {"challenge", ContentType::Unsafe}, {"charset", ContentType::Unsafe},
      {"class", ContentType::Plain}, {"classid", ContentType::URL}, {"codebase", ContentType::URL},
      {"cols", ContentType::Plain}, {"colspan", ContentType::Plain}, {"content", ContentType::Unsafe},
      {"contenteditable", ContentType::Plain}, {"contextmenu", ContentType::Plain}, {"controls", ContentType::Plain},
      {"coords", ContentType::Plain}, {"crossorigin", ContentType::Unsafe}, {"data", ContentType::URL},
      {"datetime", ContentType::Plain}, {"default", ContentType::Plain}, {"defer", ContentType::Unsafe},
      {"dir", ContentType::Plain}, {"dirname", ContentType::Plain}, {"disabled", ContentType::Plain},
      {"draggable", ContentType::Plain}, {"dropzone", ContentType::Plain}, {"enctype", ContentType::Unsafe},
      {"for", ContentType::Plain}, {"form", ContentType::Unsafe}, {"formaction", ContentType::URL},
      {"formenctype", ContentType::Unsafe}, {"formmethod", ContentType::Unsafe},
      {"formnovalidate", ContentType::Unsafe}, {"formtarget", ContentType::Plain}, {"headers", ContentType::Plain},
      {"height", ContentType::Plain}, {"hidden", ContentType::Plain}, {"high", ContentType::Plain},
      {"href", ContentType::URL}, {"hreflang", ContentType::Plain}, {"http-equiv", ContentType::Unsafe},
      {"icon", ContentType::URL}, {"id", ContentType::Plain}, {"ismap", ContentType::Plain},
      {"keytype", ContentType::Unsafe}, {"kind", ContentType::Plain}, {"label", ContentType::Plain},
      {"lang", ContentType::Plain}, {"language", ContentType::Unsafe}, {"list", ContentType::Plain},
      {"longdesc", ContentType::URL}, {"loop", ContentType::Plain}, {"low", ContentType::Plain},
      {"manifest", ContentType::URL}, {"max", ContentType::Plain}, {"maxlength", ContentType::Plain},
      {"media", ContentType::Plain}, {"mediagroup", ContentType::Plain}, {"method", ContentType::Unsafe},
      {"min", ContentType::Plain}, {"multiple", ContentType::Plain}, {"name", ContentType::Plain},
      {"novalidate", ContentType::Unsafe}, {"open", ContentType::Plain}, {"optimum", ContentType::Plain},
      {"pattern", ContentType::Unsafe}, {"placeholder", ContentType::Plain}, {"poster", ContentType::URL},
      {"profile", ContentType::URL}, {"preload", ContentType::Plain}, {"pubdate", ContentType::Plain},
      {"radiogroup", ContentType::Plain}, {"readonly", ContentType::Plain}, {"rel", ContentType::Unsafe},
      {"required", ContentType::Plain}, {"reversed", ContentType::Plain}, {"rows", ContentType::Plain},
      {"rowspan", ContentType::Plain}, {"sandbox", ContentType::Unsafe}, {"spellcheck", ContentType::Plain},
      {"scope", ContentType::Plain}, {"scoped", ContentType::Plain}, {"seamless", ContentType::Plain},
      {"selected", ContentType::Plain}, {"shape", ContentType::Plain}, {"size", ContentType::Plain},
      {"sizes", ContentType::Plain}, {"span", ContentType::Plain}, {"src", ContentType::URL},
      {"srcdoc", ContentType::HTML}, {"srclang", ContentType::Plain}, {"srcset", ContentType::Srcset},
      {"start", ContentType::Plain}, {"step", ContentType::Plain}, {"style", ContentType::CSS},
      {"tabindex", ContentType::Plain}, {"target", ContentType::Plain}, {"title", ContentType::Plain},
      {"type", ContentType::Unsafe}, {"usemap", ContentType::URL}, {"value", ContentType::Unsafe},
      {"width", ContentType::Plain}, {"wrap", ContentType::Plain}, {"xmlns", ContentType::URL}};
  auto it = types.find(name);
  if (it != types.end()) return it->second;
  // Event handlers, also unknown ones, are script.
  if (name.rfind("on", 0) == 0) return ContentType::JS;
  // Custom attributes that carry addresses by their name.
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return ContentType::URL;
  }
  return ContentType::Plain;
}

std::string stripTags(std::string_view html) {
  std::string b;
  Context c;
  size_t i = 0;
  bool allText = true;
  while (i != html.size()) {
    if (c.delim == Delim::None) {
      Context st = c;
      // Raw text elements are skipped as RCDATA, not parsed as script/style.
      if (c.element != Element::None && !isInTag(st.state)) st.state = State::RCDATA;
      auto [d, nread] = transition(st, html.substr(i));
      size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        // The text up to the start of the tag or comment.
        size_t j = i1;
        if (d.state != c.state) {
          for (size_t j1 = j; j1 > i; --j1) {
            if (html[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        allText = false;
      }
      if (d.state == State::Error) return b;
      if (nread == 0 && d.eq(c)) return b;  // no progress
      c = d;
      i = i1;
      continue;
    }
    std::string_view ends = c.delim == Delim::DoubleQuote ? "\"" : c.delim == Delim::SingleQuote ? "'" : " \t\n\f\r>";
    size_t i1 = html.find_first_of(ends, i);
    if (i1 == npos) break;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    c = withState(State::Tag, c.element);
    i = i1;
  }
  if (allText) return std::string(html);
  if (c.state == State::Text || c.state == State::RCDATA) b.append(html.substr(std::min(i, html.size())));
  return b;
}

std::string decodeEntities(std::string_view s) {
  if (s.find('&') == npos) return std::string(s);
  static const std::map<std::string, std::string, std::less<>> named = {
      {"amp", "&"}, {"AMP", "&"}, {"lt", "<"}, {"LT", "<"}, {"gt", ">"}, {"GT", ">"}, {"quot", "\""},
      {"QUOT", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}, {"excl", "!"}, {"num", "#"}, {"dollar", "$"},
      {"percnt", "%"}, {"lpar", "("}, {"rpar", ")"}, {"ast", "*"}, {"midast", "*"}, {"plus", "+"},
      {"comma", ","}, {"period", "."}, {"sol", "/"}, {"colon", ":"}, {"semi", ";"}, {"equals", "="},
      {"quest", "?"}, {"commat", "@"}, {"lsqb", "["}, {"lbrack", "["}, {"bsol", "\\"}, {"rsqb", "]"},
      {"rbrack", "]"}, {"Hat", "^"}, {"lowbar", "_"}, {"UnderBar", "_"}, {"grave", "`"}, {"DiacriticalGrave", "`"},
      {"lcub", "{"}, {"lbrace", "{"}, {"verbar", "|"}, {"vert", "|"}, {"VerticalLine", "|"}, {"rcub", "}"},
      {"rbrace", "}"}, {"Tab", "\t"}, {"NewLine", "\n"}};
  // Legacy references that browsers accept without the semicolon.
  static const char* noSemi[] = {"amp", "AMP", "lt", "LT", "gt", "GT", "quot", "QUOT", "nbsp"};
  std::string b;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      b += s[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t start = j;
      uint64_t r = 0;
      while (j < s.size() && (hex ? isHex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
        char h = s[j];
        uint64_t d = static_cast<uint64_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        if (r < 0x110000) r = r * (hex ? 16 : 10) + d;
        ++j;
      }
      if (j == start) {
        b += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      if (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
      appendUTF8(b, static_cast<uint32_t>(r));
      i = j;
      continue;
    }
    size_t start = j;
    while (j < s.size() && asciiAlphaNum(s[j])) ++j;
    std::string_view name = s.substr(start, j - start);
    bool done = false;
    if (j < s.size() && s[j] == ';') {
      auto it = named.find(name);
      if (it != named.end()) {
        b += it->second;
        i = j + 1;
        done = true;
      }
    }
    if (!done) {
      for (const char* n : noSemi) {
        std::string_view nv(n);
        if (name.substr(0, nv.size()) == nv) {
          b += named.find(nv)->second;
          i = start + nv.size();
          done = true;
          break;
        }
      }
    }
    if (!done) b += s[i++];
  }
  return b;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string decodeCSS(std::string_view s) {
  if (s.find('\\') == npos) return std::string(s);
  std::string b;
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == npos) i = s.size();
    b.append(s.substr(0, i));
    s = s.substr(i);
    if (s.size() < 2) break;
    if (isHex(s[1])) {
      size_t j = 2;
      while (j < s.size() && j < 7 && isHex(s[j])) ++j;
      uint32_t r = 0;
      for (size_t k = 1; k < j; ++k) {
        char h = s[k];
        r = r * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      appendUTF8(b, r);
      s = s.substr(j);
      // One optional white space ends the escape.
      if (!s.empty()) {
        if (s.substr(0, 2) == "\r\n") s = s.substr(2);
        else if (std::string_view("\t\n\f\r ").find(s[0]) != npos) s = s.substr(1);
      }
    } else {
      size_t len = 0;
      decodeRune(s, 1, len);
      b.append(s.substr(1, len));
      s = s.substr(1 + len);
    }
  }
  return b;
}

}  // namespace kh::tmpl::detail
