// An edit field shows a stored number with the places its column keeps
// (eingabezahl, eingabebetrag), never with places fixed in the template: a
// value with one place more than the template shows is changed by a save
// that changed nothing. The walk reads every template as the program
// carries it and finds each input field and text area whose value a
// fixed-place number function gives; a field that shows no stored value (a
// suggestion of what to pay, a count to return, a setting kept as text)
// stands in feste_stellen.txt with its reason. A listed field that no
// longer uses such a function, or is gone, fails too, so that the list only
// shrinks.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/strings.h"
#include "testutil/testutil.h"
#include "web/alle/vorlagen_marken.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::festestellen {
namespace {

namespace fs = std::filesystem;
using vorlagenmarken::marken;

fs::path quelltexte() { return testutil::sourceDir() / "src/web"; }

// The number functions of the templates that show a fixed count of places
// (or at most a fixed count), whatever the column keeps.
bool festeStellen(const std::string& name) {
  static const std::set<std::string> f = {"num",   "inputNum", "inputNumDE", "inputQtyDE", "pctDE",
                                          "money", "money0",   "qty",        "pct"};
  return f.count(name) > 0;
}

// The fixed-place functions a text of template markup calls in its actions.
std::set<std::string> aufrufe(const std::string& s) {
  std::set<std::string> out;
  for (size_t i = s.find("{{"); i != std::string::npos; i = s.find("{{", i)) {
    const size_t e = vorlagenmarken::nachAktion(s, i);
    const std::string aktion = s.substr(i + 2, e - i - 2);
    // words of the action: a field (.Num) or a variable ($num) is none
    for (size_t j = 0; j < aktion.size();) {
      const auto wort = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; };
      if (!wort(aktion[j])) {
        if (aktion[j] == '"') {
          const size_t q = aktion.find('"', j + 1);
          j = q == std::string::npos ? aktion.size() : q + 1;
        } else {
          ++j;
        }
        continue;
      }
      const size_t a = j;
      while (j < aktion.size() && wort(aktion[j])) ++j;
      const std::string w = aktion.substr(a, j - a);
      if (festeStellen(w)) out.insert(w);
    }
    i = e;
  }
  return out;
}

// "vorlage feld" of every input field and text area whose value a
// fixed-place number function gives.
std::set<std::string> felderMitFestenStellen(const std::map<std::string, std::string>& vorlagen) {
  std::set<std::string> out;
  for (const auto& [vorlage, text] : vorlagen)
    for (const auto& m : marken(text)) {
      if (m.name != "input" && m.name != "textarea") continue;
      std::string wert;
      if (const auto it = m.attr.find("value"); it != m.attr.end()) wert = it->second;
      if (m.name == "textarea") {
        // the text area's content: from the end of its tag to its end tag
        size_t j = m.pos;
        while (j < text.size() && text[j] != '>') j = text.compare(j, 2, "{{") == 0 ? vorlagenmarken::nachAktion(text, j) : j + 1;
        const size_t e = text.find("</textarea>", j);
        if (j < text.size()) wert += text.substr(j + 1, (e == std::string::npos ? text.size() : e) - j - 1);
      }
      if (aufrufe(wert).empty()) continue;
      const auto n = m.attr.find("name");
      out.insert(vorlage + " " + (n == m.attr.end() ? std::string("(ohne Namen)") : n->second));
    }
  return out;
}

TEST(FesteStellen, EingabefelderZeigenZahlenMitDenStellenIhrerSpalte) {
  const auto vorlagen = vorlagenmarken::vorlagenLesen(quelltexte() / "templates");
  ASSERT_GT(vorlagen.size(), 100u);
  const auto [fehlend, veraltet] = vorlagenmarken::gegenAusnahmen(
      felderMitFestenStellen(vorlagen), vorlagenmarken::ausnahmenLesen(quelltexte() / "alle/feste_stellen.txt"));
  EXPECT_TRUE(fehlend.empty()) << "Eingabefelder mit festen Nachkommastellen (gespeicherte Zahl: "
                                  "{{eingabezahl .Wert \"tabelle\" \"spalte\"}} oder eingabebetrag):"
                               << fehlend;
  EXPECT_TRUE(veraltet.empty()) << "Ausnahmen, deren Feld keine feste Stellenzahl mehr zeigt oder fehlt (aus der "
                                   "Liste nehmen):"
                                << veraltet;
}

// The walk itself on one small template: a fixed-place function in a
// field's value (in a branch, in a pipeline), in a hidden field and in a
// text area is found; the column's own places, a fixed-place function in
// the page's text, in an option or in another attribute, a field named like
// a function and a quoted word are not.
TEST(FesteStellen, DerWegDurchEineSeite) {
  const std::map<std::string, std::string> vorlagen = {
      {"seite",
       R"({{define "body"}}<form method="post"><input name="rate" value="{{if .X}}{{num .Rate 0}}{{end}}">)"
       R"(<input type="hidden" name="menge" value="{{.Menge | inputQtyDE}}">)"
       R"(<textarea name="notiz" rows="{{num .Zeilen 0}}">{{pctDE .Satz}}</textarea>)"
       R"(<input name="preis" value="{{eingabebetrag .Preis "products" "price_net"}}">)"
       R"(<input name="num" value="{{.num}} {{$pct}} {{printf "%s" "money"}}" placeholder="{{money .Vorschlag}}">)"
       R"(<select name="tax_rate"><option value="{{pctDE .Rate}}">{{pctDE .Rate}} %</option></select>)"
       R"(<p>{{money .Summe}}</p></form>{{end}})"},
  };
  EXPECT_EQ(felderMitFestenStellen(vorlagen), (std::set<std::string>{"seite menge", "seite notiz", "seite rate"}));
}

}  // namespace
}  // namespace kh::web::festestellen
