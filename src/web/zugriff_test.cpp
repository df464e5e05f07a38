/*
 * Exercises the access wrappers over HTTP: a Pruefstand registers the real routes plus small probe
 * routes under /t/, a test creates users with chosen permission JSON, signs in through a Browser
 * and compares status, redirect target and body. The probe handler does nothing but confirm, so a
 * refusal there comes from a wrapper, and where two wrappers could both answer 403 the body tells
 * them apart. Some tests skip HTTP and call the request helpers and the kind tables directly. The
 * last test runs against the plain Umgebung, without the probes.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "finance/kontenrahmen.h"
#include "testutil/datenbank.h"
#include "httpd/helpers.h"
#include "web/betrieb_zugriff.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Innermost handler of the probe routes. It sets no status of its own, so the tests read 200 as
// proof that every wrapper around it let the request through.
void ok(Server&, httpd::Request& r, httpd::Response& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.write("ok " + r.pathValue("id"));
}

// The real routes plus routes that carry each kind of wrapper.
struct Pruefstand : Umgebung {
  std::shared_ptr<httpd::Router> router = std::make_shared<httpd::Router>();
  std::vector<RouteInfo> info;
  // Ids of the two businesses, 0 until the end of the constructor. Tests usually allow a user b1
  // and use b2 as the foreign one.
  int64_t b1 = 0, b2 = 0;

  // Registers middlewares, core routes, the areas' routes and then the probes, and takes the
  // handler once the table is complete. Assigning it to the inherited handler is what makes a
  // Browser on this object reach the probes.
  Pruefstand() {
    httpd::globaleMiddlewares(*router, {});
    Routen r(*srv, *router, info);
    kernRouten(r);
    for (const auto& bereich : srv->Bereiche) bereich.routen(r);
    // The required permission depends on the row behind {id}, so this route has to find the
    // document before it can judge the user.
    r.get("/t/beleg/{id}", Zugang::belegart(), ok);
    r.get("/t/rechnungen", Zugang::einesDer({"bank_accounts", "finance.view"}), ok);
    r.get("/t/betrieb/{id}", Zugang::recht("betriebe.view").datensatzVon("betrieb", "id"), ok);
    // Two checks in a row: the project must lie in a business open to the user, then the entry
    // must belong to that project. kindVon takes the child's parameter before the parent's.
    r.get("/t/projekt/{id}/eintrag/{entryId}",
          Zugang::recht("projects").datensatzVon("project", "id").kindVon("project_entry", "entryId", "id"), ok);
    r.post("/t/csrf", Zugang::recht("dashboard").mitCSRF(), ok);
    // Left without mitCSRF and bound to a permission the test user lacks, so that a post here
    // shows whether the business check or the permission check answers first.
    r.post("/t/post", Zugang::recht("settings"), ok);
    handler = router->handler();
    b1 = betrieb("Erster Betrieb", "EB");
    b2 = betrieb("Zweiter Betrieb", "ZB");
  }
  // Inserts a bare document and returns its id. The number joins type, business and a random part,
  // as in "offer1-" plus digits, so that several documents of one type can stand side by side.
  int64_t beleg(int64_t betriebID, const std::string& typ) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
              "(?, ?, ?, '2026-03-01')",
              {betriebID, typ, typ + std::to_string(betriebID) + "-" + std::to_string(std::rand())})
        .lastInsertId;
  }
  int64_t projekt(int64_t betriebID, const std::string& nr) {
    return db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, ?, ?)",
                   {nr, "Projekt " + nr, betriebID})
        .lastInsertId;
  }
};

// The redirect comes before any look at the record: no document is created here, yet /t/beleg/1
// leads to the sign-in instead of answering 404.
TEST(Zugriff, OhneSitzungZurAnmeldung) {
  Pruefstand p;
  Browser b(p);
  for (const char* pfad : {"/t/beleg/1", "/t/rechnungen", "/dashboard", "/"}) {
    auto a = b.get(pfad);
    EXPECT_EQ(a.status, 303) << pfad;
    EXPECT_EQ(a.location(), "/login") << pfad;
  }
  // A script's JSON request gets the same redirect.
  auto a = b.anfrage("GET", "/dashboard", "", {{"Accept", "application/json"}});
  EXPECT_EQ(a.location(), "/login");
}

// The role holds the offers key alone. The offer passes, while the credit note counts among the
// invoices and is refused. An unreadable or missing id gives 404, since there is no type from
// which a permission could be derived.
TEST(Zugriff, BelegartBestimmtDasRecht) {
  Pruefstand p;
  p.benutzer("angebote", R"({"betriebe.offers":true})");
  Browser b(p);
  b.anmelden("angebote");
  int64_t angebot = p.beleg(p.b1, "offer");
  int64_t gutschrift = p.beleg(p.b1, "credit_note");
  EXPECT_EQ(b.get("/t/beleg/" + std::to_string(angebot)).status, 200);
  auto a = b.get("/t/beleg/" + std::to_string(gutschrift));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Keine Berechtigung für diese Aktion.\n");
  EXPECT_EQ(b.get("/t/beleg/abc").status, 404);
  EXPECT_EQ(b.get("/t/beleg/999999").status, 404);
}

// The route accepts bank_accounts or finance.view. The user "buchhalter" holds neither by name but
// gets 200, because the key finance covers finance.view beneath it; betriebe.stock covers neither.
TEST(Zugriff, EinesDerRechteMitUnterschluesseln) {
  Pruefstand p;
  struct Fall {
    const char* name;
    const char* rechte;
    int status;
  } faelle[] = {
      {"leser", R"({"finance.view":true})", 200},
      {"buchhalter", R"({"finance":true})", 200},
      {"kasse", R"({"bank_accounts":true})", 200},
      {"lager", R"({"betriebe.stock":true})", 403},
  };
  for (const auto& f : faelle) {
    p.benutzer(f.name, f.rechte);
    Browser b(p);
    b.anmelden(f.name);
    EXPECT_EQ(b.get("/t/rechnungen").status, f.status) << f.name;
  }
}

// The role's key betriebe covers betriebe.view for the route, so the refusal for b2 stems from the
// list set by SetUserBetriebIDs, which the body confirms.
TEST(Zugriff, DatensatzDesBetriebs) {
  Pruefstand p;
  int64_t id = p.benutzer("eingeschraenkt", R"({"betriebe":true})");
  betriebe::SetUserBetriebIDs(p.db, id, {p.b1});
  Browser b(p);
  b.anmelden("eingeschraenkt");
  auto pfad = [](int64_t n) { return "/t/betrieb/" + std::to_string(n); };
  EXPECT_EQ(b.get(pfad(p.b1)).status, 200);
  auto a = b.get(pfad(p.b2));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
  // Neither a business that does not exist nor a bad id reaches the handler.
  for (const char* bad : {"/t/betrieb/987654", "/t/betrieb/0", "/t/betrieb/-3", "/t/betrieb/zwei"})
    EXPECT_EQ(b.get(bad).status, 404) << bad;
  // A user who may see every business reaches the record of either, its row
  // read once; one that is not there he does not reach either.
  p.benutzer("alle", R"({"betriebe":true,"betriebe.view":true})");
  Browser c(p);
  c.anmelden("alle");
  for (int64_t betrieb : {p.b1, p.b2}) {
    std::vector<std::string> gesehen;
    {
      // The block limits the observer's life to this one request, so statements of the sign-in or
      // of the other round are not collected.
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      EXPECT_EQ(c.get(pfad(betrieb)).status, 200);
    }
    // Exactly one match is wanted: 0 would mean the request passed without the lookup, 2 that the
    // same row was read twice.
    EXPECT_EQ(std::count(gesehen.begin(), gesehen.end(), betriebe::BetriebAbfragenJeArt().at("betrieb")), 1);
  }
  EXPECT_EQ(c.get(pfad(987654)).status, 404);
}

// The real routes that name a business in their path: one that does not
// exist is not found, nothing is written for it (the default EÜR mapping
// would store its rows for it, the menu a setting).
TEST(Zugriff, BetriebDenEsNichtGibt) {
  Pruefstand p;
  // Loads accounts first, so that the default mapping has something to map and an unchanged count
  // further down carries weight.
  finance::ImportChartOfAccounts(p.db, p.db.dialect(), "skr03");
  p.benutzer("alle", R"({"*":true})");
  Browser c(p);
  c.anmelden("alle");
  // Packs two counts into one number: 3 mapping rows and 12 settings give 3012. A row added to
  // either table changes it, so one comparison covers both.
  const std::string stand = "SELECT (SELECT COUNT(*) FROM `betrieb_euer_accounts`) * 1000 + (SELECT COUNT(*) FROM `settings`)";
  const int64_t vorher = testutil::zahl(p.db, stand);
  for (const char* pfad : {"/betriebe/777/euer-mapping/apply-default", "/betriebe/778/menue", "/betriebe/779/edit"})
    EXPECT_EQ(c.postForm(pfad, "menue_hidden=x").status, 404) << pfad;
  EXPECT_EQ(testutil::zahl(p.db, stand), vorher);
  // the business that is there takes the default mapping
  EXPECT_EQ(c.postForm("/betriebe/" + std::to_string(p.b1) + "/euer-mapping/apply-default", "").status, 303);
  // Counter-check: the same post for an existing business does raise the number, so the equality
  // above is not due to a query blind to these rows.
  EXPECT_GT(testutil::zahl(p.db, stand), vorher);
}

// Both projects lie in b1, which the role opens by a key such as betriebe.unit.1 when b1 is 1. The
// business check therefore passes for either, and the 404s come from matching entry and project.
TEST(Zugriff, KindGehoertZumElternsatz) {
  Pruefstand p;
  // Without "betriebe" the role names its businesses one by one.
  p.benutzer("pm", R"({"projects":true,"betriebe.unit.)" + std::to_string(p.b1) + R"(":true})");
  Browser b(p);
  b.anmelden("pm");
  int64_t pa = p.projekt(p.b1, "P-1"), pb = p.projekt(p.b1, "P-2");
  int64_t eintrag = p.db
                        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_date`, `title`) "
                              "VALUES (?, '2026-03-02', 'Montage')",
                              {pa})
                        .lastInsertId;
  auto pfad = [&](int64_t proj, const std::string& e) {
    return "/t/projekt/" + std::to_string(proj) + "/eintrag/" + e;
  };
  EXPECT_EQ(b.get(pfad(pa, std::to_string(eintrag))).status, 200);
  EXPECT_EQ(b.get(pfad(pb, std::to_string(eintrag))).status, 404);  // other parent, same business
  EXPECT_EQ(b.get(pfad(pa, "999999")).status, 404);
  EXPECT_EQ(b.get(pfad(pa, "x")).status, 404);
}

// postForm supplies the current token itself, while post sends the body as written, so the wrong
// token arrives. The user holds every permission, which leaves the token as the reason for the
// 403.
TEST(Zugriff, CSRFWrapper) {
  Pruefstand p;
  p.benutzer("anna", R"({"*":true})");
  Browser b(p);
  b.anmelden("anna");
  EXPECT_EQ(b.postForm("/t/csrf").status, 200);
  auto a = b.post("/t/csrf", "csrf_token=falsch");
  EXPECT_EQ(a.status, 403);
  EXPECT_NE(a.body.find("Seite nicht mehr aktuell"), std::string::npos);
}

// Both checks would refuse this user with 403, so the assertions compare the body: the business
// message proves that the identifier was looked at before the permission.
TEST(Zugriff, BetriebskennungDerAnfrageVorDemRecht) {
  Pruefstand p;
  int64_t id = p.benutzer("eingeschraenkt", R"({"betriebe":true})");
  betriebe::SetUserBetriebIDs(p.db, id, {p.b1});
  Browser b(p);
  b.anmelden("eingeschraenkt");
  // The route's permission is lacking, but the foreign business answers first.
  auto a = b.postForm("/t/post", "betrieb_id=" + std::to_string(p.b2));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
  // The same check covers the query string and the shorter parameter name, although the request is
  // a post.
  a = b.postForm("/t/post?betrieb=" + std::to_string(p.b2));
  EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
  // Values that are no business id pass the check.
  a = b.postForm("/t/post", "betrieb=abc&betrieb_id=0&betrieb_id=" + std::to_string(p.b1));
  EXPECT_EQ(a.body, "Keine Berechtigung für diese Aktion.\n");
  // A foreign id that only a lenient reading takes for a number is refused.
  for (const std::string& v : {"%2B" + std::to_string(p.b2), "%C2%A0" + std::to_string(p.b2)}) {
    // The values decode to a plus sign and to a no-break space in front of the number, for example
    // "+2" when b2 is 2. Treating them as no id would let a foreign business slip past the check.
    a = b.postForm("/t/post", "betrieb_id=" + v);
    EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n") << v;
  }
}

// Checks the SQL condition that narrows a query to the user's businesses. Whenever nothing is
// allowed it must be 1=0, which matches no row, rather than an empty condition, which would match
// all.
TEST(Zugriff, FreigabeDerAnfrageAlsBedingung) {
  Pruefstand p;
  int64_t id = p.benutzer("zwei", R"({"betriebe":true})");
  int64_t b3 = p.betrieb("Dritter");
  betriebe::SetUserBetriebIDs(p.db, id, {p.b2, b3});
  auto req = httpd::newRequest("GET", "/");
  auto bedingung = [&] { return allowedBetriebIDsForRequest(*p.srv, *req).sql("d.betrieb_id"); };
  EXPECT_EQ(bedingung(), "1=0");  // nobody signed in: nothing
  withUser(*req, p.auth->FindUserByID(id));
  EXPECT_EQ(bedingung(), "d.betrieb_id IN (" + std::to_string(p.b2) + ", " + std::to_string(b3) + ")");
  // An empty list lifts the restriction by single ids, but the new role has no business key
  // either, so the result is again nothing and not every business.
  betriebe::SetUserBetriebIDs(p.db, id, {});
  int64_t rolle = p.db.exec("INSERT INTO `roles` (`name`, `slug`, `permissions`) VALUES ('x', 'x', '{\"dashboard\":true}')")
                      .lastInsertId;
  p.db.exec("UPDATE `users` SET `role_id` = ? WHERE `id` = ?", {rolle, id});
  // Loads the user again, because the one in the request was read before the role changed.
  withUser(*req, p.auth->FindUserByID(id));
  EXPECT_EQ(bedingung(), "1=0");
}

// Runs each statement of both tables once with id 1. Whether a row exists does not matter: a table
// or column name that does not fit the schema makes the database throw.
TEST(Zugriff, JedeArtPasstZumSchema) {
  Pruefstand p;
  for (const auto& [art, sql] : datensatzArten()) {
    EXPECT_NO_THROW(betriebDesDatensatzes(*p.srv, art, 1)) << art;
    EXPECT_NO_THROW(p.db.query(sql, {1})) << art;
  }
  for (const auto& [art, sql] : kindArten()) {
    EXPECT_NO_THROW(p.db.query(sql, {1})) << art;
    EXPECT_NO_THROW(betriebe::ElternDesDatensatzes(p.db, art, 1)) << art;
  }
  EXPECT_THROW(betriebDesDatensatzes(*p.srv, "gibtsnicht", 1), Error);
  EXPECT_THROW(betriebe::ElternDesDatensatzes(p.db, "gibtsnicht", 1), Error);
  // This handler is not called: the two wrappers must throw while being built, so a misspelled
  // kind shows at registration and not at the first request.
  httpd::Handler leer = [](httpd::Request&, httpd::Response&) {};
  EXPECT_THROW(betriebsbezogen(*p.srv, "gibtsnicht", "id", leer), Error);
  EXPECT_THROW(gehoertZu(*p.srv, "gibtsnicht", "a", "b", leer), Error);
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// A form posted from another site carries a valid token when the attacker
// got hold of one: the Origin (or Referer) decides beside it, on every
// state-changing request of the real server, the sign-in included.
TEST(Zugriff, FremdeHerkunftTrotzGueltigemToken) {
  testbasis::Umgebung u;
  u.benutzer("anna", R"({"*":true})");
  Browser b(u);
  ASSERT_EQ(b.anmelden("anna").status, 303);
  // Sends the form with the token from the browser's own cookie, so the token is valid in each
  // case and the headers alone decide.
  auto anlegen = [&](const std::string& nummer, std::map<std::string, std::string> kopf) {
    const std::string body = "csrf_token=" + b.cookies[auth::kCSRFCookie] + "&account_number=" + nummer +
                             "&name=Konto+" + nummer + "&account_type=expense";
    return b.anfrage("POST", "/finance/accounts/new", body, kopf);
  };
  auto anzahl = [&](const std::string& nummer) {
    return u.db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = ?", {nummer}).get<int64_t>(0);
  };
  // Each case has its own account number, so that counting this number tells whether that very
  // post stored something. The origin "null", which browsers send for opaque origins, counts as
  // foreign.
  struct Fall {
    std::string nummer;
    std::map<std::string, std::string> kopf;
    bool angenommen;
  } faelle[] = {
      {"4901", {{"Origin", "https://evil.example"}}, false},
      {"4902", {{"Referer", "https://evil.example/seite"}}, false},
      {"4903", {{"Origin", "null"}}, false},
      {"4904", {{"Origin", "http://127.0.0.1"}}, true},
      {"4905", {{"Referer", "http://127.0.0.1/finance/accounts/new"}}, true},
      {"4906", {}, true},
  };
  for (const auto& f : faelle) {
    const auto a = anlegen(f.nummer, f.kopf);
    EXPECT_EQ(a.status, f.angenommen ? 303 : 403) << f.nummer << " " << a.body.substr(0, 200);
    // The status alone would not show a handler that wrote its row before the refusal, hence the
    // count.
    EXPECT_EQ(anzahl(f.nummer), f.angenommen ? 1 : 0) << f.nummer;
  }
  // reading stays open to links from elsewhere
  EXPECT_EQ(b.anfrage("GET", "/finance/accounts", "", {{"Referer", "https://evil.example/"}}).status, 200);
  // a sign-in form planted on another site is refused as well
  Browser fremd(u);
  // Fetching the page first gives this browser its CSRF cookie; without it the post could be
  // refused for its token instead of its origin.
  fremd.get("/login");
  const auto login = fremd.anfrage("POST", "/login",
                                   "csrf_token=" + fremd.cookies[auth::kCSRFCookie] + "&username=anna&password=anna-Passwort1",
                                   {{"Origin", "https://evil.example"}});
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(fremd.get("/finance/accounts").status, 303);  // not signed in
}

}  // namespace
}  // namespace kh::web
