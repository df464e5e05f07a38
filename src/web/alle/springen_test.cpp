// "Springen zu …" finds every page by the headline the page itself shows,
// typed as it stands: each page of the route table that needs no record
// (or only the current business) is opened as an administrator over the
// demonstration data, its headline read, and the menu's filter (label or
// search words, compared as the page script does: the whole text, or every
// word of it) must offer an entry that leads to that page. The pages come
// from the route table, so a new page without a way to find it fails here.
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

// Whether the filter's text finds the entry as menueFiltern does: the whole
// text in its label or words, or each of its words (runs of letters and
// digits) somewhere in them.
bool findet(const Eintrag& e, const std::string& q) {
  if (e.text.find(q) != std::string::npos) return true;
  std::vector<std::string> worte;
  std::string w;
  for (char c : q + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      w += c;
    } else if (!w.empty()) {
      worte.push_back(w);
      w.clear();
    }
  }
  return worte.size() > 1 && std::all_of(worte.begin(), worte.end(), [&](const std::string& x) {
           return e.text.find(x) != std::string::npos;
         });
}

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
// of, a count), without what names the period or the record shown
// ("Jahresabschluss 2026", "Plantafel KW 53", "Vermietung · Muster
// Handwerk", "Betrieb bearbeiten: Muster Handwerk").
std::string ueberschrift(const std::string& html) {
  const size_t inhalt = html.find("id=\"kh-inhalt\"");
  const size_t h = html.find("<h1", inhalt == std::string::npos ? 0 : inhalt);
  if (h == std::string::npos) return "";
  const size_t a = html.find('>', h);
  if (a == std::string::npos) return "";
  const size_t e = html.find('<', a);
  std::string t = rundgang::entschluesselt(html.substr(a + 1, e == std::string::npos ? 0 : e - a - 1));
  for (const char* schnitt : {" · ", " – ", ": "})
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
    // the pages one opens by their address: no record, no parameter, or
    // the current business alone
    std::string pfad = r.pattern;
    if (r.zugang.datensatz == "betrieb" && pfad == "/betriebe/{id}/edit")
      pfad = "/betriebe/" + std::to_string(s.betrieb) + "/edit";
    else if (!r.zugang.datensatz.empty())
      continue;
    if (r.method != "GET" || r.zugang.art == Zugang::Offen || pfad.find('{') != std::string::npos ||
        pfad.find(':') != std::string::npos)
      continue;
    const auto a = s.chef.get(pfad);
    testbasis::flashes(s.chef);
    if (a.status != 200 || a.header.get("X-KH-Seite") != "1") continue;
    const std::string titel = ueberschrift(a.body);
    if (titel.empty()) continue;
    SCOPED_TRACE("GET " + pfad + " „" + titel + "“");
    // the pages the menu leads to (a form that makes a record is opened
    // from its list)
    const auto eintraege = menueEintraege(a.body);
    // the current business's form is led to by an entry that leads to the
    // current business's form, whichever it is
    const bool betriebsseite = pfad != r.pattern;
    if (!betriebsseite &&
        std::none_of(eintraege.begin(), eintraege.end(), [&](const Eintrag& e) { return e.pfad == pfad; }))
      continue;
    const auto fuehrtHin = [&](const Eintrag& e) {
      if (e.pfad == pfad) return true;
      if (!betriebsseite) return false;
      const auto w = s.chef.get(e.pfad);
      return w.status == 303 && w.location() == pfad;
    };
    ++geprueft;
    const std::string q = norm(titel);
    bool gefunden = false;
    for (const auto& e : eintraege)
      if (!gefunden && findet(e, q) && fuehrtHin(e)) gefunden = true;
    EXPECT_TRUE(gefunden) << "„Springen zu“ findet die Seite nicht bei ihrer Überschrift";
  }
  // the walk reached the pages (it would pass on none)
  EXPECT_GT(geprueft, 60u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, SpringenZu, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
