// Enter in a field sends its form through the form's default button: the
// first submit button in tree order whose form it is, a button outside the
// form with form="…" included. Where that button finalises, sends, books,
// cancels or deletes, a key meant to end a field does what cannot be taken
// back. The walk reads every template as the program carries it and finds
// each post form with a field that Enter sends and such a default button:
// the form must either have a saving button first (a hidden one may stand in
// front of a toolbar) or be marked data-enter-weiter, which the shared page
// script reads (Enter then moves to the next field).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "testutil/testutil.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/alle/vorlagen_marken.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::enterknopf {
namespace {

namespace fs = std::filesystem;
using vorlagenmarken::Marke;
using vorlagenmarken::marken;

std::string wertVon(const Marke& m, const std::string& name) {
  const auto it = m.attr.find(name);
  return it == m.attr.end() ? "" : it->second;
}

bool istSendeknopf(const Marke& m) {
  const std::string typ = toLower(wertVon(m, "type"));
  if (m.name == "button") return !m.attr.count("type") || typ == "submit" || typ.find("{{") != std::string::npos;
  return m.name == "input" && (typ == "submit" || typ == "image");
}

// A field in which Enter sends the form (Chromium also sends from a check
// box or a number field).
bool sendetMitEnter(const Marke& m) {
  if (m.name != "input") return false;
  static const std::set<std::string> nicht = {"hidden", "submit", "button", "reset", "image", "file"};
  return !nicht.count(toLower(wertVon(m, "type")));
}

// The button does what cannot be taken back: its label or value names it,
// it carries a confirmation, or it posts the finalisation or a deletion.
bool unumkehrbar(const Marke& m) {
  if (m.attr.count("data-confirm")) return true;
  const std::string name = wertVon(m, "name");
  if (name == "finalize_after" || name == "delete_id") return true;
  const std::string text = toLower(m.text + " " + wertVon(m, "value"));
  for (const char* wort : {"finalis", "senden", "buchen", "lösch", "loesch", "stornier", "entfern", "aussonder",
                           "auflös", "abschließ", "zurücksetz"})
    if (text.find(wort) != std::string::npos) return true;
  return false;
}

std::string beschriftung(const Marke& m) { return rundgang::nurText(m.name == "input" ? wertVon(m, "value") : m.text); }

// "vorlage #id „Knopf“" of every post form whose default button cannot be
// taken back and which is not marked data-enter-weiter; vorlagen by name
// with their text.
std::set<std::string> gefaehrlicheStandardknoepfe(const std::map<std::string, std::string>& vorlagen) {
  struct Formular {
    Marke m;
    int felder = 0;
    std::vector<const Marke*> knoepfe;  // in tree order
  };
  std::map<std::string, std::vector<Marke>> alleMarken;
  for (const auto& [name, text] : vorlagen) alleMarken.emplace(name, marken(text));
  // A button bound by form="…" to a form of another template stands, for
  // all we know, in front of it.
  std::map<std::string, std::vector<const Marke*>> fremdeKnoepfe;
  std::map<std::string, int> fremdeFelder;
  std::map<std::string, std::vector<Formular>> proVorlage;
  for (const auto& [name, liste] : alleMarken) {
    std::vector<Formular>& formulare = proVorlage[name];
    std::map<std::string, size_t> nachID;
    for (const auto& m : liste)
      if (m.name == "form") {
        formulare.push_back({m, 0, {}});
        if (m.attr.count("id")) nachID.emplace(m.attr.at("id"), formulare.size() - 1);
      }
    std::optional<size_t> offen;
    size_t naechstes = 0;
    for (const auto& m : liste) {
      if (m.name == "form") {
        offen = naechstes++;
        continue;
      }
      if (m.name == "/form") {
        offen.reset();
        continue;
      }
      const std::string ziel = wertVon(m, "form");
      Formular* f = nullptr;
      if (m.attr.count("form")) {
        const auto it = nachID.find(ziel);
        if (it == nachID.end()) {
          if (istSendeknopf(m)) fremdeKnoepfe[ziel].push_back(&m);
          else if (sendetMitEnter(m)) ++fremdeFelder[ziel];
          continue;
        }
        f = &formulare[it->second];
      } else if (offen) {
        f = &formulare[*offen];
      }
      if (!f) continue;
      if (istSendeknopf(m)) f->knoepfe.push_back(&m);
      else if (sendetMitEnter(m)) ++f->felder;
    }
  }
  std::set<std::string> out;
  for (auto& [name, formulare] : proVorlage)
    for (auto& f : formulare) {
      if (toLower(wertVon(f.m, "method")) != "post" || f.m.attr.count("data-enter-weiter")) continue;
      const std::string id = wertVon(f.m, "id");
      int felder = f.felder;
      const std::vector<const Marke*>* fremd = nullptr;
      if (!id.empty() && fremdeKnoepfe.count(id)) fremd = &fremdeKnoepfe.at(id);
      if (!id.empty() && fremdeFelder.count(id)) felder += fremdeFelder.at(id);
      if (felder == 0 || (f.knoepfe.empty() && !fremd)) continue;
      // tree order: the buttons of other templates in front, then this
      // template's in the order they stand
      const Marke* standard = fremd ? fremd->front() : f.knoepfe.front();
      if (unumkehrbar(*standard)) out.insert(name + " #" + id + " „" + beschriftung(*standard) + "“");
    }
  return out;
}

TEST(EnterKnopf, KeinFormularSendetMitEnterWasNichtZurueckgeht) {
  std::map<std::string, std::string> vorlagen;
  for (const auto& e : fs::recursive_directory_iterator(testutil::sourceDir() / "src/web/templates"))
    if (e.is_regular_file() && e.path().extension() == ".html")
      vorlagen.emplace(fs::relative(e.path(), testutil::sourceDir() / "src/web/templates").string(),
                       testutil::readFile(e.path()));
  ASSERT_GT(vorlagen.size(), 100u);
  std::string liste;
  for (const auto& f : gefaehrlicheStandardknoepfe(vorlagen)) liste += "\n  " + f;
  EXPECT_TRUE(liste.empty())
      << "Formulare, in denen Enter finalisiert, sendet, bucht oder löscht (einen speichernden Knopf an den Anfang "
         "stellen oder das Formular mit data-enter-weiter auszeichnen):"
      << liste;
}

// The walk on small templates: a toolbar's "Finalisieren" bound to the form
// below it is found; a hidden saving button in front of it, a form marked
// data-enter-weiter, a filter (get) form, a form without a field Enter sends
// and one whose first button saves are not. A check box sends too.
TEST(EnterKnopf, DerWegDurchEineSeite) {
  const std::map<std::string, std::string> vorlagen = {
      {"kopf",
       R"(<button class="btn" type="submit" form="k" name="finalize_after" value="1">Finalisieren</button>)"
       R"(<form method="post" id="k"><input name="reference"><button type="submit">Änderungen speichern</button></form>)"},
      {"kopf_gut",
       R"(<button type="submit" form="k2" hidden>Speichern</button>)"
       R"(<button type="submit" form="k2" data-confirm="Wirklich?">Finalisieren</button>)"
       R"(<form method="post" id="k2"><input name="reference"><button type="submit">Speichern</button></form>)"},
      {"buchen",
       R"(<form method="POST" id="z"><input type="checkbox" name="x"><button>{{money .Betrag}} buchen</button></form>)"
       R"(<form method="post" id="z2" data-enter-weiter><input name="betrag"><button>Zahlung buchen</button></form>)"
       R"(<form method="get" id="f"><input name="q"><button>Löschen</button></form>)"
       R"(<form method="post" id="l"><input type="hidden" name="id"><button>Löschen</button></form>)"
       R"(<form method="post" id="s"><input name="a"><input type="submit" value="Speichern"><button>Senden</button></form>)"
       R"(<form method="post" id="m"><input name="a"></form><input type="submit" form="m" value="Jetzt senden">)"},
  };
  EXPECT_EQ(gefaehrlicheStandardknoepfe(vorlagen),
            (std::set<std::string>{"kopf #k „Finalisieren“", "buchen #z „{{money .Betrag}} buchen“",
                                   "buchen #m „Jetzt senden“"}));
}

}  // namespace
}  // namespace kh::web::enterknopf
