// Template source and data from the fuzzer: parsing, escaping and
// execution must stay clean, and no value may land unescaped in another
// context. The data texts carry the marker "xss" together with every
// character that can end a context; the template may not contain the
// marker, so each marker in the output came from data. The output is then
// read with the escaper's own HTML context rules: a marker must never
// stand where it would start a tag or form an attribute name, or in
// script code outside a string. (Right before an attribute value it starts
// an unquoted value, as the escaper treats an action there.)
//
// (slice, index and printf can cut a bare marker out of a data text, which
// may then rightly stand as an attribute name; the check is skipped for
// templates that use them.)
//
// Input: template text, optionally followed by a NUL byte and up to 64
// bytes that are appended to the hostile data texts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tmpl/context.h"
#include "tmpl/tmpl.h"

namespace {

using namespace kh::tmpl;
using detail::State;

bool containsMarker(std::string_view s) {
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if ((s[i] | 0x20) == 'x' && (s[i + 1] | 0x20) == 's' && (s[i + 2] | 0x20) == 's') return true;
  }
  return false;
}

const std::shared_ptr<const FuncMap>& funcs() {
  static const std::shared_ptr<const FuncMap> f = [] {
    auto m = std::make_shared<FuncMap>();
    (*m)["upper"] = [](Args a) -> Value {
      std::string s;
      for (const Value& v : a) s += toText(v);
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return Value(s);
    };
    (*m)["list"] = [](Args a) -> Value { return Value(List(a.begin(), a.end())); };
    return m;
  }();
  return f;
}

Value makeData(const std::string& tail) {
  const std::string payloads[] = {
      "xss<'\"`/ =&>\n" + tail,
      "javascript:xss()<" + tail,
      "</script>xss<!--" + tail,
      "xss\xE2\x80\xA8<\"\\" + tail,
      "expression(xss)<" + tail,
  };
  Map m;
  m["A"] = payloads[0];
  m["B"] = payloads[1];
  m["C"] = payloads[2];
  m["D"] = payloads[3];
  m["E"] = payloads[4];
  m["N"] = 42;
  m["F"] = -1.5;
  m["T"] = true;
  m["Z"] = Value();
  List l;
  for (const auto& p : payloads) l.push_back(Value(p));
  l.push_back(Value(7));
  m["L"] = Value(l);
  Map inner;
  inner[payloads[0]] = payloads[2];
  inner["k"] = payloads[3];
  m["M"] = Value(inner);
  return Value(std::move(m));
}

bool badState(State s) {
  switch (s) {
    case State::Tag:
    case State::AttrName:
    case State::AfterName:
    case State::JS:
      return true;
    default:
      return false;
  }
}

void checkOutput(const std::string& out) {
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  detail::Context c;
  // Whether a slash in the current script was taken for a regular
  // expression: the rules guess between division and expression there, and
  // a value's printed form can make this reading guess otherwise than the
  // escaper did, so script code is not judged after one.
  bool guessed = false;
  size_t i = 0;
  while (i < out.size()) {
    size_t m = lower.find("xss", i);
    size_t stop = m == std::string::npos ? out.size() : m;
    while (i < stop && c.state != State::Error) {
      auto [c1, n] = detail::contextAfterText(c, std::string_view(out).substr(i, stop - i));
      if (n == 0 && c1.eq(c)) break;
      c = c1;
      i += n;
      if (c.state == State::JSRegexp) guessed = true;
      if (c.element != detail::Element::Script && c.attr != detail::AttrKind::Script) guessed = false;
    }
    if (c.state == State::Error || m == std::string::npos) return;
    // In element text a '<' right before data would open a tag with it.
    if ((c.state == State::Text || c.state == State::RCDATA) && m > 0 && out[m - 1] == '<') {
      std::fprintf(stderr, "unescaped '<' before data: %s\n", out.c_str());
      std::abort();
    }
    if (badState(c.state) && !(c.state == State::JS && guessed)) {
      std::fprintf(stderr, "data in context %s: %s\n", c.describe().c_str(), out.c_str());
      std::abort();
    }
    // Step over the marker inside its context (before a value, it starts
    // an unquoted one).
    i = std::max(i, m);
    size_t end = i + 3;
    while (i < end && c.state != State::Error) {
      auto [c1, n] = detail::contextAfterText(c, std::string_view(out).substr(i, end - i));
      if (n == 0 && c1.eq(c)) break;
      c = c1;
      i += n;
    }
    i = std::max(i, end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view src = in.substr(0, nul);
  std::string tail = nul == std::string_view::npos ? "" : std::string(in.substr(nul + 1, 64));
  Set set;
  try {
    Builder b(funcs());
    b.parse("f.html", src);
    set = std::move(b).build({"f.html"});
  } catch (const Error&) {
    return 0;
  }
  Limits limits;
  limits.maxOutput = 1 << 20;
  limits.maxSteps = 200000;
  std::string out;
  try {
    set.execute(out, "f.html", makeData(tail), limits);
  } catch (const Error&) {
    if (!out.empty()) std::abort();  // a failed execution writes nothing
    return 0;
  }
  // slice, index and printf can carve a bare marker out of a data text;
  // such a piece is legitimately allowed as an attribute name.
  if (!containsMarker(src) && src.find("slice") == std::string_view::npos &&
      src.find("index") == std::string_view::npos && src.find("printf") == std::string_view::npos) {
    checkOutput(out);
  }
  return 0;
}
