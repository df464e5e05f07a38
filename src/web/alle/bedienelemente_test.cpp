// Every link and button of every template has a name a screen reader can
// say: its text (also one a template action writes, or a visually hidden
// one), the alt text of its image, or aria-label, aria-labelledby or title.
// A pencil or a bin alone is none. The walk reads the templates as the
// program carries them, so a new control without a name fails here, before
// a browser walk meets its page.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/strings.h"
#include "web/alle/vorlagen_marken.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::bedienelemente {
namespace {

namespace fs = std::filesystem;

// The tag's end past its attributes (template actions in them skipped).
size_t markenEnde(const std::string& s, size_t j) {
  while (j < s.size() && s[j] != '>') {
    if (s.compare(j, 2, "{{") == 0) {
      j = vorlagenmarken::nachAktion(s, j);
      continue;
    }
    if (s[j] == '"' || s[j] == '\'') {
      const char q = s[j];
      for (++j; j < s.size() && s[j] != q;) j = s.compare(j, 2, "{{") == 0 ? vorlagenmarken::nachAktion(s, j) : j + 1;
    }
    ++j;
  }
  return j;
}

// Whether a piece of markup says anything: text outside its tags, an alt
// text, or a template action that writes a value (not one that only
// steers: if, else, end, range, with, a comment, a nested template).
bool sagtEtwas(const std::string& inhalt) {
  static const std::regex steuerung(R"(^\{\{-?\s*(if|else|end|range|with|define|block|template|break|continue|/\*|\$\w+\s*:?=))");
  static const std::regex alt(R"(\balt="[^"]+")");
  for (size_t i = 0; i < inhalt.size();) {
    if (inhalt.compare(i, 2, "{{") == 0) {
      const size_t e = vorlagenmarken::nachAktion(inhalt, i);
      if (!std::regex_search(inhalt.substr(i, e - i), steuerung)) return true;
      i = e;
    } else if (inhalt[i] == '<') {
      const size_t e = markenEnde(inhalt, i + 1);
      if (std::regex_search(inhalt.substr(i, e - i), alt)) return true;
      i = e + 1;
    } else if (!std::isspace(static_cast<unsigned char>(inhalt[i]))) {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// "vorlage:zeile <tag …>" of every link and button without a name.
std::vector<std::string> ohneNamen(const std::string& vorlage, const std::string& text) {
  std::vector<std::string> out;
  static const std::regex name(R"(\b(aria-label|aria-labelledby|title)="[^"])");
  for (const std::string tag : {"a", "button"}) {
    const std::string auf = "<" + tag, zu = "</" + tag + ">";
    for (size_t i = text.find(auf); i != std::string::npos; i = text.find(auf, i + 1)) {
      const char nach = i + auf.size() < text.size() ? text[i + auf.size()] : ' ';
      if (!std::isspace(static_cast<unsigned char>(nach)) && nach != '>') continue;
      const size_t ende = markenEnde(text, i + auf.size());
      const std::string kopf = text.substr(i, ende - i + 1);
      const size_t schluss = text.find(zu, ende);
      if (schluss == std::string::npos) continue;
      if (std::regex_search(kopf, name) || sagtEtwas(text.substr(ende + 1, schluss - ende - 1))) continue;
      const size_t zeile = size_t(std::count(text.begin(), text.begin() + long(i), '\n')) + 1;
      out.push_back(vorlage + ":" + std::to_string(zeile) + " " + kopf.substr(0, 160));
    }
  }
  return out;
}

TEST(Bedienelemente, JedesHatEinenNamen) {
  const auto vorlagen = vorlagenmarken::vorlagenLesen(testutil::sourceDir() / "src/web/templates");
  ASSERT_GT(vorlagen.size(), 100u);
  std::vector<std::string> fehlend;
  for (const auto& [name, text] : vorlagen)
    for (auto& f : ohneNamen(name, text)) fehlend.push_back(std::move(f));
  EXPECT_TRUE(fehlend.empty()) << "Link oder Knopf ohne Namen:\n" << join(fehlend, "\n");
}

// The check itself, on pieces of markup.
TEST(Bedienelemente, WasEinNameIst) {
  struct Fall {
    const char* markup;
    bool ohne;
  } faelle[] = {
      {R"(<a class="btn" href="/x/{{.ID}}/edit"><i class="bi bi-pencil"></i></a>)", true},
      {R"(<button type="submit" class="btn">{{if .X}}<i class="bi bi-trash"></i>{{end}}</button>)", true},
      {R"(<a href="/x" title="Bearbeiten"><i class="bi bi-pencil"></i></a>)", false},
      {R"(<button aria-label="{{.Name}} löschen"><i class="bi bi-trash"></i></button>)", false},
      {R"(<a href="/x">{{.Name}}</a>)", false},
      {R"(<a href="/x"><i class="bi bi-eye"></i><span class="visually-hidden">Ansehen</span></a>)", false},
      {R"(<a href="/x"><img src="l.png" alt="Logo"></a>)", false},
      {R"(<button data-x="{{if gt .N 0}}a{{end}}">Senden</button>)", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ohneNamen("t", f.markup).size(), f.ohne ? 1u : 0u) << f.markup;
}

}  // namespace
}  // namespace kh::web::bedienelemente
