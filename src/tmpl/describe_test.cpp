// The value model: described records, optionals, containers, times and
// durations reach templates without per-type code.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unordered_map>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"

namespace kh::tmpl::modeltest {

struct Betrieb {
  int64_t ID = 0;
  std::string Name;
  std::optional<std::string> Kuerzel;
  bool Aktiv = false;
  int32_t PdfSize = 0;

  // Takes a prefix and a number, so the tests can call it with both arguments in parentheses style
  // or with the number piped in as the last one.
  std::string anzeige(const std::string& prefix, int64_t n) const { return prefix + Name + std::to_string(n); }
  // Needs no argument, so a template names it as it would a field: .B.Doppelt on ID 3 gives 6.
  int64_t Doppelt() const { return ID * 2; }
  // Compares member by member, so two records are equal only if all five data members are.
  bool operator==(const Betrieb&) const = default;
};
// Methods stand in the same list as fields. The order of the fields here is the order the tests
// expect when a whole record is printed or written as JSON; the methods appear in neither.
BOOST_DESCRIBE_STRUCT(Betrieb, (), (ID, Name, Kuerzel, Aktiv, PdfSize, anzeige, Doppelt))

struct Basis {
  int64_t ID = 0;
};
BOOST_DESCRIBE_STRUCT(Basis, (), (ID))

struct Rechnung : Basis {
  // The ID is not repeated in this record; .ID has to be found through the described base.
  double Betrag = 0;
  std::optional<int64_t> KundeID;
  std::optional<double> Skonto;
  std::vector<std::string> Tags;
  std::map<std::string, int> Zaehler;
  // Iteration order is unspecified here, yet the range test expects 1, 2, 3, so the keys have to
  // be sorted on the way out.
  std::unordered_map<int, std::string> Stufen;
  std::chrono::system_clock::time_point Erstellt;
  std::chrono::nanoseconds Dauer{0};
  std::shared_ptr<Betrieb> B;
  std::vector<Betrieb> Liste;
  HTML Notiz;
  uint64_t Groesse = 0;
};
BOOST_DESCRIBE_STRUCT(Rechnung, (Basis),
                      (Betrag, KundeID, Skonto, Tags, Zaehler, Stufen, Erstellt, Dauer, B, Liste, Notiz, Groesse))

Rechnung sample() {
  // Skonto is left unset on purpose of the absent cases in OptionalsAreNullable. The expected
  // strings below depend on these values, so a change here must be carried into them.
  Rechnung r;
  r.ID = 17;
  r.Betrag = 1234.5;
  r.KundeID = 9;
  r.Tags = {"eilig", "<neu>"};
  r.Zaehler = {{"b", 2}, {"a", 1}};
  r.Stufen = {{3, "drei"}, {1, "eins"}, {2, "zwei"}};
  r.Erstellt = std::chrono::system_clock::time_point(std::chrono::seconds(1709632800));  // 2024-03-05 10:00:00 UTC
  r.Dauer = std::chrono::minutes(90);
  r.B = std::make_shared<Betrieb>(Betrieb{3, "Kontor & Co", std::nullopt, true, 0});
  r.Liste = {Betrieb{1, "Eins", "E1", true, 10}, Betrieb{2, "Zwei", std::nullopt, false, 0}};
  r.Notiz = HTML{"<b>wichtig</b>"};
  r.Groesse = 1536;
  return r;
}

// The parameter types of the lambdas decide which conversion fn applies to the template's
// arguments; an argument that does not convert ends in an Error.
std::shared_ptr<const FuncMap> funcs() {
  auto f = std::make_shared<FuncMap>();
  // A record parameter by reference, an optional and a Value.
  (*f)["name"] = fn([](const Betrieb& b) { return b.Name; });
  (*f)["oder"] = fn([](std::optional<std::string> s, std::string def) { return s ? *s : def; });
  (*f)["kind"] = fn([](const Value& v) { return typeName(v); });
  (*f)["summe"] = fn([](std::vector<int64_t> xs) {
    // An empty list leaves the sum at 0. That is why summe accepts an empty slice of Tags,
    // although its elements would be strings.
    int64_t s = 0;
    for (auto x : xs) s += x;
    return s;
  });
  (*f)["pdfSize"] = fn([](const Value& v, int64_t def) -> int64_t {
    // The pointer is null for nil and for other types, so it is tested before PdfSize is read.
    // With a default of 14, a size of 10 gives 10, while a size of 0 and nil both give 14.
    const Betrieb* b = as<Betrieb>(v);
    return b && b->PdfSize > 0 ? b->PdfSize : def;
  });
  (*f)["minuten"] = fn([](std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::minutes>(d).count();
  });
  return f;
}

// Builds a new set on each call, so nothing carries over between cases. An exception from parsing,
// building or executing leaves through this one call, and EXPECT_THROW around it does not tell
// which step raised it.
std::string render(const std::string& text, const Value& data) {
  Builder b(funcs());
  b.parse("t.html", text);
  return std::move(b).build({"t.html"}).execute("t.html", data);
}

struct Case {
  const char* tmpl;
  const char* want;
};

TEST(Model, DescribedRecords) {
  Rechnung r = sample();
  // The value refers to r instead of copying it, so r has to stay alive until the last render.
  Value v = refValue(r);
  // Some rows fix rules that are easy to miss: a piped value becomes the last argument, so 5 piped
  // into anzeige with "x" gives prefix x and n 5. A missing map key yields the zero value of the
  // mapped type, an empty string for Stufen and 0 for Zaehler.
  const Case cases[] = {
      {"{{.ID}} {{.Betrag}}", "17 1234.5"},
      {"{{.B.Name}}", "Kontor &amp; Co"},
      {"{{.B.Doppelt}}", "6"},
      {"{{.B.anzeige \"Nr. \" 5}}", "Nr. Kontor &amp; Co5"},
      {"{{5 | .B.anzeige \"x\"}}", "xKontor &amp; Co5"},
      {"{{range .Liste}}{{.ID}}:{{.Name}} {{end}}", "1:Eins 2:Zwei "},
      {"{{range .Tags}}[{{.}}]{{end}}", "[eilig][&lt;neu&gt;]"},
      {"{{range $k, $v := .Zaehler}}{{$k}}={{$v}} {{end}}", "a=1 b=2 "},
      {"{{range $k, $v := .Stufen}}{{$k}}={{$v}} {{end}}", "1=eins 2=zwei 3=drei "},
      {"{{index .Stufen 2}} [{{index .Stufen 9}}] {{index .Zaehler \"x\"}}", "zwei [] 0"},
      {"{{.Erstellt}}", "2024-03-05 10:00:00 &#43;0000 UTC"},
      {"{{.Dauer}} {{minuten .Dauer}}", "1h30m0s 90"},
      {"{{gt .Dauer 0}}", "true"},
      {"{{.Notiz}}", "<b>wichtig</b>"},
      {"{{.Groesse}} {{eq .Groesse 1536}}", "1536 true"},
      {"{{name (index .Liste 1)}} {{name .B}}", "Zwei Kontor &amp; Co"},
      {"{{pdfSize (index .Liste 0) 14}} {{pdfSize (index .Liste 1) 14}} {{pdfSize nil 14}}", "10 14 14"},
      {"{{summe (slice .Tags 0 0)}}", "0"},
      {"{{kind .ID}} {{kind .Betrag}} {{kind .Notiz}} {{kind .Dauer}}", "int float64 HTML time.Duration"},
      {"{{eq (index .Liste 0) (index .Liste 0)}} {{eq (index .Liste 0) (index .Liste 1)}}", "true false"},
      {"{{.B}}", "{3 Kontor &amp; Co &lt;nil&gt; true 0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, v), c.want) << c.tmpl;
  // A list of records is no list of integers.
  EXPECT_THROW(render("{{summe .Liste}}", v), Error);
}

TEST(Model, OptionalsAreNullable) {
  Rechnung r = sample();
  Value v = refValue(r);
  // Absent is not the same as zero: the unset Skonto equals nil but not 0.0, even though its
  // Float64 accessor gives 0.
  const Case cases[] = {
      // Present: behaves as its value, and offers the accessors of SQL's nullable kinds.
      {"{{.KundeID}} {{.KundeID.Valid}} {{.KundeID.Int64}} {{if .KundeID}}ja{{end}}", "9 true 9 ja"},
      {"{{eq .KundeID 9}} {{lt .KundeID 10}}", "true true"},
      // Absent: nil, falsy, its accessors give the zero value.
      {"[{{.Skonto}}] {{.Skonto.Valid}} {{.Skonto.Float64}} {{if .Skonto}}ja{{else}}nein{{end}}", "[] false 0 nein"},
      {"{{with index .Liste 1}}[{{.Kuerzel}}]{{.Kuerzel.Valid}}[{{.Kuerzel.String}}]{{end}}", "[]false[]"},
      {"{{with index .Liste 0}}{{.Kuerzel}} {{.Kuerzel.String}}{{end}}", "E1 E1"},
      {"{{eq .Skonto 0.0}} {{eq .Skonto nil}}", "false true"},
      {"{{range .Liste}}{{oder .Kuerzel \"-\"}} {{end}}", "E1 - "},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, v), c.want) << c.tmpl;
}

TEST(Model, JSONInScript) {
  Rechnung r = sample();
  // Leaves just the first record, so the expected array holds one object.
  r.Liste.resize(1);
  Value v = refValue(r);
  // The same record that prints in braces in HTML becomes a JSON object in script: an absent
  // optional turns into null, and quotes stay unescaped because the context is script and not an
  // attribute.
  EXPECT_EQ(render("<script>var b = {{.B}}; var l = {{.Liste}};</script>", v),
            "<script>var b = {\"ID\":3,\"Name\":\"Kontor \\u0026 Co\",\"Kuerzel\":null,\"Aktiv\":true,\"PdfSize\":0}; "
            "var l = [{\"ID\":1,\"Name\":\"Eins\",\"Kuerzel\":\"E1\",\"Aktiv\":true,\"PdfSize\":10}];</script>");
  EXPECT_EQ(render("<script>var t = {{.Erstellt}}, m = {{.Zaehler}};</script>", v),
            "<script>var t = \"2024-03-05T10:00:00Z\", m = {\"a\":1,\"b\":2};</script>");
}

TEST(Model, OwnedValuesOutliveTheirSource) {
  Value v;
  {
    // The record dies at the end of this block, before anything is rendered. toValue must
    // therefore have taken ownership; with refValue the value would point at a destroyed object.
    Rechnung r = sample();
    v = toValue(std::move(r));
  }
  Map page;
  page["R"] = v;
  page["Text"] = toValue(std::string("temporär"));
  page["Opt"] = toValue(std::optional<std::string>("da"));
  page["Liste"] = toValue(std::vector<int>{3, 1, 2});
  EXPECT_EQ(render("{{.R.B.Name}} {{(index .R.Liste 0).Name}} {{.Text}} {{.Opt}} {{.Liste}}", Value(page)),
            "Kontor &amp; Co Eins temporär da [3 1 2]");
}

TEST(Model, Conversions) {
  EXPECT_EQ(fromValue<int32_t>(Value(5)), 5);
  EXPECT_DOUBLE_EQ(fromValue<double>(Value(5)), 5.0);
  // 2 to the power of 40 exceeds the int32_t maximum of 2147483647, so the conversion throws
  // instead of truncating. The next line asks the same of a fraction.
  EXPECT_THROW(fromValue<int32_t>(Value(int64_t{1} << 40)), kh::Error);
  EXPECT_THROW(fromValue<int64_t>(Value(1.5)), kh::Error);
  EXPECT_THROW(fromValue<std::string>(Value()), kh::Error);
  // Nil converts to an empty optional, whereas the plain string above refuses it.
  EXPECT_EQ(fromValue<std::optional<std::string>>(Value()), std::nullopt);
  auto l = fromValue<std::vector<std::string>>(Value(List{Value("a"), Value("b")}));
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  Betrieb b{1, "x", std::nullopt, true, 0};
  Value bv = refValue(b);
  // The address proves that refValue made no copy. A wrong type gives a null pointer from as, but
  // an exception from fromValue.
  EXPECT_EQ(as<Betrieb>(bv), &b);
  EXPECT_EQ(as<Rechnung>(bv), nullptr);
  EXPECT_EQ(bv["Name"].str(), "x");
  EXPECT_THROW(fromValue<Rechnung>(bv), kh::Error);
}

TEST(Model, FunctionArgumentErrors) {
  Rechnung r = sample();
  Value v = refValue(r);
  // The four failures in turn: an integer where a record is needed, a number where the prefix must
  // be a string, a missing second argument, and an unknown member name.
  EXPECT_THROW(render("{{name .ID}}", v), Error);
  EXPECT_THROW(render("{{.B.anzeige 1 2}}", v), Error);
  EXPECT_THROW(render("{{.B.anzeige \"x\"}}", v), Error);
  EXPECT_THROW(render("{{.B.Fehlt}}", v), Error);
}

// Records of different types meeting the same action: each is read by its
// own type's field of that name, in any order, across executions and threads.
struct Erst {
  std::string Name;
  int64_t Nr = 0;
};
BOOST_DESCRIBE_STRUCT(Erst, (), (Name, Nr))

struct Zweit {
  // Name is the third described member here but the first in Erst, so a position found for one
  // type would read the wrong field in the other.
  int64_t Nr = 0;
  std::string Vorname, Name;
  std::string Ort() const { return "bei " + Name; }
};
BOOST_DESCRIBE_STRUCT(Zweit, (), (Nr, Vorname, Name, Ort))

struct Dritt {
  std::string Ort;
};
BOOST_DESCRIBE_STRUCT(Dritt, (), (Ort))

struct Kette {
  int64_t Tiefe = 0;
  std::shared_ptr<Kette> N;
};
BOOST_DESCRIBE_STRUCT(Kette, (), (Tiefe, N))

TEST(Model, FieldsOfMixedRecordTypes) {
  const Erst e1{"a", 1}, e2{"c", 3};
  const Zweit z{2, "x", "b"};
  const Dritt d{"Bonn"};
  auto kette = std::make_shared<Kette>();
  // Each step puts a new head in front of the chain, so the head has Tiefe 6 and five steps along
  // N reach Tiefe 1.
  for (int i = 1; i <= 6; ++i) kette = std::make_shared<Kette>(Kette{i, kette});
  struct Fall {
    const char* tmpl;
    List data;
    const char* want;
  };
  const Fall faelle[] = {
      {"{{range .}}{{.Name}}-{{.Nr}};{{end}}", {refValue(e1), refValue(z), refValue(e2)}, "a-1;b-2;c-3;"},
      {"{{range .}}{{.Name}}-{{.Nr}};{{end}}", {refValue(z), refValue(e1), refValue(z)}, "b-2;a-1;b-2;"},
      // A method of one type, a field of the other.
      {"{{range .}}{{.Ort}};{{end}}", {refValue(z), refValue(d), refValue(z)}, "bei b;Bonn;bei b;"},
      {"{{range .}}{{with .}}{{.Nr}}{{end}}{{end}}", {refValue(e2), refValue(z)}, "32"},
      // Longer chains than the places kept for them.
      {"{{range .}}{{.N.N.N.N.N.Tiefe}} {{.Tiefe}}{{end}}", {refValue(*kette)}, "1 6"},
  };
  for (const auto& f : faelle) {
    // Built by hand because render would create a fresh set for every execution, and the second
    // run must meet the same one.
    Builder b(funcs());
    b.parse("t.html", f.tmpl);
    const Set set = std::move(b).build({"t.html"});
    // Twice: the second run meets the places the first one left.
    EXPECT_EQ(set.execute("t.html", Value(f.data)), f.want) << f.tmpl;
    EXPECT_EQ(set.execute("t.html", Value(f.data)), f.want) << f.tmpl;
  }

  Builder b(funcs());
  b.parse("t.html", "{{range .}}{{.Vorname}};{{end}}");
  const Set set = std::move(b).build({"t.html"});
  // This run succeeds with Zweit alone. The next one starts with Zweit again and then meets Erst,
  // which must raise an error and not reuse what was found for Zweit.
  EXPECT_EQ(set.execute("t.html", Value(List{refValue(z)})), "x;");
  try {
    set.execute("t.html", Value(List{refValue(z), refValue(e1)}));
    ADD_FAILURE() << "Erst hat kein Vorname";
  } catch (const Error& err) {
    EXPECT_NE(std::string(err.what()).find("Feld oder Methode Vorname gibt es in Typ"), std::string::npos) << err.what();
  }
  EXPECT_THROW(render("{{.Name 1}}", refValue(e1)), Error);

  // Eight threads run one set over lists whose types alternate.
  Builder bt(funcs());
  bt.parse("t.html", "{{range .}}{{.Name}}{{.Nr}}{{end}}");
  const Set geteilt = std::move(bt).build({"t.html"});
  // Both lists are shared by all threads and only read.
  const Value ez(List{refValue(e1), refValue(z)}), ze(List{refValue(z), refValue(e1)});
  std::atomic<int> falsch{0};
  std::vector<std::thread> th;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and stays alive until the joins below.
    th.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Neighbouring threads are out of step: at i = 0 thread 0 expects "a1b2" and thread 1
        // expects "b2a1", so both orders run at the same time.
        const bool erst = (i + t) % 2 == 0;
        if (geteilt.execute("t.html", erst ? ez : ze) != (erst ? "a1b2" : "b2a1")) ++falsch;
      }
    });
  }
  // Joining comes before the count is read, and before the captured locals go out of scope.
  for (auto& x : th) x.join();
  EXPECT_EQ(falsch.load(), 0);
}

}  // namespace kh::tmpl::modeltest
