// The statistics bar chart, called as the template function statBarChart.
#include "web/barchart.h"

#include <gtest/gtest.h>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/funcs.h"

namespace kh::web {

// One field for each case of the number lookup: floating point, integer and an optional that the
// tests leave empty. Label doubles as a field that is no number.
struct Monat {
  std::string Label;
  double Umsatz = 0;
  int64_t Anzahl = 0;
  std::optional<double> Vielleicht;
};
// The chart finds fields by name through this description, so a field missing from the list could
// not be drawn.
BOOST_DESCRIBE_STRUCT(Monat, (), (Label, Umsatz, Anzahl, Vielleicht))

struct OhneLabel {
  double Umsatz = 0;
};
BOOST_DESCRIBE_STRUCT(OhneLabel, (), (Umsatz))

namespace {

// Must match the text in statisticsBarChart byte for byte, as the tests compare the whole result.
const std::string kLeer = "<div class=\"text-muted small py-4 text-center\">Keine Daten im gewählten Zeitraum.</div>";

// Renders through a parsed template instead of calling the function directly. This also covers its
// registration under the template name and shows that the finished markup is not escaped a second
// time.
std::string chart(const tmpl::Value& rows, const std::string& feld, const std::string& farbe) {
  auto fm = std::make_shared<tmpl::FuncMap>();
  registerFuncs(*fm, nullptr);
  tmpl::Builder b(fm);
  b.parse("t.html", "{{statBarChart .Rows .Feld .Farbe}}");
  tmpl::Map m;
  m["Rows"] = rows;
  m["Feld"] = feld;
  m["Farbe"] = farbe;
  return std::move(b).build({"t.html"}).execute("t.html", tmpl::Value(m));
}

TEST(BarChart, PositiveAndNegative) {
  std::vector<Monat> rows = {{"Jan", 10, 0, {}}, {"Feb<", -5, 0, {}}};
  std::string svg = chart(tmpl::refValue(rows), "Umsatz", "");
  // hi 10, lo -5, span 15: y(v) = 254 - (v + 5) / 15 * 240; zero line at 174.
  const std::string want =
      "<svg viewBox=\"0 0 820 300\" width=\"100%\" preserveAspectRatio=\"xMidYMid meet\" font-family=\"sans-serif\" "
      "font-size=\"11\" role=\"img\">"
      "<line x1=\"60\" y1=\"254.0\" x2=\"806\" y2=\"254.0\" stroke=\"#e8ece6\"/><text x=\"53\" y=\"257.0\" "
      "text-anchor=\"end\" fill=\"#888\">-5</text>"
      "<line x1=\"60\" y1=\"194.0\" x2=\"806\" y2=\"194.0\" stroke=\"#e8ece6\"/><text x=\"53\" y=\"197.0\" "
      "text-anchor=\"end\" fill=\"#888\">-1</text>"
      "<line x1=\"60\" y1=\"134.0\" x2=\"806\" y2=\"134.0\" stroke=\"#e8ece6\"/><text x=\"53\" y=\"137.0\" "
      "text-anchor=\"end\" fill=\"#888\">2</text>"
      "<line x1=\"60\" y1=\"74.0\" x2=\"806\" y2=\"74.0\" stroke=\"#e8ece6\"/><text x=\"53\" y=\"77.0\" "
      "text-anchor=\"end\" fill=\"#888\">6</text>"
      "<line x1=\"60\" y1=\"14.0\" x2=\"806\" y2=\"14.0\" stroke=\"#e8ece6\"/><text x=\"53\" y=\"17.0\" "
      "text-anchor=\"end\" fill=\"#888\">10</text>"
      "<rect x=\"130.9\" y=\"14.0\" width=\"231.3\" height=\"160.0\" fill=\"#1a5632\" rx=\"2\"><title>Jan: "
      "10,00</title></rect><text x=\"246.5\" y=\"270\" text-anchor=\"middle\" fill=\"#555\">Jan</text>"
      "<rect x=\"503.9\" y=\"174.0\" width=\"231.3\" height=\"80.0\" fill=\"#b91c1c\" rx=\"2\"><title>Feb&lt;: "
      "-5,00</title></rect><text x=\"619.5\" y=\"270\" text-anchor=\"middle\" fill=\"#555\">Feb&lt;</text>"
      "<line x1=\"60\" y1=\"174.0\" x2=\"806\" y2=\"174.0\" stroke=\"#999\"/></svg>";
  EXPECT_EQ(svg, want);
}

// Uses the integer field and a colour of its own. Three slots of 248.7 give bars 154.2 wide, and
// the replacement span of 1 puts zero at 254.
TEST(BarChart, ZerosGetMinimumHeightAtTheBottom) {
  std::vector<Monat> rows = {{"a", 0, 0, {}}, {"b", 0, 0, {}}, {"c", 0, 0, {}}};
  std::string svg = chart(tmpl::refValue(rows), "Anzahl", "#123456");
  EXPECT_NE(svg.find("y=\"254.0\" width=\"154.2\" height=\"0.6\" fill=\"#123456\""), std::string::npos) << svg;
  // Including the closing tag in the search pins the zero line as the last element drawn.
  EXPECT_NE(svg.find("<line x1=\"60\" y1=\"254.0\" x2=\"806\" y2=\"254.0\" stroke=\"#999\"/></svg>"),
            std::string::npos);
}

// The quotes must come out as entities, otherwise the text would end the fill attribute and add
// another one.
TEST(BarChart, ColourIsEscaped) {
  std::vector<Monat> rows = {{"a", 1, 0, {}}};
  std::string svg = chart(tmpl::refValue(rows), "Umsatz", "red\" onload=\"x");
  EXPECT_NE(svg.find("fill=\"red&#34; onload=&#34;x\""), std::string::npos) << svg;
}

// Every input here must end in the "no data" box, whether single rows drop out or the argument is
// no list at all.
TEST(BarChart, NoUsableRows) {
  std::vector<Monat> rows = {{"a", 1, 0, {}}};
  std::vector<OhneLabel> ohne = {{5}};
  std::vector<const Monat*> refs = {nullptr};
  // Holds both names the chart looks for, yet a map is not a described record and yields no bar.
  tmpl::Map keinRecord;
  keinRecord["Label"] = "x";
  keinRecord["Umsatz"] = 3;
  // In order: an unknown field, a text field, an empty optional, a record without Label, a null
  // pointer, a map, a string and an empty value.
  for (const auto& [rowsV, feld] : std::vector<std::pair<tmpl::Value, std::string>>{
           {tmpl::refValue(rows), "Fehlt"},
           {tmpl::refValue(rows), "Label"},
           {tmpl::refValue(rows), "Vielleicht"},
           {tmpl::refValue(ohne), "Umsatz"},
           {tmpl::refValue(refs), "Umsatz"},
           {tmpl::Value(tmpl::List{tmpl::Value(keinRecord)}), "Umsatz"},
           {tmpl::Value("kein Array"), "Umsatz"},
           {tmpl::Value(), "Umsatz"}}) {
    SCOPED_TRACE(feld);
    EXPECT_EQ(chart(rowsV, feld, ""), kLeer);
  }
  // References to records count like the records.
  Monat m{"ref", 2, 0, {}};
  // The null entry is skipped without ending the loop, so the record behind the second pointer
  // still gets its bar.
  std::vector<const Monat*> gemischt = {nullptr, &m};
  EXPECT_NE(chart(tmpl::refValue(gemischt), "Umsatz", "").find("<title>ref: 2,00</title>"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
