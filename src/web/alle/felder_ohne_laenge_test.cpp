// Every text field that a form posts under the name of a text column with a
// length carries maxlength, so that the page and the server's check know the
// column's limit. The walk reads every template as the program carries it:
// the fields of a post form, also those of a piece the form includes; a
// field that is none of a column's (a filter, a value stored under another
// name or in a column without length) stands in felder_ohne_laenge.txt with
// its reason. A listed field that now carries maxlength or is gone fails
// too, so that the list only shrinks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "dbschema/dbschema.h"
#include "schema/archive.h"
#include "testutil/testutil.h"
#include "web/alle/vorlagen_marken.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::feldlaengen {
namespace {

namespace fs = std::filesystem;
using vorlagenmarken::Marke;
using vorlagenmarken::marken;
using vorlagenmarken::Stueck;
using vorlagenmarken::stuecke;

fs::path feldQuelltexte() { return testutil::sourceDir() / "src/web"; }

// The names of all text columns with a length, of any table: VARCHAR with
// its length, TEXT with its byte limit.
std::set<std::string> spaltenMitLaenge() {
  std::set<std::string> out;
  for (const auto& [name, t] : dbschema::FromJSON(schema::referenzStruktur()))
    for (const auto& c : t.Columns)
      if ((c.Class == "varchar" && c.Length > 0) || c.Class == "text") out.insert(c.Name);
  return out;
}

bool istTextfeld(const Marke& m) {
  if (m.name == "textarea") return true;
  if (m.name != "input") return false;
  const auto it = m.attr.find("type");
  if (it == m.attr.end() || it->second.find("{{") != std::string::npos) return true;
  const std::string t = toLower(it->second);
  return t == "text" || t == "email" || t == "tel" || t == "url" || t == "search";
}

// "vorlage feld" of every text field of a post form (or of a piece a post
// form includes) named like a column with a length and without maxlength;
// vorlagen by name with their text.
std::set<std::string> felderOhneLaenge(const std::map<std::string, std::string>& vorlagen,
                                       const std::set<std::string>& spalten) {
  std::vector<Stueck> alle;
  for (const auto& [name, text] : vorlagen)
    for (auto& s : stuecke(name, text)) alle.push_back(std::move(s));

  // Per piece: its tags, whether each stands inside a post form, and the
  // pieces it includes from inside one.
  struct Lage {
    std::vector<std::pair<Marke, bool>> felder;
    std::vector<std::pair<std::string, bool>> einschluesse;
  };
  std::vector<Lage> lagen(alle.size());
  static const std::string einschluss = "template \"";
  for (size_t n = 0; n < alle.size(); ++n) {
    const std::string& text = alle[n].text;
    const auto liste = marken(text);
    std::set<std::string> postFormulare;
    for (const auto& m : liste)
      if (m.name == "form" && m.attr.count("method") && toLower(m.attr.at("method")) == "post" && m.attr.count("id"))
        postFormulare.insert(m.attr.at("id"));
    // The open form at each position of the text: the start of each post
    // form and its end.
    std::vector<std::pair<size_t, size_t>> bereiche;
    bool offen = false;
    for (const auto& m : liste) {
      if (m.name == "form") {
        offen = m.attr.count("method") && toLower(m.attr.at("method")) == "post";
        if (offen) bereiche.emplace_back(m.pos, text.size());
      } else if (m.name == "/form" && offen) {
        bereiche.back().second = m.pos;
        offen = false;
      } else if (m.name == "input" || m.name == "textarea") {
        const auto f = m.attr.find("form");
        const bool drin = f != m.attr.end() ? postFormulare.count(f->second) > 0 : offen;
        lagen[n].felder.emplace_back(m, drin);
      }
    }
    auto inPost = [&](size_t pos) {
      for (const auto& [a, e] : bereiche)
        if (pos > a && pos < e) return true;
      return false;
    };
    for (size_t p = text.find("{{"); p != std::string::npos; p = text.find("{{", p + 2)) {
      size_t k = p + 2;
      if (k < text.size() && text[k] == '-') ++k;
      while (k < text.size() && text[k] == ' ') ++k;
      if (text.compare(k, einschluss.size(), einschluss) != 0) continue;
      const size_t e = text.find('"', k + einschluss.size());
      lagen[n].einschluesse.emplace_back(text.substr(k + einschluss.size(), e - k - einschluss.size()), inPost(p));
    }
  }
  // A piece stands in a post form when one is included from inside one, or
  // from a piece that stands in one.
  std::set<std::string> imFormular;
  for (bool neu = true; neu;) {
    neu = false;
    for (size_t n = 0; n < alle.size(); ++n)
      for (const auto& [name, drin] : lagen[n].einschluesse)
        if ((drin || imFormular.count(alle[n].definiert)) && imFormular.insert(name).second)
          neu = true;
  }
  std::set<std::string> out;
  for (size_t n = 0; n < alle.size(); ++n) {
    const bool stueckDrin = !alle[n].definiert.empty() && imFormular.count(alle[n].definiert);
    for (const auto& [m, drin] : lagen[n].felder) {
      if (!(drin || stueckDrin) || !istTextfeld(m) || m.attr.count("maxlength")) continue;
      const auto it = m.attr.find("name");
      if (it == m.attr.end()) continue;
      if (it->second.find("{{") != std::string::npos && m.name != "textarea") continue;
      std::string name = it->second;
      // A row of fields posts "note[]": the column is "note".
      const std::string spalte = name.ends_with("[]") ? name.substr(0, name.size() - 2) : name;
      // A text area takes long texts whatever its name: it has a limit.
      if (spalten.count(spalte) || m.name == "textarea") out.insert(alle[n].vorlage + " " + name);
    }
  }
  return out;
}

TEST(FelderOhneLaenge, JedesTextfeldEinerSpalteHatMaxlength) {
  const auto vorlagen = vorlagenmarken::vorlagenLesen(feldQuelltexte() / "templates");
  ASSERT_GT(vorlagen.size(), 100u);
  const auto [fehlend, veraltet] =
      vorlagenmarken::gegenAusnahmen(felderOhneLaenge(vorlagen, spaltenMitLaenge()),
                                     vorlagenmarken::ausnahmenLesen(feldQuelltexte() / "alle/felder_ohne_laenge.txt"));
  EXPECT_TRUE(fehlend.empty()) << "Textfelder ohne maxlength (Spaltenlänge aus dem Schema, "
                                  "{{spaltenlaenge \"tabelle\" \"spalte\"}}):"
                               << fehlend;
  EXPECT_TRUE(veraltet.empty()) << "Ausnahmen, deren Feld maxlength trägt oder fehlt (aus der Liste nehmen):"
                                << veraltet;
}

// The walk itself on two small templates: the field of a post form, the
// field of a piece the form includes and a field bound to a post form by its
// form attribute are found; a filter form's field, a field with maxlength, a
// number field, a field named by a template action and a field of no column
// with a length are not; a text area is, whatever its name.
TEST(FelderOhneLaenge, DerWegDurchEineSeite) {
  const std::map<std::string, std::string> vorlagen = {
      {"seite",
       R"({{define "body"}}<form method="get"><input name="name"></form>)"
       R"(<FORM method="POST" id="f1" action="/x"><input class="a" name="city" value="{{.City}}" {{if .X}}required{{end}}>)"
       R"(<input type="number" name="name"><input name="street" maxlength="{{spaltenlaenge "customers" "street"}}">)"
       R"(<input name="{{.Feld}}"><input name="frei"><textarea name="bemerkung"></textarea>{{template "_teil" .}}</form>)"
       R"(<input type="email" name="email" form="f1"><input name="phone">{{end}})"},
      {"_teil", R"({{define "_teil"}}<textarea name="notes[]"></textarea><input type="checkbox" name="name">{{end}})"},
  };
  const std::set<std::string> spalten = {"name", "city", "street", "notes", "email", "phone"};
  EXPECT_EQ(felderOhneLaenge(vorlagen, spalten),
            (std::set<std::string>{"_teil notes[]", "seite bemerkung", "seite city", "seite email"}));
  // A value that a template action gives, quotes and all, is read whole.
  std::string laenge = "(kein Feld)";
  for (const auto& m : marken(vorlagen.at("seite")))
    if (m.attr.count("name") && m.attr.at("name") == "street") laenge = m.attr.at("maxlength");
  EXPECT_EQ(laenge, R"({{spaltenlaenge "customers" "street"}})");
}

}  // namespace
}  // namespace kh::web::feldlaengen
