// Every search box on both engines, with text full of punctuation and the
// operators of SQL and of a full-text search: the pages of the route table
// whose get form sends "q" or "search" (found by looking at every page once,
// so the walk grows with the pages) and every type of the live search. Each
// answers 200, never "interner Fehler"; the document search finds the
// literal text.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "httpd/http.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

struct SuchStand : testbasis::Umgebung {
  int64_t a = 0;
  Browser chef{*this};
  explicit SuchStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_suchrundgang");
    a = betrieb("Alpha GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    db.exec("INSERT INTO `dms_documents` (`title`, `description`, `file_name`, `file_path`, `file_type`, "
            "`file_size`) VALUES ('Schreiben an info@muster.de', 'Vertrag <Entwurf> a) 50%', 'a.pdf', "
            "'uploads/documents/a.pdf', 'pdf', 1)");
  }
};

class Suchrundgang : public AufBeidenDatenbanken<SuchStand> {};

// The text of an attribute's value as the browser reads it.
std::string unescapeHTML(std::string v) {
  for (const auto& [e, c] : std::vector<std::pair<std::string, std::string>>{
           {"&amp;", "&"}, {"&#34;", "\""}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}})
    for (size_t p = v.find(e); p != std::string::npos; p = v.find(e, p + c.size())) v.replace(p, e.size(), c);
  return v;
}

// The value of an attribute within one tag, "" when it has none.
std::string attribut(const std::string& tag, const std::string& name) {
  const std::string such = " " + name + "=\"";
  const size_t a = tag.find(such);
  if (a == std::string::npos) return "";
  const size_t b = tag.find('"', a + such.size());
  return b == std::string::npos ? "" : tag.substr(a + such.size(), b - a - such.size());
}

// One search box: where its get form goes, the field, and what the form
// sends besides as it stands (hidden fields, ticked boxes, the chosen
// option of each list), so that the search is sent as a browser sends it.
struct Suchbox {
  std::string ziel, feld, rest;
  bool operator<(const Suchbox& o) const { return std::tie(ziel, feld) < std::tie(o.ziel, o.feld); }
};

std::set<Suchbox> suchboxen(const std::string& seite, const std::string& html) {
  std::set<Suchbox> out;
  for (size_t f = html.find("<form"); f != std::string::npos; f = html.find("<form", f + 5)) {
    const size_t kopfEnde = html.find('>', f);
    const size_t ende = html.find("</form>", f);
    if (kopfEnde == std::string::npos || ende == std::string::npos) break;
    const std::string kopf = html.substr(f, kopfEnde - f);
    if (attribut(kopf, "method") != "get") continue;
    std::string ziel = attribut(kopf, "action");
    if (ziel.empty()) ziel = seite;
    if (ziel.find('?') != std::string::npos || ziel.find("://") != std::string::npos) continue;
    const std::string inhalt = html.substr(kopfEnde, ende - kopfEnde);
    std::vector<std::pair<std::string, std::string>> felder;
    std::vector<std::string> suchfelder;
    for (size_t i = inhalt.find("<input"); i != std::string::npos; i = inhalt.find("<input", i + 6)) {
      const std::string tag = inhalt.substr(i, inhalt.find('>', i) - i);
      const std::string name = attribut(tag, "name"), typ = attribut(tag, "type");
      if (name.empty() || typ == "submit" || typ == "button" || typ == "file") continue;
      if (typ == "search" || name == "q" || name == "search") {
        suchfelder.push_back(name);
        continue;
      }
      if ((typ == "checkbox" || typ == "radio") && tag.find(" checked") == std::string::npos) continue;
      felder.push_back({name, typ == "checkbox" && attribut(tag, "value").empty() ? "on" : attribut(tag, "value")});
    }
    for (size_t i = inhalt.find("<select"); i != std::string::npos; i = inhalt.find("<select", i + 7)) {
      const std::string tag = inhalt.substr(i, inhalt.find('>', i) - i);
      const size_t zu = inhalt.find("</select>", i);
      const std::string liste = inhalt.substr(i, zu - i);
      std::string wert;
      bool gewaehlt = false;
      for (size_t o = liste.find("<option"); o != std::string::npos; o = liste.find("<option", o + 7)) {
        const std::string option = liste.substr(o, liste.find('>', o) - o);
        if (o == liste.find("<option") || option.find(" selected") != std::string::npos) {
          if (gewaehlt) break;
          wert = attribut(option, "value");
          gewaehlt = option.find(" selected") != std::string::npos;
        }
      }
      if (!attribut(tag, "name").empty()) felder.push_back({attribut(tag, "name"), wert});
    }
    std::string rest;
    for (const auto& [n, v] : felder) rest += "&" + httpd::queryEscape(n) + "=" + httpd::queryEscape(unescapeHTML(v));
    for (const auto& feld : suchfelder) out.insert({ziel, feld, rest});
  }
  return out;
}

const std::vector<std::string> kSuchtexte{"info@muster.de", "Angebot 2026-", "Vertrag <Entwurf>", "a)",
                                          "' OR 1=1 --",    "\" OR \"\"=\"", "50%",            "_",
                                          "+a -b ~c *",     "\\",            "@@version",      "(\"x\""};

TEST_P(Suchrundgang, JedeSuchboxAntwortet) {
  SuchStand& s = stand();
  // The pages with a search box, from the route table.
  std::set<Suchbox> boxen;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.pattern.find('{') != std::string::npos || r.pattern.starts_with("/static") ||
        r.pattern.starts_with("/cron") || r.pattern == "/logout" || r.pattern.starts_with("/api/"))
      continue;
    const auto an = s.chef.get(r.pattern);
    if (an.status == 200)
      for (const auto& b : suchboxen(r.pattern, an.body)) boxen.insert(b);
  }
  EXPECT_GE(boxen.size(), 8u);
  EXPECT_TRUE(boxen.count({"/documents/search", "q", ""})) << "die Dokumentensuche fehlt im Rundgang";
  for (const auto& [ziel, feld, rest] : boxen)
    for (const auto& text : kSuchtexte) {
      const auto an = s.chef.get(ziel + "?" + feld + "=" + httpd::queryEscape(text) + rest);
      EXPECT_EQ(an.status, 200) << ziel << " " << feld << " " << text << "\n" << an.body.substr(0, 300);
      EXPECT_EQ(an.body.find("interner Fehler"), std::string::npos) << ziel << " " << text;
    }
  for (const std::string text : {"info@muster.de", "Vertrag <Entwurf>", "a)", "50%"}) {
    const auto an = s.chef.get("/documents/search?q=" + httpd::queryEscape(text));
    EXPECT_EQ(an.status, 200) << text;
    EXPECT_NE(an.body.find("Schreiben an info@muster.de"), std::string::npos) << text;
  }
  // The live search, every type.
  for (const char* typ : {"contacts", "lieferanten", "betriebe_customers", "incoming_invoices", "open_incoming_invoices",
                          "open_outgoing_invoices", "projects", "accounts", "transfer_recipients",
                          "shipping_recipients", "assets", "open_self_billing", "products", "subscription_products",
                          "product_categories", "euer_lines", "users"})
    for (const auto& text : kSuchtexte) {
      const auto an = s.chef.get(std::string("/api/search?type=") + typ + "&q=" + httpd::queryEscape(text));
      EXPECT_EQ(an.status, 200) << typ << " " << text;
      EXPECT_NE(an.body.find("\"results\":["), std::string::npos) << typ << " " << text << "\n" << an.body;
    }
}

INSTANTIATE_TEST_SUITE_P(Motoren, Suchrundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
