// Dead controls: every address a template's form posts or links to with a
// form action, every address a page script calls, every data-* hook a
// template sets and every badge must be served by something — a route, a
// script or a style. A control that nothing answers looks alive and does
// nothing. The few that wait for a page area still to come stand with their
// reason in tote_verweise.txt; an entry nothing needs any more fails too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "testutil/testutil.h"
#include "web/server.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;

// Reads the templates, scripts and stylesheet as plain text and compares what they name with the
// route table of a running test server. Helpers cut addresses and class lists out of the markup,
// and RoutenMuster decides whether a route answers an address. What fails goes to a Befund, which
// either ticks off an exemption or keeps it as an error. Errors are reported only after the scan,
// so one run shows them together. The first test feeds the helpers fixed inputs, since a helper
// that found nothing would let the scans pass.
fs::path webQuelltexte() { return testutil::sourceDir() / "src/web"; }

std::vector<std::pair<std::string, std::string>> dateienMit(const fs::path& ordner, const std::string& endung) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(ordner))
    if (e.is_regular_file() && e.path().extension() == endung)
      out.emplace_back(fs::relative(e.path(), webQuelltexte()).string(), testutil::readFile(e.path()));
  return out;
}

// The known exceptions: "art wert" per line, "#" starts the reason.
std::map<std::string, bool> ausnahmen() {
  // The flag starts as false and means "not needed so far"; Befund::melden sets it once a finding
  // matches the entry.
  std::map<std::string, bool> out;
  std::istringstream in(testutil::readFile(webQuelltexte() / "alle/tote_verweise.txt"));
  std::string zeile;
  while (std::getline(in, zeile)) {
    const auto raute = zeile.find('#');
    // Without a "#", raute is npos and substr takes the whole line, so the entry still counts and
    // the missing reason is reported below. Only trailing blanks are stripped; an indented entry
    // would keep its indent and match no finding.
    std::string eintrag = zeile.substr(0, raute);
    while (!eintrag.empty() && std::isspace(static_cast<unsigned char>(eintrag.back()))) eintrag.pop_back();
    if (eintrag.empty()) continue;
    EXPECT_NE(raute, std::string::npos) << "Ausnahme ohne Grund: " << zeile;
    out[eintrag] = false;
  }
  return out;
}

// The route patterns as regular expressions and as text with "{}" for
// each parameter.
struct RoutenMuster {
  std::vector<std::pair<std::string, std::regex>> muster;
  std::vector<std::string> texte;
  explicit RoutenMuster(const std::vector<RouteInfo>& info) {
    static const std::regex param(R"(\{[^}]+\})");
    for (const auto& r : info) {
      std::string re, text = std::regex_replace(r.pattern, param, "{}");
      if (!r.pattern.empty() && r.pattern.back() == '*') {
        re = "^" + std::regex_replace(r.pattern.substr(0, r.pattern.size() - 1), std::regex(R"([.?+()\[\]^$|\\])"),
                                      "\\$&") + ".*$";
      } else {
        // Escaping has to come before the parameters are replaced, or the brackets of "[^/]+"
        // would be escaped as well. Braces are left out of the escaped set so that the next step
        // still finds them: "/betriebe/invoices/{id}" ends as "^/betriebe/invoices/[^/]+$", one
        // parameter for exactly one segment.
        std::string esc = std::regex_replace(r.pattern, std::regex(R"([.?+()\[\]^$|\\*])"), "\\$&");
        re = "^" + std::regex_replace(esc, std::regex(R"(\\?\{[^}]+\\?\})"), "[^/]+") + "$";
      }
      muster.emplace_back(r.method, std::regex(re));
      texte.push_back(text);
    }
  }
  // An empty methode accepts a route of any method, and a route registered with "*" accepts any
  // methode. Query and fragment are cut first because the patterns describe the path alone and
  // regex_match must cover the whole of it.
  bool bedient(const std::string& methode, std::string pfad) const {
    pfad = pfad.substr(0, pfad.find_first_of("?#"));
    for (const auto& [m, re] : muster)
      if ((methode.empty() || m == methode || m == "*") && std::regex_match(pfad, re)) return true;
    return false;
  }
  // A piece of an address a script puts together ("/items/", "/kunde").
  bool stueck(std::string s) const {
    s = s.substr(0, s.find_first_of("?#"));
    // What is left empty or as a bare "/" says nothing about a route and would be found in any
    // pattern, so it passes.
    if (s.empty() || s == "/") return true;
    for (const auto& t : texte)
      if (t.find(s) != std::string::npos) return true;
    // A full address with a concrete value, such as "/betriebe/invoices/7", is not part of the
    // text "/betriebe/invoices/{}" and is only recognised by the expressions.
    return bedient("", s);
  }
};

// The addresses a template attribute may take: the branches of {{if}} and
// {{else}}, each value action standing for one path segment.
std::vector<std::string> adressen(const std::string& wert) {
  static const std::regex zweig(R"(\{\{-?\s*(if|else|end|with|range)\b[^}]*\}\})");
  static const std::regex aktion(R"(\{\{[^}]*\}\})");
  // Control actions become the separator \x1f before the other actions become "X"; the second
  // expression matches them too and would glue the branches together. "{{if
  // $b}}/betriebe/{{$b.ID}}/edit{{else}}/betriebe/new{{end}}" becomes
  // \x1f/betriebe/X/edit\x1f/betriebe/new\x1f.
  std::string s = std::regex_replace(wert, zweig, "\x1f");
  s = std::regex_replace(s, aktion, "X");
  std::vector<std::string> out;
  size_t a = 0;
  // Walks the pieces between separators, the one after the last separator included. That piece may
  // be empty when a equals s.size(), which is why the condition allows equality and the break
  // below ends the loop.
  for (size_t e; (e = s.find('\x1f', a)) != std::string::npos || a <= s.size(); a = e + 1) {
    if (e == std::string::npos) e = s.size();
    const std::string teil = s.substr(a, e - a);
    // Drops empty pieces and those not starting with "/", such as a conditional "?x=1" or an
    // address that comes wholly from a value action and is now just "X".
    if (!teil.empty() && teil[0] == '/') out.push_back(teil);
    if (e == s.size()) break;
  }
  return out;
}

// The values of an attribute in a template, read up to its closing quote
// past template actions that hold quotes themselves.
std::vector<std::string> attributWerte(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  const std::string kopf = name + "=\"";
  for (size_t p = text.find(kopf); p != std::string::npos; p = text.find(kopf, p + 1)) {
    // Demands white space before the name, so that looking for class does not also pick up
    // data-class.
    if (p > 0 && !std::isspace(static_cast<unsigned char>(text[p - 1]))) continue;
    std::string wert;
    size_t i = p + kopf.size();
    while (i < text.size() && text[i] != '"') {
      // An action is copied in one go, so the quotes in {{if eq .S "a"}} do not end the value. If
      // its "}}" is missing, reading stops and the value gathered so far is kept.
      if (text.compare(i, 2, "{{") == 0) {
        const size_t e = text.find("}}", i);
        if (e == std::string::npos) break;
        wert += text.substr(i, e + 2 - i);
        i = e + 2;
      } else {
        wert += text[i++];
      }
    }
    out.push_back(wert);
  }
  return out;
}

struct Befund {
  // Loaded anew for every Befund, so each test ticks off entries in its own copy and can only
  // judge the kinds it reports itself.
  std::map<std::string, bool> erlaubt = ausnahmen();
  std::vector<std::string> fehler;
  void melden(const std::string& art, const std::string& wert, const std::string& wo) {
    // The key holds no file name: one entry exempts the same finding in every file.
    auto it = erlaubt.find(art + " " + wert);
    if (it != erlaubt.end()) {
      it->second = true;
      return;
    }
    fehler.push_back(wo + ": " + art + " " + wert);
  }
};

TEST(Verweise, DiePruefungErkenntTote) {
  // Both branches of a conditional address, a value as one segment.
  EXPECT_EQ(adressen("{{if $b}}/betriebe/{{$b.ID}}/edit{{else}}/betriebe/new{{end}}"),
            (std::vector<std::string>{"/betriebe/X/edit", "/betriebe/new"}));
  EXPECT_EQ(attributWerte(R"(<span class="badge {{if eq .S "a"}}text-bg-info{{end}}">)", "class"),
            (std::vector<std::string>{R"(badge {{if eq .S "a"}}text-bg-info{{end}})"}));
  std::vector<RouteInfo> info(3);
  info[0].method = "POST";
  info[0].pattern = "/betriebe/invoices/{id}/items/{itemId}/edit";
  info[1].method = "GET";
  info[1].pattern = "/betriebe/invoices/{id}";
  info[2].method = "*";
  info[2].pattern = "/static/*";
  const RoutenMuster r(info);
  struct Fall {
    std::string methode, adresse;
    bool bedient;
  } faelle[] = {{"POST", "/betriebe/invoices/X/items/X/edit", true},
                {"GET", "/betriebe/invoices/X/items/X/edit", false},
                {"POST", "/betriebe/invoices/X/refund-sepa", false},
                {"GET", "/betriebe/invoices/X?pruefung=1", true},
                {"GET", "/static/js/app.js", true}};
  for (const auto& f : faelle) EXPECT_EQ(r.bedient(f.methode, f.adresse), f.bedient) << f.methode << " " << f.adresse;
  // "/items/" and "/edit" are parts of the first pattern's text; "/duplicate" is in none of the
  // three and matches none as a whole address.
  EXPECT_TRUE(r.stueck("/items/"));
  EXPECT_TRUE(r.stueck("/edit"));
  EXPECT_FALSE(r.stueck("/duplicate"));
}

TEST(Verweise, FormulareUndSkripteRufenNurBedienteAdressen) {
  testbasis::Umgebung u;
  const RoutenMuster routen(u.srv->RoutenInfo);
  Befund b;
  static const std::regex form(R"(<form\b[^>]*>)", std::regex::icase);
  // The word boundary keeps formaction from matching here. The delimiter "re" is needed because
  // the pattern itself contains )" and would end a plain raw string.
  static const std::regex aktion(R"re(\baction="([^"]*)")re");
  static const std::regex methode(R"re(\bmethod="([^"]*)")re", std::regex::icase);
  static const std::regex formaction(R"re(\bformaction="([^"]*)")re");
  for (const auto& [name, text] : dateienMit(webQuelltexte() / "templates", ".html")) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it) {
      const std::string tag = it->str();
      std::smatch m, mm;
      // A form without an action names no address to look up, so it is passed over.
      if (!std::regex_search(tag, m, aktion)) continue;
      // HTML sends a form without a method as GET. The name is then put in upper case, as the
      // routes' methods are compared letter by letter.
      std::string art = std::regex_search(tag, mm, methode) ? mm[1].str() : "get";
      for (auto& c : art) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const auto& a : adressen(m[1]))
        if (!routen.bedient(art, a)) b.melden(art, a, name);
    }
    // The button is matched apart from its form, so the method is not known here and a route of
    // any method will do.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), formaction); it != std::sregex_iterator(); ++it)
      for (const auto& a : adressen((*it)[1]))
        if (!routen.bedient("", a)) b.melden("FORMACTION", a, name);
  }
  // Every quoted address a script holds, whole or as a piece of one.
  static const std::regex literal(R"re(["'](/[A-Za-z][A-Za-z0-9_./?=&%-]*)["'])re");
  for (const auto& [name, text] : dateienMit(webQuelltexte() / "static/js", ".js"))
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
      if (!routen.stueck((*it)[1])) b.melden("SKRIPT", (*it)[1], name);
  for (const auto& f : b.fehler) ADD_FAILURE() << "nichts bedient " << f;
  // DATA and BADGE entries are left out because nothing in this test can tick them off. An entry
  // of any other kind is judged here, so a misspelt kind fails as unneeded.
  for (const auto& [eintrag, gebraucht] : b.erlaubt)
    if (eintrag.rfind("DATA ", 0) != 0 && eintrag.rfind("BADGE ", 0) != 0)
      EXPECT_TRUE(gebraucht) << "Ausnahme nicht mehr nötig: " << eintrag;
}

TEST(Verweise, JedesDatenAttributHatEinSkriptOderEinenStil) {
  std::string skripte;
  for (const auto& [name, text] : dateienMit(webQuelltexte() / "static/js", ".js")) skripte += text;
  const std::string stile = testutil::readFile(webQuelltexte() / "static/css/app.css");
  // Tries the ways an attribute can be read: its full name in a script or the stylesheet, its
  // dataset name, then a quoted prefix. These are text searches, so a mention in a script's
  // comment counts too.
  const auto gelesen = [&](const std::string& attr) {
    if (skripte.find(attr) != std::string::npos || stile.find(attr) != std::string::npos) return true;
    // dataset.fooBar, or a prefix the script walks ("data-f-")
    std::string camel;
    bool gross = false;
    // Skips the five characters of "data-" and builds the dataset name: data-foo-bar gives fooBar.
    for (char c : attr.substr(5)) {
      if (c == '-') {
        gross = true;
        continue;
      }
      camel += gross ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      gross = false;
    }
    if (skripte.find("dataset." + camel) != std::string::npos || skripte.find("\"" + camel + "\"") != std::string::npos)
      return true;
    // Starts behind "data-", so that this alone never counts as a prefix. For data-f-name it looks
    // for "data-f-" in quotes.
    for (size_t p = attr.find('-', 5); p != std::string::npos; p = attr.find('-', p + 1))
      if (skripte.find("\"" + attr.substr(0, p + 1) + "\"") != std::string::npos) return true;
    return false;
  };
  Befund b;
  static const std::regex daten(R"(\s(data-[a-z0-9_-]+))");
  std::set<std::string> gesehen;
  for (const auto& [name, text] : dateienMit(webQuelltexte() / "templates", ".html"))
    for (auto it = std::sregex_iterator(text.begin(), text.end(), daten); it != std::sregex_iterator(); ++it) {
      const std::string attr = (*it)[1];
      // Bootstrap reads data-bs-* itself. Each other attribute is judged once, so a failure names
      // only the first template it was met in.
      if (attr.rfind("data-bs-", 0) == 0 || !gesehen.insert(attr).second) continue;
      if (!gelesen(attr)) b.melden("DATA", attr, name);
    }
  for (const auto& f : b.fehler) ADD_FAILURE() << "kein Skript und kein Stil liest " << f;
  for (const auto& [eintrag, gebraucht] : b.erlaubt)
    if (eintrag.rfind("DATA ", 0) == 0) EXPECT_TRUE(gebraucht) << "Ausnahme nicht mehr nötig: " << eintrag;
}

TEST(Verweise, JedesAbzeichenHatSchriftUndHintergrund) {
  // A badge needs a background class of the framework (text-bg-* sets text
  // and background together) or a style of our own; a label set's colour
  // names are the framework's.
  static const std::set<std::string> farben = {"primary", "secondary", "success", "danger",
                                               "warning", "info",      "light",   "dark"};
  const std::string stile = testutil::readFile(webQuelltexte() / "static/css/app.css");
  static const std::regex badge(R"((^|\s)badge(\s|$))");
  static const std::regex menge(R"re(\{\{badgeClass "([a-z_.]+)")re");
  Befund b;
  std::set<std::string> mengen;
  for (const auto& [name, text] : dateienMit(webQuelltexte() / "templates", ".html")) {
    for (const auto& klassen : attributWerte(text, "class")) {
      if (!std::regex_search(klassen, badge)) continue;
      // The "{" at the end admits a colour filled in by an action, as in text-bg-{{...}}; the "}}"
      // in front admits a class that directly follows {{if ...}}.
      bool sichtbar = std::regex_search(klassen, std::regex(R"((^|\s|\}\})(text-bg-|bg-)[a-z{])"));
      static const std::regex eigen(R"(\b(kh-[a-z0-9-]+))");
      // One kh- class with a rule in app.css is enough; the loop stops at the first hit and is
      // skipped if a background class was found.
      for (auto k = std::sregex_iterator(klassen.begin(), klassen.end(), eigen); !sichtbar && k != std::sregex_iterator();
           ++k)
        sichtbar = stile.find("." + (*k)[1].str()) != std::string::npos;
      if (!sichtbar) b.melden("BADGE", klassen, name);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), menge); it != std::sregex_iterator(); ++it)
      mengen.insert((*it)[1]);
  }
  for (const auto& f : b.fehler) ADD_FAILURE() << "unsichtbares Abzeichen " << f;
  // Without a single label set the loop below would check nothing and still pass, for instance
  // once the templates write badgeClass in another way.
  EXPECT_FALSE(mengen.empty());
  for (const auto& m : mengen)
    for (const auto& kv : i18n::Options(m)) {
      const std::string klasse = i18n::Badge(m, kv.Key);
      // Only the first word has to be a colour name; further classes may follow it after a space.
      EXPECT_TRUE(farben.count(klasse.substr(0, klasse.find(' ')))) << m << " " << kv.Key << ": " << klasse;
    }
}

}  // namespace
}  // namespace kh::web
