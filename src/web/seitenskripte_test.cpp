// Page scripts run only from the site's own files: the content security
// policy blocks every inline event handler, so a page that carries one has a
// control that silently does nothing.
#include <gtest/gtest.h>

#include <regex>

#include "kompakt/kompakt.h"
#include "web/server.h"
#include "web/web_testbasis.h"

using namespace kh;
using namespace kh::web;
using namespace kh::web::testbasis;

namespace {

bool endet(const std::string& s, std::string_view e) { return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0; }

// The first inline handler of an HTML text or a script ("" when none).
std::string inlineHandler(const std::string& text, bool skript) {
  static const std::regex imTag(R"t(<[a-zA-Z][^>]*\s(on[a-zA-Z]+)\s*=)t", std::regex::icase);
  // In a script: markup built as text, or a handler set as attribute.
  static const std::regex imSkript(R"t(\bon[a-z]+=\\?["']|setAttribute\(\s*["']on[a-z]+)t", std::regex::icase);
  static const std::regex url(R"t(javascript:)t", std::regex::icase);
  std::smatch m;
  if (std::regex_search(text, m, skript ? imSkript : imTag)) return m.str(0);
  if (std::regex_search(text, m, url)) return m.str(0);
  return "";
}

}  // namespace

TEST(Seitenskripte, InlineHandlerWerdenErkannt) {
  struct Fall {
    const char* text;
    bool skript;
    bool fund;
  } faelle[] = {
      {R"t(<button type="button" onclick="history.back()">Zurück</button>)t", false, true},
      {"<select\n  name=\"a\" onchange='this.form.submit()'>", false, true},
      {R"t(<a href="javascript:void(0)">x</a>)t", false, true},
      {R"t(<button data-confirm="Wirklich?" data-on-click="x">ok</button>)t", false, false},
      {R"t(el.innerHTML = '<img src=x onerror="alert(1)">';)t", true, true},
      {R"t(knopf.setAttribute("onclick", "weg()");)t", true, true},
      {R"t(x.onload = function () { fertig(); };)t", true, false},
      {R"t(knopf.addEventListener("click", weg);)t", true, false},
  };
  for (const auto& f : faelle) EXPECT_EQ(!inlineHandler(f.text, f.skript).empty(), f.fund) << f.text;
}

TEST(Seitenskripte, KeineVorlageUndKeinSkriptMitInlineHandler) {
  size_t geprueft = 0;
  for (const auto& [pfad, inhalt] : webArchiv().files()) {
    const bool vorlage = pfad.rfind("templates/", 0) == 0 && endet(pfad, ".html");
    // Minified third-party bundles are not the site's page scripts.
    const bool skript = pfad.rfind("static/", 0) == 0 && endet(pfad, ".js") && !endet(pfad, ".min.js");
    if (!vorlage && !skript) continue;
    ++geprueft;
    EXPECT_EQ(inlineHandler(inhalt, skript), "") << pfad;
  }
  // The archive really holds the pages and scripts.
  EXPECT_GT(geprueft, 100u);
}

// The page that answers a stale form: its "Zurück" leads to the page the
// form came from (the page script goes back in the history instead), and
// everything it loads is there.
TEST(Seitenskripte, VeraltetesFormularZurueckOhneInlineHandler) {
  Umgebung u;
  u.benutzer("anna", R"t({"*":true})t");
  Browser b(u);
  b.get("/login");
  struct Fall {
    std::string referer, zurueck;
  } faelle[] = {
      {"http://127.0.0.1/finance/bookings?page=2&sort=id", "/finance/bookings?page=2&amp;sort=id"},
      {"", "/"},
  };
  for (const auto& f : faelle) {
    std::map<std::string, std::string> kopf;
    if (!f.referer.empty()) kopf["Referer"] = f.referer;
    auto a = b.anfrage("POST", "/login", "csrf_token=veraltet&username=anna", kopf);
    ASSERT_EQ(a.status, 403);
    ASSERT_NE(a.body.find("Seite nicht mehr aktuell"), std::string::npos);
    EXPECT_EQ(inlineHandler(a.body, false), "") << a.body;
    EXPECT_NE(a.body.find("id=\"kh-zurueck\" data-back href=\"" + f.zurueck + "\">Zurück</a>"), std::string::npos)
        << f.referer << "\n"
        << a.body;
    // Stylesheet, icon and script: each one answers.
    static const std::regex geladen(R"re((?:href|src)="(/static/[^"]+)")re");
    size_t n = 0;
    for (std::sregex_iterator it(a.body.begin(), a.body.end(), geladen), ende; it != ende; ++it, ++n)
      EXPECT_EQ(b.get((*it)[1].str()).status, 200) << (*it)[1].str();
    EXPECT_EQ(n, 3u) << a.body;
    EXPECT_NE(a.body.find("js/back-link."), std::string::npos);
  }
}
