#pragma once
// The HTML parsing context the escaper tracks through template text: which
// element, attribute, string or comment a position lies in. Internal.
#include <string>
#include <string_view>
#include <utility>

#include "tmpl/node.h"

namespace kh::tmpl::detail {

enum class State : uint8_t {
  Text, Tag, AttrName, AfterName, BeforeValue, HTMLCmt, RCDATA, Attr, URL, Srcset,
  JS, JSDqStr, JSSqStr, JSBqStr, JSRegexp, JSBlockCmt, JSLineCmt, JSHTMLOpenCmt, JSHTMLCloseCmt,
  CSS, CSSDqStr, CSSSqStr, CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt, CSSLineCmt,
  Error, Dead
};
enum class Delim : uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : uint8_t { Regexp, DivOp, Unknown };
enum class AttrKind : uint8_t { None, Script, ScriptType, Style, URL, Srcset };
enum class Element : uint8_t { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  AttrKind attr = AttrKind::None;
  Element element = Element::None;
  // For State::Error: the message and where it arose.
  std::string err;
  std::string errTree;
  Pos errPos;

  bool eq(const Context& o) const {
    return state == o.state && delim == o.delim && urlPart == o.urlPart && jsCtx == o.jsCtx && attr == o.attr &&
           element == o.element && err == o.err;
  }
  // A name suffix that tells contexts apart, empty for plain text.
  std::string mangle(const std::string& name) const;
  // Readable description for messages.
  std::string describe() const;
};

Context errorContext(std::string msg);

bool isComment(State s);
bool isInTag(State s);
bool isInScriptLiteral(State s);

// The context after the text s, and how much of s the step consumed.
std::pair<Context, size_t> contextAfterText(const Context& c, std::string_view s);
// One step of the transition function of c's state.
std::pair<Context, size_t> transition(const Context& c, std::string_view s);

// Content types of attributes, as the escaper sees them.
enum class ContentType : uint8_t { Plain, CSS, HTML, HTMLAttr, JS, JSStr, URL, Srcset, Unsafe };
ContentType attrType(std::string_view lowerName);

// The text content of HTML, tags removed.
std::string stripTags(std::string_view html);

bool isHex(char c);
// Decodes HTML character references (numeric ones and the named ones of
// ASCII characters, which are all that can change a context).
std::string decodeEntities(std::string_view s);
// Decodes CSS escapes.
std::string decodeCSS(std::string_view s);

}  // namespace kh::tmpl::detail
