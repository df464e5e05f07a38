#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>

#include "betriebe/stamm/anzeige.h"
#include "betriebe/stamm/betrieb.h"
#include "kompakt/kompakt.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/start/dashboard.h"
#include "web/funktionen.h"
#include "web/menue.h"
#include "web/render.h"
#include "web/statisch.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

std::string actionOfFuer(const std::string& pfad) { return actionOf(pfad); }

struct Gerendert {
  int status;
  std::string body;
  std::string art;
};

Gerendert rendern(Umgebung& u, std::string_view seite, PageData data, const std::string& pfad = "/x") {
  auto req = httpd::newRequest("GET", pfad);
  httpd::ResponseRecorder w;
  render(*u.srv, w, *req, seite, std::move(data));
  w.finish();
  return {w.code(), w.body(), w.sentHeader().get("Content-Type")};
}

TEST(Archiv, VorlagenUndStatischeDateien) {
  for (const char* f : {"templates/layout.html", "templates/layout_login.html", "templates/start/dashboard.html",
                        "static/css/app.css", "static/css/bootstrap.min.css", "static/css/bootstrap-icons.min.css",
                        "static/css/fonts/bootstrap-icons.woff2", "static/js/app.js", "static/js/bootstrap.bundle.min.js",
                        "static/sw.js", "static/icons/icon.svg", "static/icons/favicon-32.png",
                        "static/icons/icon-180.png", "static/icons/icon-192.png", "static/icons/icon-512.png",
                        "static/icons/icon-192-maskable.png", "static/icons/icon-512-maskable.png",
                        "static/vendor/inter/inter.css", "static/vendor/ibm-plex-mono/ibm-plex-mono.css"})
    EXPECT_TRUE(webArchiv().find(f)) << f;
  for (const auto& p : loginSeiten()) EXPECT_TRUE(webArchiv().find(vorlagenPfad(p))) << p;
  for (const auto& p : layoutSeiten()) EXPECT_TRUE(webArchiv().find(vorlagenPfad(p))) << p;
  for (const auto& p : layoutPartials()) EXPECT_TRUE(webArchiv().find(vorlagenPfad(p))) << p;
  EXPECT_EQ(StaticVersion().size(), 12u);
  EXPECT_EQ(StaticVersion().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Pages are built on first use and kept; the program's start checks them
// all and keeps none of that check (a server at rest holds no page it has not
// shown). Each set has its layout as the entry, the same set is handed out
// every time, at most one is kept per page, and names that are no page (a
// partial, a layout, an unknown name) have none.
TEST(Archiv, SeitenvorlagenEinmalJeProzess) {
  const tmpl::Set* start = seitenVorlage("dashboard");
  ASSERT_NE(start, nullptr);
  const size_t gebaut = gebauteSeitenVorlagen();
  ASSERT_GE(gebaut, 1u);
  ASSERT_NO_THROW(alleSeitenVorlagenPruefen());
  EXPECT_EQ(gebauteSeitenVorlagen(), gebaut);
  EXPECT_EQ(seitenVorlage("dashboard"), start);
  for (const auto& p : loginSeiten()) {
    const tmpl::Set* v = seitenVorlage(p);
    ASSERT_NE(v, nullptr) << p;
    EXPECT_TRUE(v->has("layout_login")) << p;
  }
  for (const auto& p : layoutSeiten()) {
    const tmpl::Set* v = seitenVorlage(p);
    ASSERT_NE(v, nullptr) << p;
    EXPECT_TRUE(v->has("layout")) << p;
  }
  EXPECT_EQ(gebauteSeitenVorlagen(), loginSeiten().size() + layoutSeiten().size());
  EXPECT_EQ(seitenVorlage("dashboard"), start);
  ASSERT_FALSE(layoutPartials().empty());
  for (const std::string p : {layoutPartials().front(), std::string("layout"), std::string("layout_login"),
                              std::string("gibt_es_nicht")})
    EXPECT_EQ(seitenVorlage(p), nullptr) << p;
}

// Packs a small tree into an archive and reads it back.
kompakt::FS baum(const std::map<std::string, std::string>& dateien) {
  testutil::TempDir d;
  std::string liste;
  for (auto& [pfad, inhalt] : dateien) {
    std::filesystem::create_directories((d.path() / "t" / pfad).parent_path());
    testutil::writeFile(d.path() / "t" / pfad, inhalt);
    liste += " '" + pfad + "'";
  }
  std::string cmd = "cd '" + (d.path() / "t").string() + "' && tar czf ../a.tgz" + liste;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return kompakt::Lesen(testutil::readFile(d.path() / "a.tgz"));
}

TEST(Archiv, StaticVersionFolgtSkriptenUndStilen) {
  std::map<std::string, std::string> basis = {{"static/js/app.js", "a"},
                                              {"static/css/app.css", "b"},
                                              {"static/icons/x.png", "png"},
                                              {"templates/layout.html", "t"}};
  std::string v = staticVersionOf(baum(basis));
  auto mit = [&](const std::string& k, const std::string& wert) {
    auto m = basis;
    m[k] = wert;
    return staticVersionOf(baum(m));
  };
  EXPECT_EQ(v, staticVersionOf(baum(basis)));
  EXPECT_NE(v, mit("static/js/app.js", "a2"));
  EXPECT_NE(v, mit("static/css/app.css", "b2"));
  EXPECT_EQ(v, mit("static/icons/x.png", "anderes Bild"));
  EXPECT_EQ(v, mit("templates/layout.html", "andere Vorlage"));
  auto umbenannt = basis;
  umbenannt.erase("static/js/app.js");
  umbenannt["static/js/app2.js"] = "a";
  EXPECT_NE(v, staticVersionOf(baum(umbenannt)));
}

TEST(Archiv, VorlagenDerBereichePerGrundname) {
  const std::string layout = R"({{define "layout"}}{{block "body" .}}{{end}}{{end}})";
  auto fs = baum({{"templates/layout.html", layout},
                  {"templates/a/seite.html", R"({{define "body"}}A{{end}})"},
                  {"templates/b/_teil.html", R"({{define "teil"}}T{{end}})"}});
  EXPECT_EQ(vorlagenPfade(fs), (std::map<std::string, std::string, std::less<>>{
                                   {"_teil", "templates/b/_teil.html"},
                                   {"layout", "templates/layout.html"},
                                   {"seite", "templates/a/seite.html"}}));
  std::string out;
  pageTemplateAus(fs, "layout", "seite", {"_teil"}).execute(out, "layout", tmpl::Value());
  EXPECT_EQ(out, "A");

  // One base name in two areas is refused, naming both files.
  auto doppelt = baum({{"templates/layout.html", layout},
                       {"templates/a/seite.html", "x"},
                       {"templates/b/seite.html", "y"}});
  try {
    vorlagenPfade(doppelt);
    FAIL() << "kein Fehler";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("templates/a/seite.html und templates/b/seite.html"), std::string::npos)
        << e.what();
  }
}

TEST(Archiv, KaputteVorlageMeldetDenParser) {
  auto fs = baum({{"templates/layout.html", R"({{define "layout"}}{{block "body" .}}{{end}}{{end}})"},
                  {"templates/seite.html", R"({{define "body"}}{{if .X}}offen{{end}})"}});
  try {
    pageTemplateAus(fs, "layout", "seite", {});
    FAIL() << "kein Fehler";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("seite.html"), std::string::npos) << e.what();
  }
}

TEST(Render, OhneBenutzerNurFlashUndToken) {
  Umgebung u;
  auto g = rendern(u, "login", {});
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.art, "text/html; charset=utf-8");
  EXPECT_NE(g.body.find("name=\"csrf_token\" value=\""), std::string::npos);
  EXPECT_EQ(g.body.find("kh-menue"), std::string::npos);
  EXPECT_EQ(g.body.find("value=\"\""), std::string::npos);  // a token was issued
}

TEST(Render, RahmenMitDemAngemeldetenBenutzer) {
  // The handlers set only their own keys; the frame (menu, token) comes
  // from render for every page on the main layout.
  Umgebung u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  for (const char* pfad : {"/dashboard", "/users", "/users/roles", "/settings", "/profile", "/gdpr", "/system/info"}) {
    auto a = b.get(pfad);
    EXPECT_EQ(a.status, 200) << pfad;
    EXPECT_NE(a.body.find("id=\"kh-menue\""), std::string::npos) << pfad;
    EXPECT_NE(a.body.find("name=\"csrf_token\" value=\"" + b.cookies[auth::kCSRFCookie] + "\""), std::string::npos)
        << pfad;
  }
  // The sign-in layout stays without the frame.
  auto a = b.get("/logout");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.find("id=\"kh-menue\""), std::string::npos);
}

TEST(Render, StatusTokenUndFehler) {
  Umgebung u;
  struct Fall {
    tmpl::Value status;
    int erwartet;
  } faelle[] = {{int64_t(422), 422}, {int64_t(0), 200}, {int64_t(-5), 200}, {"422", 200}};
  for (const auto& f : faelle) EXPECT_EQ(rendern(u, "login", {{"HTTPStatus", f.status}}).status, f.erwartet);

  auto g = rendern(u, "login", {{"CSRFToken", "vom-handler"}});
  EXPECT_NE(g.body.find("value=\"vom-handler\""), std::string::npos);
  g = rendern(u, "login", {{"CSRFToken", ""}});
  EXPECT_EQ(g.body.find("value=\"\""), std::string::npos);

  g = rendern(u, "gibt_es_nicht", {});
  EXPECT_EQ(g.status, 500);
  EXPECT_EQ(g.body, "interner Fehler\n");

  // A template that fails half-way sends nothing of the page.
  g = rendern(u, "dashboard", {{"User", "kein Benutzer"}}, "/dashboard");
  EXPECT_EQ(g.status, 500);
  EXPECT_EQ(g.body, "Die Seite konnte nicht aufgebaut werden (interner Fehler, siehe Protokoll).\n");
  EXPECT_EQ(g.art, "text/plain; charset=utf-8");
}

TEST(Layout, OffeneGruppeUndBereichNachPfad) {
  Umgebung u;
  int64_t id = u.benutzer("chef", R"({"*":true})");
  tmpl::Value user = tmpl::toValue(u.auth->FindUserByID(id));
  PageData seite = {{"User", user}, {"Stats", tmpl::toValue(dashStats{})}, {"Incoming", tmpl::toValue(DashIncoming{})}};
  struct Fall {
    const char* pfad;
    const char* offen;
    const char* bereich;
    const char* aktiv;  // label of the one active entry, or ""
  } faelle[] = {
      // a report marks its own entry under "Steuern & Berichte" and opens that group
      {"/finance/euer/2026", "finanz", " bereich-faktura", "EÜR"},
      {"/finance/vat-return", "finanz", " bereich-faktura", "Umsatzsteuer-Voranmeldung"},
      {"/betriebe/statistics", "faktura", " bereich-faktura", "Statistik &amp; Auswertung"},
      {"/betriebe/payments", "finanz", " bereich-finanz", ""},
      {"/projects/zeit/woche", "zeit", " bereich-zeit", "Stundenzettel"},
      {"/projects/zeit", "zeit", " bereich-zeit", "Stempeluhr"},
      {"/finance/cashbook", "finanz", " bereich-finanz", "Kassenbuch"},
      {"/settings/2fa", "system", " bereich-system", "Mein Profil"},
      {"/dashboard", "faktura", "\"", "Dashboard"},
      {"/finance", "finanz", " bereich-finanz", "Buchhaltung"},
      {"/finance/bank-import/3", "finanz", " bereich-finanz", "Bank-Import"},
      {"/costcenters/5", "finanz", " bereich-finanz", "Kostenstellen"},
      {"/projects/lohn", "zeit", " bereich-zeit", "Lohnexport"},
      {"/settings", "system", " bereich-system", "Einstellungen"},
      {"/settings/verfahrensdokumentation", "system", " bereich-system", "Verfahrensdoku (GoBD)"},
  };
  for (const auto& f : faelle) {
    auto g = rendern(u, "dashboard", seite, f.pfad);
    ASSERT_EQ(g.status, 200) << f.pfad << g.body;
    EXPECT_NE(g.body.find(std::string("data-offen=\"") + f.offen + "\""), std::string::npos) << f.pfad;
    EXPECT_NE(g.body.find(std::string("action-") + actionOfFuer(f.pfad) + f.bereich), std::string::npos) << f.pfad;
    size_t n = 0;
    for (size_t p = g.body.find("kh-eintrag active"); p != std::string::npos; p = g.body.find("kh-eintrag active", p + 1)) ++n;
    if (*f.aktiv) {
      EXPECT_EQ(n, 1u) << f.pfad;
      auto p = g.body.find("kh-eintrag active");
      EXPECT_NE(g.body.substr(p, 300).find(f.aktiv), std::string::npos) << f.pfad;
    }
  }
  // On /betriebe/payments the query decides between the payment entries.
  auto g = rendern(u, "dashboard", seite, "/betriebe/payments?ptab=paypal");
  auto p = g.body.find("kh-eintrag active");
  ASSERT_NE(p, std::string::npos);
  EXPECT_NE(g.body.substr(p, 200).find("PayPal"), std::string::npos);
  g = rendern(u, "dashboard", seite, "/betriebe/payments?ptab=sepa");
  p = g.body.find("kh-eintrag active");
  ASSERT_NE(p, std::string::npos);
  EXPECT_NE(g.body.substr(p, 200).find("SEPA-Verwaltung"), std::string::npos);
  EXPECT_EQ(g.body.find("kh-eintrag active", p + 1), std::string::npos);
}

// The kept menu groups are the groups a fresh rendering gives: for users
// of different rights, on paths of every group, with one and with two
// businesses, each page drawn after the others filled the store.
TEST(Layout, GemerkteMenuegruppenWieFrischGerendert) {
  Umgebung u;
  const int64_t erster = u.betrieb("Erster Betrieb");
  const char* rechte[] = {
      R"({"*":true})",
      R"({})",
      R"({"projects":true})",
      R"({"projects.view":true,"finance.view":true})",
      R"({"projects.zeit":true,"payroll.view":true,"settings.view":true})",
      R"({"contacts":true,"tasks":true,"backup":true})",
      R"({"betriebe_statistics":true,"costcenters":true})",
      R"({"finance":true,"users":true,"gdpr":true,"documents.view":true,"reports.finance":true})",
      R"({"contacts.view":true,"documents":true,"settings":true})",
  };
  std::vector<int64_t> benutzer;
  int nr = 0;
  for (const char* r : rechte) benutzer.push_back(u.benutzer("menue" + std::to_string(++nr), r));
  const char* pfade[] = {"/dashboard",          "/projects/zeit/woche", "/calendar/plantafel",
                         "/finance/cashbook",   "/betriebe/payments?ptab=sepa", "/finance/gesamt-statistik",
                         "/costcenters/2",      "/contacts/3",          "/exports",
                         "/settings/2fa",       "/system/zeitplan",     "/betriebe/invoices",
                         "/system/jobs",        "/unbekannt"};
  const std::regex token("(csrf_token\" value=\")[^\"]*");
  // As a page of the signed-in user: the frame takes the user and the
  // businesses he may see from the request.
  auto seite = [&](int64_t id, const char* pfad) {
    auto req = httpd::newRequest("GET", pfad);
    withUser(*req, u.auth->FindUserByID(id));
    httpd::ResponseRecorder w;
    render(*u.srv, w, *req, "dashboard",
           {{"Stats", tmpl::toValue(dashStats{})}, {"Incoming", tmpl::toValue(DashIncoming{})}});
    w.finish();
    EXPECT_EQ(w.code(), 200) << pfad << w.body();
    return std::regex_replace(w.body(), token, "$1X");
  };
  std::set<std::string> verschiedene;
  menueGruppenVergessen();
  auto alle = [&] {
    std::map<std::pair<size_t, size_t>, std::string> html;
    for (size_t p = 0; p < std::size(pfade); ++p)
      for (size_t b = 0; b < benutzer.size(); ++b) html[{b, p}] = seite(benutzer[b], pfade[p]);
    return html;
  };
  // An overdue invoice in the menu's counter, then a second business, each
  // while the store holds the groups drawn before.
  for (int stufe = 1; stufe <= 3; ++stufe) {
    if (stufe == 2)
      u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`status`, `is_locked`) VALUES (?, 'invoice', 'RE-M1', '2026-01-05', 'overdue', 1)",
                {erster});
    if (stufe == 3) u.betrieb("Zweiter Betrieb");
    // Every user on every path, so that each key is filled by one page
    // and read by the next pages of the same rights and marks.
    auto gemerkt = alle();
    if (stufe < 3) EXPECT_EQ((gemerkt[{0, 5}]).find("href=\"/finance/gesamt-statistik\""), std::string::npos);
    if (stufe == 1) {
      EXPECT_EQ((gemerkt[{0, 0}]).find("kh-zahl"), std::string::npos);
    } else {
      EXPECT_NE((gemerkt[{0, 0}]).find("text-bg-warning ms-auto kh-zahl\" title=\"offene Rechnungen, davon 1 überfällig\">1<"),
                std::string::npos);
    }
    for (const auto& [fall, html] : gemerkt) {
      menueGruppenVergessen();
      EXPECT_EQ(html, seite(benutzer[fall.first], pfade[fall.second]))
          << rechte[fall.first] << " " << pfade[fall.second] << " in Stufe " << stufe;
      const auto von = html.find("id=\"kh-menue\""), bis = html.find("class=\"kh-fuss\"");
      ASSERT_NE(von, std::string::npos);
      verschiedene.insert(html.substr(von, bis - von));
    }
    alle();
  }
  // The cases differ in what they show, so a key that missed a right, a
  // mark or the number of businesses would have given another user's or
  // another path's groups.
  EXPECT_GT(verschiedene.size(), 60u);
  // The combined statistics need a second business.
  EXPECT_NE(seite(benutzer[0], "/finance/gesamt-statistik")
                .find("kh-eintrag active\" href=\"/finance/gesamt-statistik\""),
            std::string::npos);
  EXPECT_EQ(seite(benutzer[6], "/dashboard").find("href=\"/finance/cashbook\""), std::string::npos);
  auto zeit = seite(benutzer[4], "/projects/zeit/woche");
  EXPECT_NE(zeit.find("kh-eintrag active\" href=\"/projects/zeit/woche\""), std::string::npos);
  EXPECT_EQ(zeit.find("href=\"/calendar/plantafel\""), std::string::npos);
  EXPECT_NE(zeit.find("href=\"/system/zeitplan\""), std::string::npos);
  // A right the groups would ask about without keeping it fails the page.
  EXPECT_THROW(menueRechte{}.Can("dashboard"), Error);
  EXPECT_FALSE(menueRechte{}.Can("projects"));
}

// The kept groups follow a change of the business's menu and of the
// user's rights at once, with nothing emptied in between.
TEST(Layout, GemerkteMenuegruppenFolgenMenueUndRechten) {
  Umgebung u;
  const int64_t b = u.betrieb("Menuebetrieb");
  const int64_t id = u.benutzer("wechsel", R"({"*":true})");
  auto menue = [&] {
    auto req = httpd::newRequest("GET", "/betriebe/offers");
    withUser(*req, u.auth->FindUserByID(id));
    httpd::ResponseRecorder w;
    render(*u.srv, w, *req, "dashboard",
           {{"Stats", tmpl::toValue(dashStats{})}, {"Incoming", tmpl::toValue(DashIncoming{})}});
    w.finish();
    EXPECT_EQ(w.code(), 200) << w.body();
    const std::string& html = w.body();
    const auto von = html.find("id=\"kh-menue\""), bis = html.find("class=\"kh-fuss\"");
    EXPECT_NE(von, std::string::npos);
    return von == std::string::npos ? std::string() : html.substr(von, bis - von);
  };
  menueGruppenVergessen();
  const std::string kunden = "data-key=\"customers\"", angebote = "data-key=\"offers\"";
  std::string m = menue();
  ASSERT_NE(m.find(kunden), std::string::npos);
  ASSERT_NE(m.find(angebote), std::string::npos);
  EXPECT_EQ(m, menue());

  betriebe::MenueSpeichern(u.db, b, menueStandardKeys(), {"customers"}, menueStandardKeys(), menueFesteKeys());
  m = menue();
  EXPECT_EQ(m.find(kunden), std::string::npos);
  EXPECT_NE(m.find(angebote), std::string::npos);

  betriebe::MenueZuruecksetzen(u.db, b);
  u.db.exec("UPDATE `roles` SET `permissions` = ? WHERE `slug` = ?", {R"({"betriebe.customers":true})", "rolle-wechsel"});
  m = menue();
  EXPECT_NE(m.find(kunden), std::string::npos);
  EXPECT_EQ(m.find(angebote), std::string::npos);
}

// While commits come faster than the counters' time, a browser is shown
// the counters read a moment ago unless it wrote since: its own writes show
// at once, another's within that time; outside a request, and with the
// time at 0, every commit shows at once.
TEST(Render, MenueZaehlerZeigenDemBrowserSeineEigenenSchreibenSofort) {
  Umgebung u;
  const int64_t b = u.betrieb("Zaehlbetrieb");
  const std::string neu = "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                          "`status`, `is_locked`) VALUES (?, 'invoice', ?, '2026-03-01', 'open', 1)";
  httpd::Request a, c, ohne;
  a.header.set("Cookie", "kh_csrf=browser-a");
  c.header.set("Cookie", "kh_csrf=browser-c");
  auto rechnungen = [&](const httpd::Request& r) {
    MenuZahlenAnfrage anfrage(r);
    return menuZahlenFuer(*u.srv, b).Rechnungen;
  };
  menuZahlenFrischSetzen(std::chrono::hours(1));
  menuZahlenVergessen();
  EXPECT_EQ(rechnungen(a), 0);
  db::DB fremd = db::openSQLite(u.dir.file("web.db"));
  fremd.exec(neu, {b, "R-1"});
  EXPECT_EQ(rechnungen(c), 0) << "another's write within the time";
  EXPECT_EQ(rechnungen(a), 0);
  EXPECT_EQ(rechnungen(ohne), 1) << "a request without a browser is counted afresh";
  fremd.exec(neu, {b, "R-2"});
  {
    MenuZahlenAnfrage anfrage(a);
    u.db.exec(neu, {b, "R-3"});
    EXPECT_EQ(menuZahlenFuer(*u.srv, b).Rechnungen, 3) << "in the request that wrote";
  }
  fremd.exec(neu, {b, "R-4"});
  EXPECT_EQ(rechnungen(a), 4) << "the next request of the browser that wrote";
  fremd.exec(neu, {b, "R-5"});
  EXPECT_EQ(rechnungen(c), 4);
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Rechnungen, 5) << "outside a request";
  menuZahlenFrischSetzen(std::chrono::milliseconds(0));
  fremd.exec(neu, {b, "R-6"});
  EXPECT_EQ(rechnungen(c), 6);
  fremd.close();
}

TEST(Render, MenueZaehlerImCache) {
  Umgebung u;
  int64_t b = u.betrieb("Zaehlbetrieb");
  auto beleg = [&](const std::string& art, const std::string& status, int gesperrt, int64_t betrieb) {
    u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`) VALUES (?, ?, ?, '2026-03-01', ?, ?)",
              {betrieb, art, art + "-" + status + std::to_string(std::rand()), status, gesperrt});
  };
  auto rechnung = [&](const std::string& status) { beleg("invoice", status, 1, b); };
  rechnung("open");
  rechnung("overdue");
  rechnung("paid");
  // Offers: finalised and open (an overdue one too, which is no overdue
  // invoice), a draft, an accepted one, one of another business.
  const int64_t zweiter = u.betrieb("Anderer Zaehlbetrieb");
  beleg("offer", "open", 1, b);
  beleg("offer", "overdue", 1, b);
  beleg("offer", "open", 0, b);
  beleg("offer", "accepted", 1, b);
  beleg("offer", "sent", 1, zweiter);
  beleg("invoice", "overdue", 0, b);
  menuZahlenVergessen();
  auto z = menuZahlenFuer(*u.srv, b);
  EXPECT_EQ(z.Rechnungen, 2);
  EXPECT_EQ(z.Ueberfaellig, 1);
  EXPECT_EQ(z.Angebote, 2);
  EXPECT_EQ(menuZahlenFuer(*u.srv, 0).Angebote, 3);
  EXPECT_EQ(menuZahlenFuer(*u.srv, -1), menuZahlen{});
  // Kept only while nothing was committed: the next write shows at once.
  rechnung("sent");
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Rechnungen, 3);
  EXPECT_EQ(menuZahlenFuer(*u.srv, 0).Rechnungen, 3);  // another key
  db::DB fremd = db::openSQLite(u.dir.file("web.db"));
  fremd.exec("UPDATE `documents` SET `status` = 'paid' WHERE `status` = 'sent'");
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Rechnungen, 2);
  fremd.close();
  // Another server (another database) never reads these entries.
  Umgebung andere;
  EXPECT_EQ(menuZahlenFuer(*andere.srv, b).Rechnungen, 0);
  // Invoices whose next dunning level is due, for a business only.
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Mahnungen, 0);
  u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Säumig')");
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`, `due_date`, `total_gross`, `customer_id`) VALUES (?, 'invoice', 'R-alt', '2020-01-01', "
            "'overdue', 1, '2020-01-15', 119, (SELECT MAX(`id`) FROM `customers`))",
            {b});
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Mahnungen, 1);
  EXPECT_EQ(menuZahlenFuer(*u.srv, 0).Mahnungen, 0);
  // The frame hands over the business it has read: the same count.
  menuZahlenVergessen();
  const auto gelesen = u.srv->Betriebe->Get(b);
  EXPECT_EQ(menuZahlenFuer(*u.srv, b, &gelesen).Mahnungen, 1);
  // Open documents, incoming invoices, due dunnings and whether a
  // subscription renews itself are asked in one statement (and the mark of
  // the data in a second); the due subscriptions only when there is one.
  menuZahlenVergessen();
  const uint64_t vorher = db::anweisungenDesThreads();
  const menuZahlen einmal = menuZahlenFuer(*u.srv, b, &gelesen);
  EXPECT_EQ(db::anweisungenDesThreads() - vorher, 2u);
  EXPECT_EQ(einmal.Mahnungen, 1);
  EXPECT_EQ(einmal.Rechnungen, 3);
  // Subscriptions whose next period is due: billed up to a day long past.
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Abos, 0);
  u.db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`) VALUES (70, ?, "
            "'ABO-0001', 'Wartung')",
            {b});
  const int64_t abo = u.db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, "
                                "`product_id`, `start_date`, `end_date`, `status`) VALUES (?, 'A-1', 1, 70, "
                                "'2020-01-01', '2020-01-31', 'aktiv')",
                                {b})
                          .lastInsertId;
  u.db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, `period_end`) "
            "VALUES (?, (SELECT MAX(`id`) FROM `documents`), '2020-01-01', '2020-01-31')",
            {abo});
  menuZahlenVergessen();
  const uint64_t davor = db::anweisungenDesThreads();
  EXPECT_EQ(menuZahlenFuer(*u.srv, b, &gelesen).Abos, 1);
  EXPECT_EQ(db::anweisungenDesThreads() - davor, 3u);
  // One that no longer renews itself is never due: not asked for.
  u.db.exec("UPDATE `subscriptions` SET `auto_renew` = 0 WHERE `id` = ?", {abo});
  EXPECT_EQ(menuZahlenFuer(*u.srv, b).Abos, 0);
}

TEST(Render, Schnellleiste) {
  Umgebung u;
  int64_t id = u.benutzer("pm", R"({"projects":true})");
  auto user = u.auth->FindUserByID(id);
  EXPECT_EQ(schnellleisteFuer(*u.srv, &user).Position, "unten");
  settings::Set(u.db, "schnellleiste_" + std::to_string(id), "quer");
  EXPECT_EQ(schnellleisteLage(*u.srv, id), "unten");
  settings::Set(u.db, "schnellleiste_" + std::to_string(id), "oben");
  auto d = schnellleisteFuer(*u.srv, &user);
  EXPECT_EQ(d.Position, "oben");
  EXPECT_TRUE(d.Projekte && d.Kalender && d.Termin);
  EXPECT_FALSE(d.Quittung);
  int64_t ohne = u.benutzer("leser", R"({"contacts.view":true})");
  settings::Set(u.db, "schnellleiste_" + std::to_string(ohne), "oben");
  auto leser = u.auth->FindUserByID(ohne);
  EXPECT_EQ(schnellleisteFuer(*u.srv, &leser).Position, "aus");
  EXPECT_EQ(schnellleisteFuer(*u.srv, nullptr).Position, "aus");
}

TEST(Router, GlobaleKetteUndUnbekannteAdressen) {
  Umgebung u;
  Browser b(u);
  auto a = b.get("/gibt/es/nicht");
  EXPECT_EQ(a.status, 404);
  EXPECT_NE(a.body.find("Seite nicht gefunden"), std::string::npos);
  EXPECT_NE(a.body.find("href=\"/\""), std::string::npos);
  for (const auto& [k, v] : std::map<std::string, std::string>{{"X-Content-Type-Options", "nosniff"},
                                                                {"X-Frame-Options", "SAMEORIGIN"},
                                                                {"Referrer-Policy", "same-origin"},
                                                                {"Pragma", "no-cache"},
                                                                {"Expires", "0"}})
    EXPECT_EQ(a.header.get(k), v) << k;
  EXPECT_EQ(b.post("/dashboard", "").status, 405);
  EXPECT_EQ(b.anfrage("HEAD", "/login").status, 405);
  EXPECT_EQ(b.get("/dashboard/").location(), "/login");
}

TEST(Statisch, DateienManifestUndServiceWorker) {
  Umgebung u;
  Browser b(u);
  auto a = b.get("/static/css/app.css?v=123");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(a.body, webArchiv().read("static/css/app.css"));
  EXPECT_EQ(a.header.get("Cache-Control"), "no-cache");
  EXPECT_EQ(b.get("/static/icons/icon.svg").header.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(b.get("/static/css/fehlt.css").status, 404);
  EXPECT_EQ(b.get("/static/css/").status, 404);
  EXPECT_EQ(b.get("/static/../templates/layout.html").status, 404);

  a = b.get("/sw.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Type"), "application/javascript; charset=utf-8");

  settings::Set(u.db, "org_name", "");
  a = b.get("/manifest.webmanifest");
  EXPECT_EQ(a.header.get("Content-Type"), "application/manifest+json; charset=utf-8");
  EXPECT_EQ(a.body.rfind("{\n    \"name\": \"KontorBuchhaus\",\n    \"short_name\"", 0), 0u) << a.body;
  EXPECT_NE(a.body.back(), '\n');
  settings::Set(u.db, "org_name", " Müller & Söhne");
  a = b.get("/manifest.webmanifest");
  EXPECT_NE(a.body.find("\"name\": \"KontorBuchhaus –  Müller \\u0026 Söhne\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"short_name\": \"KontorBuchhaus\""), std::string::npos);
  EXPECT_EQ(a.body.find("\"icons\": [],"), std::string::npos);
  auto pos = [&](const char* s) { return a.body.find(s); };
  EXPECT_LT(pos("\"title\": \"title\""), pos("\"text\": \"text\""));
  EXPECT_LT(pos("\"text\": \"text\""), pos("\"files\""));
}

TEST(Statisch, Wartungsmodus) {
  Umgebung u;
  u.benutzer("anna", R"({"tasks":true})");
  Browser angemeldet(u);
  angemeldet.anmelden("anna");
  settings::Set(u.db, "maintenance_message", "Umbau <b>heute</b>");
  settings::Set(u.db, "maintenance_mode", "1");
  Browser b(u);
  for (const char* pfad : {"/static/css/app.css", "/sw.js", "/manifest.webmanifest", "/static/icons/icon.svg"})
    EXPECT_EQ(b.get(pfad).status, 200) << pfad;
  auto a = b.get("/login");
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find("Umbau &lt;b&gt;heute&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(angemeldet.get("/").status, 303);  // a session passes, whatever its rights
  EXPECT_EQ(angemeldet.get("/").location(), "/tasks");
  for (const char* wert : {"true", "on", "1 "}) {
    settings::Set(u.db, "maintenance_mode", wert);
    EXPECT_EQ(b.get("/login").status, 200) << wert;
  }
}

}  // namespace
}  // namespace kh::web
