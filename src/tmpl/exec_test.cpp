// Semantics of parsing and execution: the text/template rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <vector>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"

namespace kh::tmpl {
namespace {

// Each call makes a fresh map that is handed on as const. "fail" throws its own argument, which
// makes it a probe for evaluation: in {{and .False (fail "nie")}} the output "false" can only
// appear if the second operand is left alone.
std::shared_ptr<const FuncMap> testFuncs() {
  auto f = std::make_shared<FuncMap>();
  (*f)["add"] = fn([](int64_t a, int64_t b) { return a + b; });
  (*f)["upper"] = fn([](std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and a plain char above 0x7F may be negative.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  });
  (*f)["fail"] = fn([](std::string msg) -> std::string { throw kh::Error(msg); });
  (*f)["dict"] = [](Args a) -> Value {
    // An odd count is refused before the loop, so a[i + 1] stays in range there. {{dict 1}}
    // therefore throws at run time, which FailedExecutionWritesNothing relies on.
    if (a.size() % 2) throw kh::Error("dict: ungerade Anzahl Argumente");
    Map m;
    // Arguments are taken in pairs of key and value. A key given twice keeps the later value,
    // since the second assignment overwrites the first.
    for (size_t i = 0; i < a.size(); i += 2) m[std::string(a[i].str())] = a[i + 1];
    return Value(std::move(m));
  };
  return f;
}

// The text is both the file "t.html" and the entry template of that name, hence the
// "(t.html:line:column)" in the error tables. Parse, build and execute all happen here, so an
// Error from any of the three reaches the caller. Without data the dot is nil. The result is
// already escaped for its HTML context, so expected texts hold forms such as &#43; for a plus.
std::string execRender(const std::string& text, const Value& data = Value()) {
  Builder b(testFuncs());
  b.parse("t.html", text);
  return std::move(b).build({"t.html"}).execute("t.html", data);
}

Value sampleData() {
  Map m;
  m["S"] = "Text";
  m["Empty"] = "";
  m["I"] = 42;
  m["Zero"] = 0;
  // The explicit uint64_t keeps this value unsigned beside the signed "I", which the mixed
  // comparisons need.
  m["U"] = uint64_t{7};
  m["F"] = 2.5;
  m["T"] = true;
  m["False"] = false;
  m["Nil"] = Value();
  m["L"] = List{Value("a"), Value("b"), Value("c")};
  m["EmptyL"] = List{};
  // The keys go in as z, a, m on purpose: the expected "map[a:1 m:2 z:3]" and "a1m2z3" then cannot
  // come out right by insertion order.
  Map inner;
  inner["z"] = 3;
  inner["a"] = 1;
  inner["m"] = 2;
  m["M"] = Value(inner);
  m["EmptyM"] = Map{};
  Map nested;
  nested["Name"] = "innen";
  m["N"] = Value(nested);
  // This value is marked as HTML content, not a plain string, so that eq against a plain string
  // with the same characters can be checked.
  m["Html"] = Value::content(Content::HTML, "<b>fett</b>");
  return Value(std::move(m));
}

// One row of the table below. The pointers refer to string literals, which live as long as the
// program, so rows can be copied freely. The name becomes part of the test name, and "want" is the
// whole output, compared exactly.
struct ExecCase {
  const char* name;
  const char* tmpl;
  const char* want;
};

class Semantics : public ::testing::TestWithParam<ExecCase> {};

TEST_P(Semantics, Renders) {
  const ExecCase& c = GetParam();
  EXPECT_EQ(execRender(c.tmpl, sampleData()), c.want) << c.tmpl;
}

// Some results need working out. In the truth row the printed marks belong to true, 42, "Text",
// the filled list, both filled maps and 2.5, giving 13579CD; zero, empty and nil values print
// nothing. In {{add $x ($x = 5)}} the first argument is read as 1 before the assignment yields 5,
// so the sum is 6 and $x is 5 afterwards. {{gt -1 .U}} is false because signed and unsigned
// compare by value, with no wrap to a huge number. len and index count bytes: "ä" has length 2 and
// index .S 0 gives 84 for 'T'.
const ExecCase kSemantics[] = {
    {"text", "hallo", "hallo"},
    {"field", "{{.S}}", "Text"},
    {"nested field", "{{.N.Name}}", "innen"},
    {"missing key is empty", "[{{.Fehlt}}]", "[]"},
    {"field of nil is nil", "[{{.Nil.X}}]", "[]"},
    {"dot", "{{with .N}}{{.Name}}{{end}}", "innen"},
    {"int", "{{.I}}", "42"},
    {"uint", "{{.U}}", "7"},
    {"float", "{{.F}}", "2.5"},
    {"float const", "{{1e6}} {{0.5}} {{3.0}}", "1e&#43;06 0.5 3"},
    {"bool", "{{.T}} {{.False}}", "true false"},
    {"nil prints empty", "[{{.Nil}}]", "[]"},
    {"list prints", "{{.L}}", "[a b c]"},
    {"map prints sorted", "{{.M}}", "map[a:1 m:2 z:3]"},
    {"comment", "a{{/* weg */}}b", "ab"},
    {"trim both", "a  {{- .S -}}  b", "aTextb"},
    {"trim left only", "a \n{{- .S}} b", "aText b"},
    {"trim comment", "a \n{{- /* x */ -}}\n b", "ab"},
    {"minus number not trim", "{{-3}}", "-3"},
    {"string escapes", "{{\"a\\tb\\u00e4\"}}", "a\tbä"},
    {"raw string", "{{`a\\nb`}}", "a\\nb"},
    {"char const", "{{'a'}}", "97"},
    {"hex const", "{{0x1F}} {{0o17}} {{0b101}} {{1_000}}", "31 15 5 1000"},
    // Truth table.
    {"truth", "{{if .T}}1{{end}}{{if .False}}2{{end}}{{if .I}}3{{end}}{{if .Zero}}4{{end}}"
              "{{if .S}}5{{end}}{{if .Empty}}6{{end}}{{if .L}}7{{end}}{{if .EmptyL}}8{{end}}"
              "{{if .M}}9{{end}}{{if .EmptyM}}A{{end}}{{if .Nil}}B{{end}}{{if .N}}C{{end}}{{if .F}}D{{end}}",
     "13579CD"},
    {"if else", "{{if .False}}a{{else}}b{{end}}", "b"},
    {"else if chain", "{{if eq .I 1}}a{{else if eq .I 42}}b{{else}}c{{end}}", "b"},
    {"with else", "{{with .Empty}}a{{else}}b{{end}}", "b"},
    {"else with", "{{with .Empty}}a{{else with .S}}{{.}}{{end}}", "Text"},
    {"and or", "{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 \"\"}}", "0 2 3 "},
    {"and short-circuits", "{{and .False (fail \"nie\")}}", "false"},
    {"or short-circuits", "{{or .T (fail \"nie\")}}", "true"},
    {"not", "{{not .T}} {{not .Empty}}", "false true"},
    {"not of variables, pipelines and piped values",
     "{{$x := 0}}{{not $x}} {{not (len .S)}} {{0 | not}} {{.T | not}} {{if not .Empty}}leer{{end}}{{with not .Nil}}{{.}}{{end}}",
     "true false true false leertrue"},
    // Comparisons.
    {"eq", "{{eq .I 42}} {{eq .S \"Text\"}} {{eq 1 2 3 1}} {{eq .Nil .Nil}}", "true true true true"},
    {"eq nil vs value", "{{eq .Nil 1}}", "false"},
    {"int vs uint", "{{eq .U 7}} {{lt .U 8}} {{gt -1 .U}} {{lt -1 .U}}", "true true false true"},
    {"lt le gt ge", "{{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 1 2}} {{lt 1.5 2.5}} {{lt \"a\" \"b\"}}",
     "true true true false true true"},
    {"ne", "{{ne .S \"x\"}} {{ne 1 1}}", "true false"},
    {"html content compares as text", "{{eq .Html \"<b>fett</b>\"}}", "true"},
    // range
    {"range list", "{{range .L}}[{{.}}]{{end}}", "[a][b][c]"},
    {"range index", "{{range $i, $e := .L}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
    {"range map in key order", "{{range $k, $v := .M}}{{$k}}{{$v}}{{end}}", "a1m2z3"},
    {"range else", "{{range .EmptyL}}x{{else}}leer{{end}}", "leer"},
    {"range nil else", "{{range .Nil}}x{{else}}leer{{end}}", "leer"},
    {"break", "{{range .L}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
    {"continue", "{{range .L}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
    {"dollar in range", "{{range .L}}{{$.S}}{{end}}", "TextTextText"},
    // Variables.
    {"variable", "{{$x := .S}}{{$x}}", "Text"},
    {"assign", "{{$x := 1}}{{if .T}}{{$x = 2}}{{end}}{{$x}}", "2"},
    {"scoped to block", "{{$x := 1}}{{if .T}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
    {"variable field", "{{$n := .N}}{{$n.Name}}", "innen"},
    {"argument taken before a later assignment", "{{$x := 1}}{{add $x ($x = 5)}} {{$x}}", "6 5"},
    {"range variables per iteration", "{{range $i, $e := .L}}{{$j := $i}}{{if $j}},{{end}}{{$e}}{{end}}", "a,b,c"},
    {"file variable stays after a define", "{{$x := \"a\"}}{{define \"d\"}}{{end}}{{$x}}", "a"},
    // Pipelines and functions.
    {"pipeline", "{{.S | upper}}", "TEXT"},
    {"pipeline final arg", "{{3 | add 4}}", "7"},
    {"paren", "{{add (add 1 2) 3}}", "6"},
    {"chain", "{{(dict \"K\" .N).K.Name}}", "innen"},
    {"len", "{{len .S}} {{len .L}} {{len .M}} {{len \"ä\"}}", "4 3 3 2"},
    {"index", "{{index .L 1}} {{index .M \"z\"}} {{index .S 0}}", "b 3 84"},
    {"index missing map key", "[{{index .M \"x\"}}]", "[]"},
    {"slice", "{{slice .S 1 3}} {{slice .L 1}} {{slice .S}}", "ex [b c] Text"},
    {"print", "{{print 1 2 \"a\" 3 .Nil}}", "1 2a3 &lt;nil&gt;"},
    {"printf verbs",
     "{{printf \"%d|%s|%v|%q|%.2f|%02d|%5s|%-3d|%x\" 7 \"a\" .L \"q\" 3.14159 5 \"r\" 4 255}}",
     "7|a|[a b c]|&#34;q&#34;|3.14|05|    r|4  |ff"},
    {"printf wrong verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)"},
    {"printf missing", "{{printf \"%s %s\" \"a\"}}", "a %!s(MISSING)"},
    {"printf float default", "{{printf \"%v %g %.1f %e\" 1234.5 0.00001 -0.05 1500.0}}",
     "1234.5 1e-05 -0.1 1.500000e&#43;03"},
    {"urlquery", "{{urlquery \"a b&c\"}}", "a&#43;b%26c"},
    {"html builtin", "{{html \"<a>\"}}", "&lt;a&gt;"},
    // Templates.
    {"define and template", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .S}}", "[Text]"},
    {"template without data", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[]"},
    {"block default", "{{block \"b\" .S}}<{{.}}>{{end}}", "&lt;Text>"},
    {"recursive template",
     "{{define \"r\"}}{{if .}}{{len .}}{{template \"r\" (slice . 1)}}{{end}}{{end}}{{template \"r\" .L}}", "321"},
    {"called template has variables of its own",
     "{{define \"v\"}}{{$x := \"in\"}}{{$x}}{{end}}{{$x := \"out\"}}{{template \"v\"}}{{$x}}", "inout"},
    {"recursion keeps each level's variables",
     "{{define \"r\"}}{{$n := len .}}{{if .}}{{template \"r\" (slice . 1)}}{{$n}}{{end}}{{end}}{{template \"r\" .L}}",
     "123"},
};

// GoogleTest accepts only letters, digits and underscores in parameter names and wants them unique
// in the suite. "else if chain" becomes "else_if_chain", so two rows whose names differ only in
// spaces or punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Table, Semantics, ::testing::ValuesIn(kSemantics),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// Names of the page data that share their first bytes, differ only in
// case, or hold bytes above 0x7F are each found, and a name between them
// is missing: the look-up must walk the map in the map's own order.
TEST(Seitendaten, NamenMitGemeinsamemAnfang) {
  // Each name's value is its own position in this list, so a look-up that stops at a neighbour
  // shows a wrong number. "AB" at position 1 must render as "1|1".
  const std::vector<std::string> namen = {"A", "AB", "Ab", "ABC", "B", "a", "ab", "Z", "Zz", "Ä", "Äpfel", "Öl", "ß"};
  Map m;
  for (size_t i = 0; i < namen.size(); ++i) m[namen[i]] = static_cast<int64_t>(i);
  const Value data(m);
  for (size_t i = 0; i < namen.size(); ++i) {
    // Both ways to a key are tried in one template, the index function and the field syntax, and
    // they must agree.
    EXPECT_EQ(execRender("{{index . \"" + namen[i] + "\"}}|{{." + namen[i] + "}}", data),
              std::to_string(i) + "|" + std::to_string(i))
        << namen[i];
  }
  // The absent names are chosen to fall between present ones in byte order: "AA" between "A" and
  // "AB", "Aa" between "ABC" and "Ab", "Zzz" just behind "Zz". A missing key prints nothing, so
  // five misses give an empty string.
  Builder b(testFuncs());
  b.parse("t.html", "{{.AA}}{{.Aa}}{{.Ap}}{{.Zzz}}{{.C}}");
  EXPECT_EQ(std::move(b).build({"t.html"}).execute("t.html", data), "");
}

// A block both defines a template and calls it in place. The order of the two parse calls matters
// here: the page comes after the layout, so its "title" and "body" take the place of the defaults.
TEST(Templates, LaterDefineReplacesBlockDefault) {
  Builder b(testFuncs());
  b.parse("layout.html",
          "{{define \"layout\"}}<title>{{block \"title\" .}}KontorBuchhaus{{end}}</title>"
          "<main>{{block \"body\" .}}{{end}}</main>{{end}}");
  b.parse("seite.html", "{{define \"title\"}}Rechnungen{{end}}{{define \"body\"}}<p>{{.S}}</p>{{end}}");
  Set s = std::move(b).build({"layout"});
  EXPECT_EQ(s.execute("layout", sampleData()), "<title>Rechnungen</title><main><p>Text</p></main>");
}

TEST(Templates, ClonesOfOneLayoutBuildApart) {
  Builder basis(testFuncs());
  // The same value lands in element text in one page and in a script in the
  // other: each copy must be escaped for its own page only.
  basis.parse("layout.html", "{{define \"layout\"}}<main>{{block \"body\" .}}{{end}}</main>{{end}}"
                             "{{define \"wert\"}}{{.S}}{{end}}");
  // The clones are taken while the basis is still unbuilt, since build is called on a moved-from
  // builder and uses it up. What a and b parse afterwards stays in the copy.
  Builder a = basis.clone();
  Builder b = basis.clone();
  a.parse("a.html", "{{define \"body\"}}<p>{{template \"wert\" .}}</p>{{end}}");
  b.parse("b.html", "{{define \"body\"}}<script>var s = {{template \"wert\" .}};</script>{{end}}");
  Set sa = std::move(a).build({"layout"});
  Set sb = std::move(b).build({"layout"});
  // The basis is built last, so its empty main element also shows that neither clone's "body"
  // found its way back into it.
  Set sc = std::move(basis).build({"layout"});
  Map d{{"S", Value("<b>")}};
  EXPECT_EQ(sa.execute("layout", Value(d)), "<main><p>&lt;b&gt;</p></main>");
  EXPECT_EQ(sb.execute("layout", Value(d)), "<main><script>var s = \"\\u003cb\\u003e\";</script></main>");
  EXPECT_EQ(sc.execute("layout", Value(d)), "<main></main>");
}

// Pages built with one pool share the layout and the partials they escape
// alike, yet each runs its own body and its own escaping: the layout calls
// the body of the page that runs it, whichever page put it into the pool,
// and a partial escaped for a script is not the one escaped for text.
TEST(Templates, PagesOfOnePoolShareWhatTheyEscapeAlike) {
  Builder basis(testFuncs());
  basis.parse("layout.html", "{{define \"layout\"}}<title>{{block \"title\" .}}KB{{end}}</title>"
                             "{{template \"kopf\" .}}<main>{{block \"body\" .}}{{end}}</main>{{end}}"
                             "{{define \"kopf\"}}<nav>{{.S}} {{template \"wert\" .}}</nav>{{end}}"
                             "{{define \"wert\"}}{{.S}}{{end}}{{define \"fremd\"}}{{.S}}{{fail \"nie\"}}{{end}}");
  // Each page changes a different part: a replaces title and body, b keeps the default title and
  // uses "wert" in a script, c uses "wert" in text outside a paragraph, and d replaces the partial
  // "kopf" itself. The expected outputs further down are matched by index, so both lists must keep
  // the same order.
  const std::pair<const char*, const char*> seiten[] = {
      {"a", "{{define \"title\"}}A{{end}}{{define \"body\"}}<p>{{template \"wert\" .}}</p>{{end}}"},
      {"b", "{{define \"body\"}}<script>var s = {{template \"wert\" .}};</script>{{end}}"},
      {"c", "{{define \"title\"}}C{{end}}{{define \"body\"}}<i>{{.S}}</i>{{template \"wert\" .}}{{end}}"},
      {"d", "{{define \"kopf\"}}<header>{{.S}}</header>{{end}}{{define \"body\"}}d{{end}}"}};
  // The pool is passed by address to every build in the loop, and being declared before the sets
  // it is also destroyed after them.
  TreePool pool;
  std::vector<Set> sets;
  for (const auto& [name, text] : seiten) {
    Builder b = basis.clone();
    b.parse(std::string(name) + ".html", text);
    sets.push_back(std::move(b).build({"layout"}, &pool));
  }
  const Value d(Map{{"S", Value("<b>")}});
  const char* erwartet[] = {
      "<title>A</title><nav>&lt;b&gt; &lt;b&gt;</nav><main><p>&lt;b&gt;</p></main>",
      "<title>KB</title><nav>&lt;b&gt; &lt;b&gt;</nav><main><script>var s = \"\\u003cb\\u003e\";</script></main>",
      "<title>C</title><nav>&lt;b&gt; &lt;b&gt;</nav><main><i>&lt;b&gt;</i>&lt;b&gt;</main>",
      "<title>KB</title><header>&lt;b&gt;</header><main>d</main>"};
  // Execution starts only after all four sets are built, so page a runs when b, c and d have
  // already used the pool. A tree altered by a later page would show up here.
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(sets[i].execute("layout", d), erwartet[i]) << seiten[i].first;
  // The layout (title and body found by name), "kopf" and "wert" in text
  // are held once for a, b and c; b's "wert" in a script, the layouts of b
  // and d over the block's "title" (in text and in the title element) apart.
  // The unreached "fremd" is in no set.
  EXPECT_EQ(pool.taken(), 7u);
  // Both counts are exact and follow from the four page texts and the layout. Adding or rewording
  // a page can shift them, and they then have to be worked out again.
  EXPECT_EQ(pool.trees(), 8u);
  for (const auto& s : sets) {
    const auto namen = s.names();
    EXPECT_EQ(std::count(namen.begin(), namen.end(), "fremd"), 0);
  }
  // The basis, built after its clones, is untouched by their escaping.
  EXPECT_EQ(std::move(basis).build({"layout"}).execute("layout", d), "<title>KB</title><nav>&lt;b&gt; &lt;b&gt;</nav><main></main>");
}

// The second file defines only "body", which this layout never calls, so the definition has no
// effect on the output and the block's own text stays.
TEST(Templates, BlockDefaultStaysWithoutRedefinition) {
  Builder b(testFuncs());
  b.parse("layout.html", "{{define \"layout\"}}<title>{{block \"title\" .}}KontorBuchhaus{{end}}</title>{{end}}");
  b.parse("seite.html", "{{define \"body\"}}x{{end}}");
  EXPECT_EQ(std::move(b).build({"layout"}).execute("layout", Value()), "<title>KontorBuchhaus</title>");
}

// A definition holding nothing but white space does not replace an earlier one. The output is
// "voll", not two blanks, although b.html is parsed later.
TEST(Templates, EmptyRedefinitionKeepsEarlier) {
  Builder b(testFuncs());
  b.parse("a.html", "{{define \"x\"}}voll{{end}}");
  b.parse("b.html", "{{define \"x\"}}  {{end}}");
  b.parse("c.html", "{{template \"x\"}}");
  EXPECT_EQ(std::move(b).build({"c.html"}).execute("c.html", Value()), "voll");
}

// Replacing a template works across files, as the tests above show, but a second definition of the
// same name within one file is an error. It is raised by parse already, before any build.
TEST(Templates, DuplicateDefinitionInOneFileFails) {
  Builder b(testFuncs());
  EXPECT_THROW(b.parse("a.html", "{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}"), Error);
}

// "y" is parsed without error but is not named in the list given to build, so the set neither
// reports it nor runs it.
TEST(Templates, OnlyEntryTemplatesExecute) {
  Builder b(testFuncs());
  b.parse("a.html", "{{define \"x\"}}a{{end}}{{define \"y\"}}b{{end}}");
  Set s = std::move(b).build({"x"});
  EXPECT_TRUE(s.has("x"));
  EXPECT_FALSE(s.has("y"));
  EXPECT_THROW(s.execute("y", Value()), Error);
}

// Unlike in ExecCase, "want" is only a fragment that must occur in the message. Rows can pin the
// position by including it, or leave it out.
struct ErrCase {
  const char* name;
  const char* tmpl;
  const char* want;  // part of the message, position included
};

class ParseErrors : public ::testing::TestWithParam<ErrCase> {};

// The Error may come from parsing or from building, since execRender does both; the test does not
// tell them apart. If nothing is thrown, FAIL records the failure and returns.
TEST_P(ParseErrors, Refused) {
  const ErrCase& c = GetParam();
  try {
    execRender(c.tmpl);
    FAIL() << "kein Fehler für " << c.tmpl;
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
  }
}

const ErrCase kParseErrors[] = {
    {"unknown function", "a\n  {{nix 1}}", "Template \"t.html\" (t.html:2:5): Funktion \"nix\" ist nicht definiert"},
    {"undefined variable", "{{$x}}", "(t.html:1:3): undefinierte Variable \"$x\""},
    {"unclosed action", "{{.A", "(t.html:1:1): Aktion nicht geschlossen"},
    {"missing end", "{{if .A}}x", "unerwartetes Dateiende"},
    {"stray end", "x{{end}}", "(t.html:1:4): unerwartetes {{end}}"},
    {"break outside range", "{{if .}}{{break}}{{end}}", "{{break}} außerhalb von {{range}}"},
    {"define not at top", "{{if .}}{{define \"x\"}}{{end}}{{end}}", "nur auf oberster Ebene"},
    {"empty pipeline", "{{$x := }}", "fehlender Wert"},
    {"non-executable stage", "{{.A | 3}}", "nicht ausführbarer Befehl in Stufe 2"},
    {"bad number", "{{3x}}", "ungültige Zahl"},
    {"unclosed string", "{{\"abc}}", "Zeichenkette nicht geschlossen"},
    {"unclosed comment", "{{/* abc", "Kommentar nicht geschlossen"},
    {"variable scope ends with block", "{{if .}}{{$x := 1}}{{end}}{{$x}}", "undefinierte Variable \"$x\""},
    {"undefined template", "{{template \"gibtsnicht\"}}", "Template \"gibtsnicht\" ist nicht definiert"},
    {"template name must be text", "{{template .X}}", "unerwartetes"},
};

// The prefix "Table" can be used again because the fixture differs; the names are cleaned by the
// same rule as above.
INSTANTIATE_TEST_SUITE_P(Table, ParseErrors, ::testing::ValuesIn(kParseErrors), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

// Template and file have different names, so swapping them in the error would be noticed. The
// action stands on the third line behind two blanks and two braces, which puts "fail" at column 5.
TEST(ExecErrors, NameTemplateLineAndColumn) {
  Builder b(testFuncs());
  b.parse("seite.html", "{{define \"body\"}}\n<p>\n  {{fail \"kaputt\"}}</p>{{end}}");
  Set s = std::move(b).build({"body"});
  try {
    s.execute("body", Value());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.templateName(), "body");
    EXPECT_EQ(e.file(), "seite.html");
    EXPECT_EQ(e.line(), 3);
    EXPECT_EQ(e.column(), 5);
    EXPECT_NE(std::string(e.what()).find("Aufruf von fail: kaputt"), std::string::npos) << e.what();
  }
}

// This form of execute writes into the caller's string. The text and {{.S}} come before the
// failing dict call, yet the string must keep exactly what it held before, with no partial page
// behind it.
TEST(ExecErrors, FailedExecutionWritesNothing) {
  Builder b(testFuncs());
  b.parse("t.html", "viel Text vorher {{.S}} {{dict 1}}");
  Set s = std::move(b).build({"t.html"});
  std::string out = "schon da|";
  EXPECT_THROW(s.execute(out, "t.html", sampleData()), Error);
  EXPECT_EQ(out, "schon da|");
}

TEST(ExecErrors, Table) {
  // Integers and floats do not mix in a comparison, so {{lt 1 1.5}} fails although signed and
  // unsigned integers do mix. A piped value counts as an argument: {{1 | not 2}} passes two to a
  // function that takes one.
  const std::pair<const char*, const char*> cases[] = {
      {"{{index .L 5}}", "Index außerhalb des Bereichs: 5"},
      {"{{lt .S 1}}", "unvergleichbare Typen"},
      {"{{eq .L .L}}", "nicht vergleichbare Typen"},
      {"{{lt .T .T}}", "ungültiger Typ für Vergleich"},
      {"{{lt 1 1.5}}", "unvergleichbare Typen"},
      {"{{add \"a\" 1}}", "falscher Argumenttyp: erwartet int, erhalten string"},
      {"{{add 1}}", "falsche Anzahl Argumente"},
      {"{{.S.X}}", "Feld X lässt sich in Typ string nicht auswerten"},
      {"{{range .S}}{{end}}", "range kann nicht über einen Wert vom Typ string laufen"},
      {"{{.N.Name 1}}", "hat aber Argumente"},
      {"{{nil}}", "nil ist kein Befehl"},
      {"{{len 3}}", "len von Typ int"},
      {"{{not 1 2}}", "falsche Anzahl Argumente: erwartet 1, erhalten 2"},
      {"{{1 | not 2}}", "falsche Anzahl Argumente: erwartet 1, erhalten 2"},
      {"{{not .S.X}}", "Feld X lässt sich in Typ string nicht auswerten"},
  };
  // ADD_FAILURE does not leave the function, so one row without an error does not hide the rows
  // after it.
  for (auto& [t, want] : cases) {
    try {
      execRender(t, sampleData());
      ADD_FAILURE() << "kein Fehler für " << t;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << t << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("(t.html:1:"), std::string::npos) << e.what();
    }
  }
}

// The template calls itself with unchanged data and has no condition to end it. Execution has to
// stop with an Error instead of running the process out of stack.
TEST(ExecErrors, RunawayRecursionStops) {
  Builder b(testFuncs());
  b.parse("t.html", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}");
  Set s = std::move(b).build({"t.html"});
  EXPECT_THROW(s.execute("t.html", Value()), Error);
}

// The inner range uses $ because the dot is then a single number. With 100 elements the body runs
// 100 times 100 times and writes 10 characters each time, 100000 in all, which the default limits
// must still allow.
TEST(ExecErrors, LimitsStopLargeOutput) {
  Builder b(testFuncs());
  b.parse("t.html", "{{range .}}{{range $}}xxxxxxxxxx{{end}}{{end}}");
  Set s = std::move(b).build({"t.html"});
  List l(100, Value(1));
  Limits lim;
  lim.maxOutput = 1000;
  EXPECT_THROW(s.execute("t.html", Value(l), lim), Error);
  // The limits are reset first, so that the second failure comes from the step limit alone and not
  // from the output limit of 1000.
  lim = Limits{};
  lim.maxSteps = 500;
  EXPECT_THROW(s.execute("t.html", Value(l), lim), Error);
  EXPECT_EQ(s.execute("t.html", Value(l)).size(), 100000u);
}

// Calls of a pure function with constant arguments are made once, when the
// set is built; the page reads the same as without the marking, in every
// context, and a failing call still fails the execution with its position.
TEST(PureFunctions, ConstantCallsRunOnceAtBuild) {
  int calls = 0;
  // Both variants share the same function body and counter, and differ only in the marking. The
  // counter is captured by reference and is raised before the throw, so failing calls count too.
  auto funcs = [&](bool pure) {
    auto f = std::make_shared<FuncMap>();
    (*f)["link"] = fn([&calls](std::string s) {
      ++calls;
      if (s == "boom") throw kh::Error("kaputt");
      return "/x/" + s;
    });
    if (pure) f->markPure("link");
    return f;
  };
  const std::string text =
      "<a href=\"{{link \"a b\"}}\" title='{{link \"<x>\"}}'>{{link \"&\"}}{{link .S}}</a>"
      "<script>var x = {{link \"y\"}};</script>{{$v := link \"v\"}}{{$v}}";
  Map m;
  m["S"] = "s\"";
  Value data(std::move(m));
  Builder plain(funcs(false));
  plain.parse("t.html", text);
  Set plainSet = std::move(plain).build({"t.html"});
  EXPECT_EQ(calls, 0);
  const std::string want = plainSet.execute("t.html", data);
  EXPECT_EQ(calls, 6);
  // The same function lands in different contexts: the blank becomes %20 in the link, <x> becomes
  // entities in the title attribute, and in the script the result turns into a quoted string. This
  // text is also the yardstick for the marked variant below.
  EXPECT_EQ(want,
            "<a href=\"/x/a%20b\" title='/x/&lt;x&gt;'>/x/&amp;/x/s&#34;</a><script>var x = \"/x/y\";</script>/x/v");

  // The unmarked run left the counter at 6, so it starts again at zero. Four calls at build plus
  // two in each of the two executions then make 8.
  calls = 0;
  Builder pure(funcs(true));
  pure.parse("t.html", text);
  Set pureSet = std::move(pure).build({"t.html"});
  EXPECT_EQ(calls, 4);  // the four actions of constants alone
  EXPECT_EQ(pureSet.execute("t.html", data), want);
  EXPECT_EQ(pureSet.execute("t.html", data), want);
  EXPECT_EQ(calls, 8);  // the field and the assignment, twice

  // The build stands outside the try block on purpose: even with the marking, where the call has
  // constant arguments, a failure must not surface until execute, with the line of the action.
  for (bool p : {false, true}) {
    Builder b(funcs(p));
    b.parse("f.html", "ok\n  {{link \"boom\"}}");
    Set set = std::move(b).build({"f.html"});
    try {
      set.execute("f.html", Value());
      ADD_FAILURE() << "pure " << p;
    } catch (const Error& e) {
      EXPECT_EQ(e.line(), 2) << "pure " << p;
      EXPECT_NE(std::string(e.what()).find("kaputt"), std::string::npos) << e.what();
    }
  }
}

TEST(Concurrency, OneSetManyThreads) {
  Builder b(testFuncs());
  b.parse("layout.html",
          "{{define \"layout\"}}<ul>{{range .Rows}}<li title=\"{{.}}\">{{.}}</li>{{end}}</ul>{{end}}");
  Set s = std::move(b).build({"layout"});
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector never grows while they run, so no lock
  // is needed. A vector<bool> would not do, as neighbouring elements can share a byte.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The set and the counters are shared by reference, but t is copied, because the loop goes on
    // changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Map m;
        List rows;
        // The thread number is part of each value, so output mixed up between threads cannot
        // match. The "<" makes the escaping in attribute and text run each time as well.
        for (int r = 0; r < 20; ++r) rows.push_back(Value("t" + std::to_string(t) + "<" + std::to_string(r)));
        m["Rows"] = Value(std::move(rows));
        std::string out = s.execute("layout", Value(std::move(m)));
        std::string want = "<ul>";
        for (int r = 0; r < 20; ++r) {
          std::string v = "t" + std::to_string(t) + "&lt;" + std::to_string(r);
          want += "<li title=\"" + v + "\">" + v + "</li>";
        }
        want += "</ul>";
        if (out == want) ++ok[t];
      }
    });
  }
  // All threads are joined before the counters are read; 200 per thread means that not a single
  // page differed.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 200) << "Thread " << t;
}

// Numbers as {{.}} writes them: the shortest digits that read back as the
// value, in the fixed form from 1e-4 up to below 1e6 and in the exponent
// form outside.
TEST(Zahlen, GleitkommaKuerzesteZiffern) {
  struct Fall {
    double wert;
    const char* text;
  };
  // std::nextafter gives the closest double below a limit, which tests both sides of it: 1e6 takes
  // the exponent form while its lower neighbour prints as 999999.9999999999. Negative zero keeps
  // its sign, and 0.1 + 0.2 needs 17 digits to read back as the same value.
  const Fall faelle[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::nextafter(10.0, 0.0), "9.999999999999998"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
      {999999.9, "999999.9"},
      {std::nextafter(1e6, 0.0), "999999.9999999999"},
      {1e6, "1e&#43;06"},
      {123456.789, "123456.789"},
      {0.000123456789012345, "0.000123456789012345"},
      {1e21, "1e&#43;21"},
      {1234.5678901234567, "1234.5678901234567"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(execRender("{{.}}", Value(f.wert)), f.text) << f.text;
  }
  // Many values of the fixed range, against the standard library's
  // shortest fixed notation: decimals of a few places, as prices and
  // quantities are, and arbitrary doubles of the range.
  std::vector<double> werte;
  // The start value is fixed, so a failure can be repeated. It must not be zero: shifts and
  // exclusive-ors of zero give zero again, and the sequence would never leave it.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  auto naechste = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const double stellen[] = {1, 10, 100, 1000, 10000, 1e5, 1e6, 1e8};
  for (int i = 0; i < 20000; ++i) {
    // An integer below 100000000 is divided by a power of ten, for example 12345678 / 100 =
    // 123456.78.
    double d = double(naechste() % 100000000) / stellen[naechste() % std::size(stellen)];
    if (naechste() & 1) d = -d;
    werte.push_back(d);
    // The random exponent spreads these values evenly over the orders of magnitude from 1e-4
    // upwards. The last factor lies between 1 and about 2, so some results pass 1e6 and are sorted
    // out below.
    double beliebig = 1e-4 * std::pow(10.0, double(naechste() % 10000) / 1000.0) * (1.0 + double(naechste() % 1000003) / 1e6);
    werte.push_back(beliebig);
  }
  // Only values of the fixed form are kept, because the comparison text is made in fixed notation.
  // The test uses the absolute value, so negative numbers stay; zero drops out here and is covered
  // by the table above.
  std::vector<double> imBereich;
  for (double d : werte) {
    const double a = std::fabs(d);
    if (a >= 1e-4 && a < 1e6) imBereich.push_back(d);
  }
  std::string want;
  for (double d : imBereich) {
    char buf[64];
    // std::to_chars without a precision gives the shortest digits that read back as the same
    // value. It writes no terminating zero, so the length comes from the returned end pointer.
    want.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr - buf));
    want += ' ';
  }
  // Of the 40000 numbers made, more than 30000 must have passed the filter; otherwise the
  // comparison could succeed on a nearly empty list.
  ASSERT_GT(imBereich.size(), 30000u);
  // The numbers are rendered in a single execution, and the blank after each one matches the blank
  // appended to the expected text.
  EXPECT_EQ(execRender("{{range .}}{{.}} {{end}}", refValue(imBereich)), want);
}

}  // namespace
}  // namespace kh::tmpl
