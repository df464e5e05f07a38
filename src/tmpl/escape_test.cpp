// Contextual escaping: each action is escaped for where it stands, trusted
// content passes only where it fits, ambiguous templates are refused.
#include <gtest/gtest.h>

#include "tmpl/tmpl.h"

namespace kh::tmpl {
namespace {

// Builds the one value each row of both tables runs against. Rows reach its entries by key, so
// changing an entry changes the expected text in each row that names it. Rows needing a value used
// just once write it as a literal inside the action instead, such as {{"red"}}.
Value data() {
  Map m;
  m["H"] = "<Hello>";
  m["Evil"] = "<script>alert(1)</script>";
  m["JSURL"] = "javascript:alert(1)";
  m["DataURL"] = "data:text/html,<script>alert(1)</script>";
  m["Quote"] = "\" onmouseover=alert(1) x=\"";
  m["SQuote"] = "' onmouseover=alert(1) x='";
  // Holds no quote at all, so it only matters where a blank ends something: in an unquoted value,
  // where blank and = become &#32; and &#61;, and in an attribute name, which is refused outright.
  m["Spaced"] = "x onmouseover=alert(1)";
  m["EndScript"] = "</script><script>alert(1)</script>";
  // The literal is split because b and c are hex digits: written in one piece, \xA8b would be read
  // as a single, too large hex escape. The bytes are U+2028 and U+2029 in UTF-8.
  m["LS"] = "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c";
  m["Expr"] = "expression(alert(1))";
  m["N"] = 42;
  m["F"] = 1.5;
  // An empty value is nothing in text, so "[{{.Nil}}]" gives "[]", but it has to be null in a
  // script, where "var x = ;" would not parse.
  m["Nil"] = Value();
  m["C"] = true;
  m["L"] = List{Value("a"), Value("<b>")};
  Map obj;
  // Set before N on purpose of no row: the wanted JSON lists N first, so the output order does not
  // follow the order of assignment here.
  obj["Name"] = "</script>";
  obj["N"] = 3;
  m["Obj"] = Value(obj);
  // Marked as HTML and made to hold a reference, tags, a quote and an RCDATA element, because each
  // place treats them differently: text keeps everything, an attribute loses the tags but keeps
  // &iexcl;, a textarea shows the tags as text, and a script turns the whole into an ordinary
  // string.
  m["W"] = Value::content(Content::HTML, "&iexcl;<b class=\"foo\">Hello</b>, <textarea>O'World</textarea>!");
  // The content kind lifts the scheme check but not the encoding: in an href the brackets still
  // come out as %28 and %29, while plain text shows the value unchanged.
  m["TURL"] = Value::content(Content::URL, "javascript:trusted()");
  m["TJS"] = Value::content(Content::JS, "alert('trusted')");
  m["TJSStr"] = Value::content(Content::JSStr, "a\\u0022b");
  m["TCSS"] = Value::content(Content::CSS, "color: red; background: url(x)");
  m["TAttr"] = Value::content(Content::HTMLAttr, "onclick=\"go()\"");
  return Value(std::move(m));
}

// Takes a template through parsing, building and execution in one call. An Error from any of these
// steps leaves the function uncaught, which Refused depends on. The name t.html is part of the
// wanted error positions, so renaming it here breaks those rows.
std::string render(const std::string& text) {
  Builder b;
  b.parse("t.html", text);
  // build is called on an rvalue, so the builder is used up; each call of render therefore starts
  // with a new one.
  return std::move(b).build({"t.html"}).execute("t.html", data());
}

// One row, shared by both tables, but want is read in two ways: in kCases it is the complete
// output, in kRefused a piece of the error message. The pointers refer to string literals, so
// copying a row is cheap and nothing has to be freed.
struct Case {
  const char* name;
  const char* tmpl;
  const char* want;
};

class Escaping : public ::testing::TestWithParam<Case> {};

TEST_P(Escaping, IsInert) {
  const Case& c = GetParam();
  // The left side is a std::string, so this compares text and not pointers. The template is added
  // to the failure message because the cleaned test name alone does not show it.
  EXPECT_EQ(render(c.tmpl), c.want) << c.tmpl;
}

// Several rows go through more than one escaper. For "event handler quoted" the value first
// becomes a JSON string with \" inside, then the attribute escaping turns each quote into &#34;,
// which gives &#34;\&#34; at the front. Slashes also tell two paths apart: a value written as JSON
// keeps a plain /, as in "script object", while text put inside an existing script string gets \/,
// as in "script string".
const Case kCases[] = {
    // Element text and RCDATA.
    {"text", "{{.H}}", "&lt;Hello&gt;"},
    {"text script injection", "<p>{{.Evil}}</p>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
    {"textarea", "<textarea>{{.Evil}}</textarea>", "<textarea>&lt;script&gt;alert(1)&lt;/script&gt;</textarea>"},
    {"title", "<title>{{.H}}</title>", "<title>&lt;Hello&gt;</title>"},
    {"nil in text", "[{{.Nil}}]", "[]"},
    {"number in text", "{{.N}}", "42"},
    // Attributes.
    {"quoted attr", "<a title=\"{{.H}}\">", "<a title=\"&lt;Hello&gt;\">"},
    {"broken double quoting", "<a title=\"{{.Quote}}\">", "<a title=\"&#34; onmouseover=alert(1) x=&#34;\">"},
    {"broken single quoting", "<a title='{{.SQuote}}'>", "<a title='&#39; onmouseover=alert(1) x=&#39;'>"},
    {"unquoted attr", "<a title={{.Spaced}}>", "<a title=x&#32;onmouseover&#61;alert(1)>"},
    {"unquoted attr quote", "<a title={{.Quote}}>",
     "<a title=&#34;&#32;onmouseover&#61;alert(1)&#32;x&#61;&#34;>"},
    {"attr name filter", "<input {{\"onclick\"}}=\"x\">", "<input ZgotmplZ=\"x\">"},
    {"attr name plain", "<input {{\"checked\"}}>", "<input checked>"},
    {"attr name injection", "<input {{.Spaced}}>", "<input ZgotmplZ>"},
    {"trusted attr", "<a {{.TAttr}}>", "<a onclick=\"go()\">"},
    // URLs.
    {"javascript url", "<a href=\"{{.JSURL}}\">", "<a href=\"#ZgotmplZ\">"},
    {"javascript url mixed case", "<a href=\"{{\"JaVaScRiPt:alert(1)\"}}\">", "<a href=\"#ZgotmplZ\">"},
    {"data url", "<img src=\"{{.DataURL}}\">", "<img src=\"#ZgotmplZ\">"},
    {"unquoted url", "<a href={{.JSURL}}>", "<a href=#ZgotmplZ>"},
    {"safe url kept", "<a href=\"{{\"https://example.com/a b?x=1&y=2\"}}\">",
     "<a href=\"https://example.com/a%20b?x=1&amp;y=2\">"},
    {"relative url", "<a href=\"{{\"/rechnungen/12\"}}\">", "<a href=\"/rechnungen/12\">"},
    {"mailto", "<a href=\"{{\"mailto:a@b.de\"}}\">", "<a href=\"mailto:a@b.de\">"},
    {"query part", "<a href=\"/suche?q={{.Quote}}\">", "<a href=\"/suche?q=%22%20onmouseover%3dalert%281%29%20x%3d%22\">"},
    {"after scheme", "<a href=\"http://{{\"javascript:80\"}}/x\">", "<a href=\"http://javascript:80/x\">"},
    {"data attribute url", "<div data-url=\"{{.JSURL}}\">", "<div data-url=\"#ZgotmplZ\">"},
    {"trusted url", "<a href=\"{{.TURL}}\">", "<a href=\"javascript:trusted%28%29\">"},
    {"trusted url in text", "{{.TURL}}", "javascript:trusted()"},
    {"srcset", "<img srcset=\"{{\"javascript:alert(1) 1x, /a.png 2x\"}}\">", "<img srcset=\"#ZgotmplZ, /a.png 2x\">"},
    // Script.
    {"script value", "<script>var x = {{.H}};</script>", "<script>var x = \"\\u003cHello\\u003e\";</script>"},
    {"script number padded", "<script>var x = {{.N}};</script>", "<script>var x =  42 ;</script>"},
    {"script list", "<script>var x = {{.L}};</script>", "<script>var x = [\"a\",\"\\u003cb\\u003e\"];</script>"},
    {"script object", "<script>var x = {{.Obj}};</script>",
     "<script>var x = {\"N\":3,\"Name\":\"\\u003c/script\\u003e\"};</script>"},
    {"script nil", "<script>var x = {{.Nil}};</script>", "<script>var x =  null ;</script>"},
    {"script string", "<script>var x = \"{{.EndScript}}\";</script>",
     "<script>var x = \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";</script>"},
    {"script single string", "<script>var x = '{{.SQuote}}';</script>",
     "<script>var x = '\\u0027 onmouseover=alert(1) x=\\u0027';</script>"},
    {"line separators in string", "<script>var x = '{{.LS}}';</script>", "<script>var x = 'a\\u2028b\\u2029c';</script>"},
    {"line separators in value", "<script>var x = {{.LS}};</script>", "<script>var x = \"a\\u2028b\\u2029c\";</script>"},
    {"regexp", "<script>var re = /{{\"a.b(\"}}/;</script>", "<script>var re = /a\\.b\\(/;</script>"},
    {"empty regexp", "<script>var re = /{{\"\"}}/;</script>", "<script>var re = /(?:)/;</script>"},
    {"event handler quoted", "<a onclick=\"f({{.Quote}})\">",
     "<a onclick=\"f(&#34;\\&#34; onmouseover=alert(1) x=\\&#34;&#34;)\">"},
    {"event handler unquoted", "<a onmouseover={{.H}}>", "<a onmouseover=&#34;\\u003cHello\\u003e&#34;>"},
    {"trusted js", "<script>{{.TJS}}</script>", "<script>alert('trusted')</script>"},
    {"trusted js string", "<script>var s = {{.TJSStr}};</script>", "<script>var s = \"a\\u0022b\";</script>"},
    {"trusted html in script is a string", "<script>var s = {{.W}};</script>",
     "<script>var s = \"\\u0026iexcl;\\u003cb class=\\\"foo\\\"\\u003eHello\\u003c/b\\u003e, "
     "\\u003ctextarea\\u003eO'World\\u003c/textarea\\u003e!\";</script>"},
    {"json script", "<script type=\"application/json\">{{.Obj}}</script>",
     "<script type=\"application/json\">{\"N\":3,\"Name\":\"\\u003c/script\\u003e\"}</script>"},
    {"ld+json script", "<script type=\"application/ld+json\">{{.H}}</script>",
     "<script type=\"application/ld+json\">\"\\u003cHello\\u003e\"</script>"},
    {"non-script type is text", "<script type=\"text/template\">{{.H}}</script>",
     "<script type=\"text/template\">&lt;Hello&gt;</script>"},
    {"script end tag in template string", "<script>var s = \"</script>\";</script>",
     "<script>var s = \"\\x3C/script>\";</script>"},
    // Style.
    {"style expression", "<p style=\"color: {{.Expr}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"style value ok", "<p style=\"color: {{\"red\"}}\">", "<p style=\"color: red\">"},
    {"style breaking out", "<p style=\"color: {{\"red; background: url(x)\"}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"style element", "<style>p { color: {{.H}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
    {"style url", "<p style=\"background: url('{{.JSURL}}')\">", "<p style=\"background: url('#ZgotmplZ')\">"},
    {"style string", "<style>p { font-family: \"{{.Quote}}\" }</style>",
     "<style>p { font-family: \"\\22  onmouseover=alert\\28 1\\29  x=\\22 \" }</style>"},
    {"trusted css", "<p style=\"{{.TCSS}}\">", "<p style=\"color: red; background: url(x)\">"},
    // Comments are dropped, also with values inside.
    {"html comment", "a<!-- {{.H}} -->b", "ab"},
    {"template comment text", "a<!-- geheim -->b", "ab"},
    {"js comment", "<script>a /* {{.H}} */ b // {{.H}}\nc</script>", "<script>a    b \nc</script>"},
    {"css comment", "<style>p /* {{.H}} */ { }</style>", "<style>p    { }</style>"},
    {"lt in text", "a < b", "a &lt; b"},
    {"doctype kept", "<!DOCTYPE html><p>", "<!DOCTYPE html><p>"},
    // Trusted HTML.
    {"trusted html", "{{.W}}", "&iexcl;<b class=\"foo\">Hello</b>, <textarea>O'World</textarea>!"},
    {"trusted html in attr", "<a title=\"{{.W}}\">", "<a title=\"&iexcl;Hello, O&#39;World!\">"},
    {"trusted html unquoted attr", "<a title={{.W}}>", "<a title=&iexcl;Hello,&#32;O&#39;World!>"},
    {"trusted html in rcdata", "<textarea>{{.W}}</textarea>",
     "<textarea>&iexcl;&lt;b class=&#34;foo&#34;&gt;Hello&lt;/b&gt;, &lt;textarea&gt;O&#39;World&lt;/textarea&gt;!</textarea>"},
    {"trusted html in url", "<a href=\"{{.W}}\">", "<a href=\"&amp;iexcl;%3cb%20class=%22foo%22%3eHello%3c/b%3e,%20%3ctextarea%3eO%27World%3c/textarea%3e!\">"},
    // Predefined escapers.
    {"html in text", "{{.H | html}}", "&lt;Hello&gt;"},
    {"html in attr", "<a title=\"{{.H | html}}\">", "<a title=\"&lt;Hello&gt;\">"},
    {"html with args", "{{html .H .N}}", "&lt;Hello&gt;42"},
    {"urlquery in query", "<a href=\"/s?q={{.H | urlquery}}\">", "<a href=\"/s?q=%3CHello%3E\">"},
    // Templates called in several contexts.
    {"template per context",
     "{{define \"v\"}}{{.}}{{end}}<a href=\"{{template \"v\" .JSURL}}\" title=\"{{template \"v\" .H}}\">"
     "{{template \"v\" .H}}<script>var x = {{template \"v\" .H}};</script>",
     "<a href=\"#ZgotmplZ\" title=\"&lt;Hello&gt;\">&lt;Hello&gt;<script>var x = \"\\u003cHello\\u003e\";</script>"},
    {"branches same context", "<a href=\"{{if .C}}/a?x={{else}}/b?y={{end}}{{.H}}\">", "<a href=\"/a?x=%3cHello%3e\">"},
    {"nudged join", "<p title={{if .C}}{{.H}}{{end}}>", "<p title=&lt;Hello&gt;>"},
    {"called template ends in attribute", "{{define \"x\"}}<a href=\"{{end}}{{template \"x\"}}{{.H}}\">",
     "<a href=\"%3cHello%3e\">"},
    {"range in attr", "<p class=\"{{range .L}}{{.}} {{end}}\">", "<p class=\"a &lt;b&gt; \">"},
};

// Turns the row name into the test name. gtest accepts only letters, digits and underscores there
// and demands unique names, so "ld+json script" becomes ld_json_script, and two rows whose names
// differ just in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Table, Escaping, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes from 0x80 up.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

// A fixture of its own, although the rows have the same type, so that this table runs under
// another test body and reads want as a message fragment.
class Refused : public ::testing::TestWithParam<Case> {};

TEST_P(Refused, AtBuild) {
  const Case& c = GetParam();
  // Caught by hand because the message has to be looked at as well as the type. An exception that
  // is not an Error passes this handler and is reported by gtest as a failure.
  try {
    render(c.tmpl);
    // Reached only when render came back normally, that is, when the template was accepted.
    FAIL() << "nicht abgelehnt: " << c.tmpl;
  } catch (const Error& e) {
    // Searches for a fragment, so a row can pin the position, as with (t.html:1:3), or leave it
    // out and check just the wording.
    EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
  }
}

// The messages are matched literally, including their German text, so rewording one means changing
// its row. Columns count from 1 and point behind the opening braces: in "ambiguous url part" the
// last action starts at column 41 and is reported as 43. That row is refused because one branch
// ends in the path and the other in the query; "branches same context" in kCases passes because
// both end in a query.
const Case kRefused[] = {
    {"branches split a tag", "{{if .C}}<a href=\"{{end}}{{.H}}", "(t.html:1:3): Zweige von {{if}} enden in verschiedenen Kontexten"},
    {"branches split an attribute", "<a {{if .C}}href{{else}}title{{end}}=\"{{.H}}\">",
     "Zweige von {{if}} enden in verschiedenen Kontexten"},
    {"ambiguous url part", "<a href=\"{{if .C}}/a{{else}}/b?q={{end}}{{.H}}\">",
     "(t.html:1:43): {{.H}} steht an einer mehrdeutigen Stelle in einer URL"},
    {"ambiguous slash", "<script>var x = {{if .C}}1{{end}} /a/ </script>", "Division oder einen regulären Ausdruck"},
    {"ends inside attribute", "<a href=\"{{.H}}", "Template endet nicht im Text-Kontext"},
    {"range re-entry", "{{range .L}}<a {{end}}", "beim erneuten Durchlauf der Schleife"},
    {"unquoted attr with quote", "<a title=x\"y>", "in einem Attributwert ohne Anführungszeichen"},
    {"html not last", "{{.H | html | printf \"%s\"}}", "der Escaper \"html\" ist an dieser Stelle nicht erlaubt"},
    {"html in unquoted attr", "<a title={{.H | html}}>", "nicht erlaubt"},
    {"js template literal", "<script>var a = `{{.H}}`;</script>", "Template-Literal"},
    {"quote in attr name", "<a ti\"tle=\"x\">", "in einem Attributnamen"},
};

// The prefix Table may appear again, since the suite name is part of the full test name. Row names
// must be unique within this table only.
INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(kRefused), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

}  // namespace
}  // namespace kh::tmpl
