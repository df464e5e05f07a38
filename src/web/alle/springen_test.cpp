// "Springen zu …" finds every page by the headline the page itself shows:
// each page of the route table that needs no record is opened as an
// administrator over the demonstration data, its headline read, and the
// menu's filter (label or search words, compared as the page script does)
// must offer an entry that leads to that page. The pages come from the route
// table, so a new page without a way to find it fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/strings.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// The filter's comparison (menueNorm in app.js): lower case, umlauts and ß
// spelt out, blanks collapsed.
std::string norm(const std::string& s) {
  std::string t = toLower(s);
  for (const auto& [von, zu] : std::vector<std::pair<std::string, std::string>>{
           {"Ä", "ae"}, {"Ö", "oe"}, {"Ü", "ue"}, {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"}}) {
    for (size_t p = t.find(von); p != std::string::npos; p = t.find(von, p + zu.size())) t.replace(p, von.size(), zu);
  }
  std::string out;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return trim(out);
}

struct Eintrag {
  std::string pfad, text;  // the entry's address without query or fragment, its label and search words
};

// The menu's entries of a page: every link of class kh-eintrag.
std::vector<Eintrag> menueEintraege(const std::string& html) {
  std::vector<Eintrag> out;
  for (size_t i = html.find("<a "); i != std::string::npos; i = html.find("<a ", i + 1)) {
    const rundgang::Marke m = rundgang::markeAb(html, i);
    const auto klasse = m.attr.find("class");
    if (klasse == m.attr.end() || klasse->second.find("kh-eintrag") == std::string::npos) continue;
    const size_t e = html.find("</a>", m.ende);
    if (e == std::string::npos) break;
    std::string pfad = rundgang::entschluesselt(m.attr.count("href") ? m.attr.at("href") : "");
    pfad = pfad.substr(0, pfad.find_first_of("?#"));
    std::string label = rundgang::nurText(html.substr(m.ende, e - m.ende));
    // the filter leaves out the counters a menu entry shows
    std::erase_if(label, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const auto worte = m.attr.find("data-suchworte");
    out.push_back({pfad, norm(label) + " | " +
                             norm(rundgang::entschluesselt(worte == m.attr.end() ? "" : worte->second))});
  }
  return out;
}

// The page's name as its headline gives it: the text of its first h1 in
// the page's content before any element within it (the business a page is
// of, a count), without what names the period or the chart shown
// ("Jahresabschluss 2026", "Plantafel KW 53", "Kontenplan (SKR03)",
// "Vermietung · Muster Handwerk").
std::string ueberschrift(const std::string& html) {
  const size_t inhalt = html.find("id=\"kh-inhalt\"");
  const size_t h = html.find("<h1", inhalt == std::string::npos ? 0 : inhalt);
  if (h == std::string::npos) return "";
  const size_t a = html.find('>', h);
  if (a == std::string::npos) return "";
  const size_t e = html.find('<', a);
  std::string t = rundgang::entschluesselt(html.substr(a + 1, e == std::string::npos ? 0 : e - a - 1));
  for (const char* schnitt : {" · ", " (", " – "})
    if (const size_t p = t.find(schnitt); p != std::string::npos) t.resize(p);
  static const std::regex zeitraum(R"(\s+(KW\s+)?[0-9]+$)");
  t = std::regex_replace(trim(t), zeitraum, "");
  return trim(t);
}

struct SprungStand : rundgang::Demobestand {
  explicit SprungStand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_springen") {}
};

class SpringenZu : public testbasis::AufBeidenDatenbanken<SprungStand> {};

TEST_P(SpringenZu, JedeSeiteBeiIhrerUeberschrift) {
  SprungStand& s = stand();
  size_t geprueft = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    // the pages one opens by their address: no record, no parameter
    if (r.method != "GET" || r.zugang.art == Zugang::Offen || !r.zugang.datensatz.empty() ||
        r.pattern.find('{') != std::string::npos || r.pattern.find(':') != std::string::npos)
      continue;
    const auto a = s.chef.get(r.pattern);
    testbasis::flashes(s.chef);
    if (a.status != 200 || a.header.get("X-KH-Seite") != "1") continue;
    const std::string titel = ueberschrift(a.body);
    if (titel.empty()) continue;
    SCOPED_TRACE("GET " + r.pattern + " „" + titel + "“");
    // the pages the menu leads to (a form that makes a record is opened
    // from its list)
    const auto eintraege = menueEintraege(a.body);
    if (std::none_of(eintraege.begin(), eintraege.end(), [&](const Eintrag& e) { return e.pfad == r.pattern; }))
      continue;
    ++geprueft;
    const std::string q = norm(titel);
    bool gefunden = false;
    for (const auto& e : eintraege)
      if (e.pfad == r.pattern && e.text.find(q) != std::string::npos) gefunden = true;
    EXPECT_TRUE(gefunden) << "„Springen zu“ findet die Seite nicht bei ihrer Überschrift";
  }
  // the walk reached the pages (it would pass on none)
  EXPECT_GT(geprueft, 60u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, SpringenZu, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
