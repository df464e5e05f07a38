#pragma once
// The tags of the page templates as the source checks over all templates
// read them: forms, their fields and buttons, and the pieces of a template
// ({{define}}).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "testutil/testutil.h"

namespace kh::web::vorlagenmarken {

// The end of a template action that starts at i ("{{"), past its "}}".
inline size_t nachAktion(const std::string& s, size_t i) {
  const size_t e = s.find("}}", i + 2);
  return e == std::string::npos ? s.size() : e + 2;
}

// One tag of the markup (form, input, textarea, button): its name in lower
// case ("input", "/form") and its attributes; a value that a template action
// gives stays as written. An attribute the page sets only in one branch
// ({{if}} maxlength="5"{{end}}) counts as set.
struct Marke {
  size_t pos = 0;
  std::string name;
  std::map<std::string, std::string> attr;
  std::string text;  // a button's label
};

inline std::vector<Marke> marken(const std::string& s) {
  std::vector<Marke> out;
  for (size_t i = 0; (i = s.find('<', i)) != std::string::npos;) {
    Marke m;
    m.pos = i;
    size_t j = i + 1;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '/')) ++j;
    m.name = toLower(s.substr(i + 1, j - i - 1));
    if (m.name != "input" && m.name != "textarea" && m.name != "form" && m.name != "/form" && m.name != "button") {
      i = j;
      continue;
    }
    while (j < s.size() && s[j] != '>') {
      if (s.compare(j, 2, "{{") == 0) {
        j = nachAktion(s, j);
        continue;
      }
      if (!std::isalpha(static_cast<unsigned char>(s[j]))) {
        ++j;
        continue;
      }
      const size_t a = j;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '_')) ++j;
      const std::string name = toLower(s.substr(a, j - a));
      std::string wert;
      if (j < s.size() && s[j] == '=' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\'')) {
        const char q = s[j + 1];
        j += 2;
        while (j < s.size() && s[j] != q) {
          if (s.compare(j, 2, "{{") == 0) {
            const size_t e = nachAktion(s, j);
            wert += s.substr(j, e - j);
            j = e;
          } else {
            wert += s[j++];
          }
        }
        ++j;
      }
      m.attr.emplace(name, wert);
    }
    if (m.name == "button") {
      // a button's label: its text up to "</button>", as written
      const size_t e = s.find("</button>", j);
      m.text = s.substr(j + 1, (e == std::string::npos ? s.size() : e) - j - 1);
    }
    out.push_back(std::move(m));
    i = j;
  }
  return out;
}

// A piece of a template: the text of one {{define}} up to the next one (the
// text before the first belongs to the file itself).
struct Stueck {
  std::string vorlage, definiert, text;
};

inline std::vector<Stueck> stuecke(const std::string& vorlage, const std::string& text) {
  std::vector<Stueck> out;
  const std::string kopf = "define \"";
  size_t anfang = 0;
  std::string name;
  for (size_t p = text.find("{{"); p != std::string::npos; p = text.find("{{", p + 2)) {
    size_t k = p + 2;
    if (k < text.size() && text[k] == '-') ++k;
    while (k < text.size() && text[k] == ' ') ++k;
    if (text.compare(k, kopf.size(), kopf) != 0) continue;
    out.push_back({vorlage, name, text.substr(anfang, p - anfang)});
    const size_t e = text.find('"', k + kopf.size());
    name = text.substr(k + kopf.size(), e - k - kopf.size());
    anfang = p;
  }
  out.push_back({vorlage, name, text.substr(anfang)});
  return out;
}

// Every template below the folder, by its name (the file's stem).
inline std::map<std::string, std::string> vorlagenLesen(const std::filesystem::path& ordner) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ordner))
    if (e.is_regular_file() && e.path().extension() == ".html")
      out.emplace(e.path().stem().string(), testutil::readFile(e.path()));
  return out;
}

// A list of exemptions: "vorlage feld" per line, "#" starts the reason,
// which every entry must give; the entry with its whole line.
inline std::map<std::string, std::string> ausnahmenLesen(const std::filesystem::path& datei) {
  std::map<std::string, std::string> out;
  std::istringstream in(testutil::readFile(datei));
  std::string zeile;
  while (std::getline(in, zeile)) {
    const auto raute = zeile.find('#');
    const std::string eintrag = trim(zeile.substr(0, raute));
    if (eintrag.empty()) continue;
    EXPECT_NE(raute, std::string::npos) << "Ausnahme ohne Grund: " << zeile;
    if (raute != std::string::npos) EXPECT_FALSE(trim(zeile.substr(raute + 1)).empty()) << "leerer Grund: " << zeile;
    EXPECT_TRUE(out.emplace(eintrag, zeile).second) << "doppelt: " << zeile;
  }
  return out;
}

// The fields found that the list does not exempt, and the list's lines
// whose field was not found: both must be empty, so that the list only
// shrinks.
inline std::pair<std::string, std::string> gegenAusnahmen(const std::set<std::string>& gefunden,
                                                          const std::map<std::string, std::string>& frei) {
  std::string fehlend, veraltet;
  for (const auto& f : gefunden)
    if (!frei.count(f)) fehlend += "\n  " + f;
  for (const auto& [f, zeile] : frei)
    if (!gefunden.count(f)) veraltet += "\n  " + zeile;
  return {fehlend, veraltet};
}

}  // namespace kh::web::vorlagenmarken
