// A user restricted to one business keeps to it in the records that other
// pages share across businesses: project templates, tasks, appointments and
// archive documents. Every route at another business's record is refused
// (403) or finds nothing, and the database stays as it was; the user's own
// records and those of every business stay reachable. Tasks always belong
// to a business; those of older versions without one, the whole-installation
// functions (backups, settings transfer) and the master data every business
// shares (units, customer groups, shared chart accounts) are for users
// without a business restriction.
#include <gtest/gtest.h>

#include <algorithm>

#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::formular;

// Builds the data through the application's own routes where it can, so ownership is set by the
// code under test, and through direct SQL where a record for every business is needed. The ids it
// keeps are the targets the tests later request; the three browsers hold separate sessions, so a
// test can switch users without logging in again.
struct TrennungsStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, pa = 0, pb = 0;
  // Names ending in B belong to business b. The ones ending in Alle are stored without a business
  // and stay visible to the restricted user, while aufgabeOhne also has no business but is closed
  // to him.
  int64_t vorlageB = 0, vorlageAlle = 0, aufgabeB = 0, aufgabeOhne = 0, aufgabeVonB = 0, aufgabeVonA = 0, terminB = 0,
          dokB = 0, dokAlle = 0, einheit = 0, gruppe = 0, konto = 0;
  Browser chef{*this}, nurA{*this}, nurB{*this};

  // The switch to MariaDB comes before the first insert, as later rows and ids must all land in
  // the same database. Without a server the environment keeps the database it came with.
  explicit TrennungsStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_betriebstrennung");
    a = betrieb("Dach A GmbH");
    b = betrieb("Keller B GmbH");
    // This user has the same full right as the two below but gets no row in user_betrieb_access,
    // and that missing row is what makes him unrestricted.
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    const int64_t u = benutzer("nura", R"({"*":true})");
    // The restriction is this row alone, so a refusal can't come from a missing right. It is
    // written before the login, so no session of this user exists without it.
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, a});
    EXPECT_EQ(nurA.anmelden("nura").status, 303);
    const int64_t ub = benutzer("nurb", R"({"*":true})");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {ub, b});
    EXPECT_EQ(nurB.anmelden("nurb").status, 303);

    // The projects are created through chef's session, which is why his login has to come first.
    pa = projekt("Projekt Ahorn", a);
    pb = projekt("Projekt Birke", b);
    const std::string pfadB = "/projects/" + std::to_string(pb);
    // Gives the project a task before it is saved as a template, so the template has content.
    chef.postForm(pfadB + "/aufgaben/new", formular({{"title", "Kellerwand abdichten"}}));
    EXPECT_EQ(chef.postForm(pfadB + "/als-vorlage", formular({{"name", "Vorlage Birke"}})).status, 303);
    // MAX(id) means the row just made, so it has to be read before the next template is inserted
    // below.
    vorlageB = zahl("SELECT MAX(`id`) FROM `project_templates`");
    // The row names no betrieb_id, which makes it a template for every business. Its tasks_json is
    // a list of task titles; a project made from it later is expected to hold one task called
    // Aufmaß.
    db.exec("INSERT INTO `project_templates` (`name`, `tasks_json`) VALUES ('Vorlage für alle', '[\"Aufmaß\"]')");
    vorlageAlle = zahl("SELECT MAX(`id`) FROM `project_templates`");
    // The acceptance makes the warranty reminder task of B's project.
    auto r = chef.anfrage("POST", pfadB + "/abnahme/new",
                          testbasis::mehrteiligerKoerper(token(chef), {{"acceptance_date", "2026-05-31"}}, {}),
                          {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze}});
    EXPECT_EQ(r.status, 303) << r.body;
    // The title goes on after this prefix, so the task is found with LIKE.
    aufgabeB = zahl("SELECT `id` FROM `tasks` WHERE `title` LIKE 'Gewährleistung endet am%'");
    // Chef has no business of his own and names no project, so this task is stored without one. It
    // must stay the single such task here, as the first test counts exactly one.
    EXPECT_EQ(chef.postForm("/tasks/new", formular({{"title", "Büro aufräumen"}, {"priority", "low"}})).status, 303);
    aufgabeOhne = zahl("SELECT `id` FROM `tasks` WHERE `title` = 'Büro aufräumen'");
    // The business is given explicitly. The date matters too: the calendar check in the first test
    // opens this very day.
    r = chef.postForm("/calendar/appointments/new",
                      formular({{"title", "Kellerbesichtigung"}, {"status", "planned"}, {"date", "2026-03-10"},
                                {"time_from", "09:00"}, {"time_to", "10:00"}, {"betrieb_id", std::to_string(b)}}));
    EXPECT_EQ(r.status, 303) << r.body;
    terminB = zahl("SELECT MAX(`id`) FROM `erp_appointments`");
    // The second argument is the business; 0 stands for every business and ends up as NULL in
    // betrieb_id.
    dokB = hochladen(chef, b, "Kellerplan", "keller.pdf");
    dokAlle = hochladen(chef, 0, "Hausordnung", "ordnung.pdf");
    // Tasks made by each business's own user, without a project: they take
    // the user's business.
    EXPECT_EQ(nurB.postForm("/tasks/new", formular({{"title", "Kellerfenster streichen"}})).status, 303);
    // Looked up by title, so the task titles in this setup have to stay distinct.
    aufgabeVonB = zahl("SELECT `id` FROM `tasks` WHERE `title` = 'Kellerfenster streichen'");
    EXPECT_EQ(nurA.postForm("/tasks/new", formular({{"title", "Dachrinne reinigen"}})).status, 303);
    aufgabeVonA = zahl("SELECT `id` FROM `tasks` WHERE `title` = 'Dachrinne reinigen'");
    // Master data of every business.
    einheit = zahl("SELECT `id` FROM `units` WHERE `code` = 'C62'");
    gruppe = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Stammkunden')").lastInsertId;
    // A customer in the group, so that deleting the group later also shows what happens to the
    // customers that refer to it.
    db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `customer_group_id`) VALUES ('K-T1', "
            "'Gruppenkunde GmbH', ?)",
            {gruppe});
    // Inserted without tying it to a business, which makes it a shared account.
    konto = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('4711', "
                    "'Gemeinsame Kosten', 'expense')")
                .lastInsertId;
  }
  // Returns the browser's CSRF token for multipart bodies that are put together by hand. A browser
  // without the cookie fetches the login page first, which sets it.
  std::string token(Browser& br) {
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    return br.cookies[auth::kCSRFCookie];
  }
  int64_t projekt(const std::string& name, int64_t betriebID) {
    auto r = chef.postForm("/projects/new", formular({{"name", name}, {"status", "active"},
                                                       {"betrieb_id", std::to_string(betriebID)},
                                                       {"default_tax_rate", "19"}}));
    EXPECT_EQ(r.status, 303) << r.body;
    // The new id is the rest of the redirect target: "/projects/17" without its first 10
    // characters gives "17", then 17. A location shorter than the prefix makes substr throw.
    return std::stoll(r.location().substr(std::string("/projects/").size()));
  }
  // Uploads a small PDF as the given user and returns the newest document's id, which is right as
  // long as nothing else uploads in between. The boundary in the header must be the one the body
  // was built with, or the server can't split the parts.
  int64_t hochladen(Browser& br, int64_t betriebID, const std::string& titel, const std::string& datei) {
    auto r = br.anfrage("POST", "/documents/upload",
                        testbasis::mehrteiligerKoerper(token(br), {{"title", titel}, {"betrieb_id", std::to_string(betriebID)}},
                                                       {{"document", datei, "%PDF-1.4 Probe"}}),
                        {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze}});
    EXPECT_EQ(r.status, 303) << r.body;
    return zahl("SELECT MAX(`id`) FROM `dms_documents`");
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  // Every row of the tables the routes touch, as text.
  std::string abzug() {
    std::string out;
    // A route that writes to a table missing from this list would pass the unchanged checks
    // unnoticed, so a new table belongs here as soon as a tested route touches it.
    for (const char* t : {"project_templates", "erp_projects", "project_milestones", "erp_project_rates", "tasks",
                          "task_comments", "task_documents", "erp_appointments", "dms_documents",
                          "dms_document_versions", "units", "customer_groups", "customers", "chart_of_accounts",
                          "betrieb_chart_accounts", "betrieb_blocked_accounts"}) {
      out += std::string("## ") + t + "\n";
      std::vector<std::string> zeilen;
      for (const auto& row : db.query(std::string("SELECT * FROM `") + t + "`")) {
        std::string z;
        // A row of 3, NULL and x becomes "3|NULL|x|", so a NULL differs from an empty text and a
        // value that moves to another column shows up.
        for (size_t i = 0; i < row.size(); ++i) z += (row.at(i).isNull() ? "NULL" : row.at(i).asString()) + "|";
        zeilen.push_back(std::move(z));
      }
      // The query has no ORDER BY and the database may return rows in any order; sorting makes two
      // dumps of the same content equal.
      std::sort(zeilen.begin(), zeilen.end());
      for (const auto& z : zeilen) out += z + "\n";
    }
    return out;
  }
};

class Betriebstrennung : public AufBeidenDatenbanken<TrennungsStand> {};

// The order matters: the setup is confirmed first, then come the refused requests and the lists,
// and the successful changes last, because they rename or delete the shared unit, group and
// account the earlier checks need.
TEST_P(Betriebstrennung, FremdeDatensaetzeBleibenVerschlossen) {
  TrennungsStand& s = stand();
  // With an id of 0 the task paths would point at no record and a refusal would prove nothing, so
  // the test stops here.
  ASSERT_GT(s.aufgabeB, 0);
  // The reminder task was never given a business by hand; it has to take the one of its project,
  // just as the template takes it from the project it was saved from.
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `tasks` WHERE `id` = ?", {s.aufgabeB}), s.b);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `project_templates` WHERE `id` = ?", {s.vorlageB}), s.b);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `betrieb_id` IS NULL"), 1);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `tasks` WHERE `id` = ?", {s.aufgabeVonB}), s.b);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `tasks` WHERE `id` = ?", {s.aufgabeVonA}), s.a);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents` WHERE `betrieb_id` IS NULL"), 1);

  // The ids as text for the paths. The local db is the document's id, not the database, which is
  // s.db.
  const std::string vb = std::to_string(s.vorlageB), tb = std::to_string(s.aufgabeB), db = std::to_string(s.dokB),
                    ab = std::to_string(s.terminB);
  const std::string eb = std::to_string(s.einheit), gb = std::to_string(s.gruppe), kb = std::to_string(s.konto);
  // The tasks of B (from its project and by its user) and the one without
  // a business: every route at them.
  std::vector<std::string> fremdeAufgaben = {"/tasks/" + tb, "/tasks/" + std::to_string(s.aufgabeVonB),
                                             "/tasks/" + std::to_string(s.aufgabeOhne)};
  // One request that must be refused; daten stays empty where the route needs no form fields.
  struct Fall {
    const char* methode;
    std::string pfad, daten;
  };
  // Each entry is wrong in one respect. The new project, for example, names the user's own
  // business and fails only because of the foreign template. A save without an id creates a
  // record, one with an id changes it, and both are covered.
  std::vector<Fall> faelle = {
      {"POST", "/projects/vorlagen/" + vb + "/delete", ""},
      {"POST", "/projects/new",
       formular({{"name", "Neu"}, {"status", "active"}, {"betrieb_id", std::to_string(s.a)}, {"template_id", vb}})},
      {"GET", "/calendar/appointments/" + ab + "/edit", ""},
      {"POST", "/calendar/appointments/" + ab + "/delete", ""},
      {"GET", "/documents/" + db, ""},
      {"GET", "/documents/" + db + "/edit", ""},
      {"GET", "/documents/" + db + "/download", ""},
      {"POST", "/documents/" + db + "/edit", formular({{"title", "gekapert"}})},
      {"POST", "/documents/" + db + "/delete", ""},
      // master data every business shares
      {"POST", "/betriebe/units/save", formular({{"id", eb}, {"code", "C62"}, {"name", "umbenannt"}})},
      {"POST", "/betriebe/units/save", formular({{"code", "KGM"}, {"name", "neu"}})},
      {"POST", "/betriebe/units/" + eb + "/active", formular({{"active", "0"}})},
      {"POST", "/betriebe/units/" + eb + "/delete", ""},
      {"POST", "/betriebe/customer-groups/save", formular({{"id", gb}, {"name", "umbenannt"}})},
      {"POST", "/betriebe/customer-groups/save", formular({{"name", "Neue Gruppe"}})},
      {"POST", "/betriebe/customer-groups/" + gb + "/delete", ""},
      {"POST", "/finance/accounts/" + kb + "/delete", ""},
  };
  // Three tasks with six routes each add 18 requests to the 17 above.
  for (const auto& t : fremdeAufgaben) {
    faelle.push_back({"GET", t, ""});
    faelle.push_back({"GET", t + "/edit", ""});
    faelle.push_back({"POST", t + "/edit", formular({{"title", "gekapert"}, {"priority", "high"}, {"status", "open"}})});
    faelle.push_back({"POST", t + "/complete", ""});
    faelle.push_back({"POST", t + "/comment", formular({{"comment", "von A"}})});
    // Sent without a file, so the refusal has to come before any complaint about the missing
    // upload.
    faelle.push_back({"POST", t + "/documents/upload", formular({{"dokument_titel", "von A"}})});
  }
  // Taken after the setup and before the first refused request; a single comparison after the loop
  // covers all of them.
  const std::string vorher = s.abzug();
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.pfad);
    // methode is a char pointer, so it is turned into a string to compare the text and not the
    // address.
    auto r = std::string(f.methode) == "GET" ? s.nurA.get(f.pfad) : s.nurA.postForm(f.pfad, f.daten);
    EXPECT_EQ(r.status, 403) << r.body.substr(0, 300);
  }
  // A 403 alone doesn't show that nothing was written before the refusal; the equal dump does.
  EXPECT_EQ(s.abzug(), vorher);

  // The lists show nothing of B's.
  struct Liste {
    // fremd must not appear for the restricted user, eigen must. An empty eigen means the page has
    // nothing of his to show.
    std::string pfad, fremd, eigen;
  };
  // The task list appears three times because each row checks one foreign title. The search for
  // "plan" has no own hit yet, since Dachplan is uploaded only at the end of this test.
  for (const auto& l : std::vector<Liste>{{"/projects/vorlagen", "Vorlage Birke", "Vorlage für alle"},
                                          {"/projects/new", "Vorlage Birke", "Vorlage für alle"},
                                          {"/tasks", "Gewährleistung endet am", "Dachrinne reinigen"},
                                          {"/tasks", "Kellerfenster streichen", "Dachrinne reinigen"},
                                          {"/tasks", "Büro aufräumen", "Dachrinne reinigen"},
                                          {"/documents", "Kellerplan", "Hausordnung"},
                                          {"/documents/search?q=plan", "Kellerplan", ""},
                                          {"/calendar?date=2026-03-10", "Kellerbesichtigung", ""}}) {
    SCOPED_TRACE(l.pfad);
    auto r = s.nurA.get(l.pfad);
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(enthaelt(r.body, l.fremd));
    // The own entry shows that the page really lists records and isn't just empty.
    if (!l.eigen.empty()) EXPECT_TRUE(enthaelt(r.body, l.eigen));
    // The unrestricted user sees both.
    EXPECT_TRUE(enthaelt(s.chef.get(l.pfad).body, l.fremd)) << "chef";
  }

  // Records of every business are reachable; a task without a business
  // only for users who see every business.
  EXPECT_EQ(s.chef.get("/tasks/" + std::to_string(s.aufgabeOhne)).status, 200);
  EXPECT_EQ(s.nurA.get("/tasks/" + std::to_string(s.aufgabeVonA)).status, 200);
  EXPECT_EQ(s.nurA.get("/documents/" + std::to_string(s.dokAlle)).status, 200);
  // A shared chart account keeps its shared fields: the form says why and
  // stores nothing.
  auto konto = s.nurA.get("/finance/accounts/" + kb + "/edit");
  // Unlike the delete route, the edit page opens for the restricted user, but with a notice that
  // the account is shared.
  ASSERT_EQ(konto.status, 200);
  EXPECT_TRUE(enthaelt(konto.body, "id=\"konto-gemeinsam\""));
  const std::string vorKonto = s.abzug();
  // Four ways to change the account: a new name, no is_active field (as a browser sends an
  // unticked box), a block for the business, and an assignment to his own business. The last two
  // leave name and state as they are and must be turned down as well.
  for (const auto& felder : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"name", "Umbenannt"}, {"is_active", "1"}},
           {{"name", "Gemeinsame Kosten"}},  // deactivated
           {{"name", "Gemeinsame Kosten"}, {"is_active", "1"}, {"betrieb_blocked", "1"}},
           {{"name", "Gemeinsame Kosten"}, {"is_active", "1"}, {"betriebe", std::to_string(s.a)}}}) {
    auto r = s.nurA.postForm("/finance/accounts/" + kb + "/edit", formular(felder));
    // 200 means the form came back with its message; a stored change would answer with a redirect,
    // 303.
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(enthaelt(r.body, "Dieses Konto gilt auch für andere Betriebe.")) << r.body.substr(0, 300);
  }
  EXPECT_EQ(s.abzug(), vorKonto);
  // The pages of the shared master data offer the restricted user no change.
  auto einheiten = s.nurA.get("/betriebe/units");
  EXPECT_TRUE(enthaelt(einheiten.body, "id=\"einheiten-gesperrt\""));
  // The end of the address that switches a unit on or off, such as /betriebe/units/5/active, with
  // the closing quote of its attribute.
  EXPECT_FALSE(enthaelt(einheiten.body, "/active\""));
  // Asks for the edit form of the group directly, to show that the address parameter doesn't bring
  // it back.
  auto gruppen = s.nurA.get("/betriebe/customer-groups?edit=" + gb);
  EXPECT_TRUE(enthaelt(gruppen.body, "id=\"gruppen-gesperrt\""));
  EXPECT_FALSE(enthaelt(gruppen.body, "id=\"gruppen-formular\""));
  EXPECT_FALSE(enthaelt(gruppen.body, "/betriebe/customer-groups/" + gb + "/delete"));
  // The counter-check: the same markers do appear for chef, so their absence above isn't down to
  // changed page markup.
  EXPECT_TRUE(enthaelt(s.chef.get("/betriebe/units").body, "/active\""));
  EXPECT_TRUE(enthaelt(s.chef.get("/betriebe/customer-groups").body, "id=\"gruppen-formular\""));
  // The unrestricted user changes all of them.
  EXPECT_EQ(s.chef.postForm("/betriebe/units/save", formular({{"id", eb}, {"code", "C62"}, {"name", "Neu"}})).status, 303);
  EXPECT_EQ(s.chef.postForm("/betriebe/customer-groups/" + gb + "/delete").status, 303);
  // The same fields as the first refused variant above; only the user differs.
  EXPECT_EQ(s.chef.postForm("/finance/accounts/" + kb + "/edit", formular({{"name", "Umbenannt"}, {"is_active", "1"}})).status,
            303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `units` WHERE `id` = ? AND `name` = 'Neu'", {s.einheit}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customer_groups` WHERE `id` = ?", {s.gruppe}), 0);
  // Deleting the group succeeds although a customer uses it, and clears the customer's reference.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customers` WHERE `customer_group_id` IS NOT NULL"), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `id` = ? AND `name` = 'Umbenannt'", {s.konto}), 1);
  // The template has no business, so the restricted user may use it. The task it creates has to
  // carry the new project's business, not the template's empty one.
  auto r = s.nurA.postForm("/projects/new", formular({{"name", "Aus Vorlage"}, {"status", "active"},
                                                      {"betrieb_id", std::to_string(s.a)},
                                                      {"template_id", std::to_string(s.vorlageAlle)}}));
  ASSERT_EQ(r.status, 303) << r.body;
  const int64_t neu = std::stoll(r.location().substr(std::string("/projects/").size()));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `related_entity_id` = ? AND `title` = 'Aufmaß' AND "
                   "`betrieb_id` = ?",
                   {neu, s.a}),
            1);
  // Saving a document of every business keeps it so for the restricted user.
  EXPECT_EQ(s.nurA
                .anfrage("POST", "/documents/" + std::to_string(s.dokAlle) + "/edit",
                         testbasis::mehrteiligerKoerper(s.token(s.nurA),
                                                        {{"title", "Hausordnung 2026"}, {"betrieb_id", "0"}}, {}),
                         {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze}})
                .status,
            303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents` WHERE `id` = ? AND `betrieb_id` IS NULL AND `title` = "
                   "'Hausordnung 2026'",
                   {s.dokAlle}),
            1);
  // Its own uploads go to its business, even when it asks for every business.
  const int64_t eigen = s.hochladen(s.nurA, 0, "Dachplan", "dach.pdf");
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `dms_documents` WHERE `id` = ?", {eigen}), s.a);
}

// Covers appointments that name no business: for a restricted user they fall to his own, for an
// unrestricted one they stay without.
TEST_P(Betriebstrennung, TerminOhneBetriebGehoertDemBetriebDesNutzers) {
  TrennungsStand& s = stand();
  struct Fall {
    std::string betrieb, projekt;
    int64_t erwartet;
  };
  // The business is sent as "0", as an empty text, and as "0" together with a project of his own;
  // all three have to end at business a.
  for (const auto& f : std::vector<Fall>{{"0", "", s.a}, {"", "", s.a}, {"0", std::to_string(s.pa), s.a}}) {
    SCOPED_TRACE("betrieb_id=" + f.betrieb + " project_id=" + f.projekt);
    auto r = s.nurA.postForm("/calendar/appointments/new",
                             formular({{"title", "Dachbesichtigung"}, {"status", "planned"}, {"date", "2026-03-11"},
                                       {"time_from", "09:00"}, {"time_to", "10:00"}, {"betrieb_id", f.betrieb},
                                       {"project_id", f.projekt}}));
    ASSERT_EQ(r.status, 303) << r.body;
    // Reads the newest appointment, as all three cases use the same title.
    EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `erp_appointments` WHERE `id` = (SELECT MAX(`id`) FROM "
                     "`erp_appointments`)"),
              f.erwartet);
  }
  // The unrestricted user may still plan for no business.
  auto r = s.chef.postForm("/calendar/appointments/new",
                           formular({{"title", "Betriebsausflug"}, {"status", "planned"}, {"date", "2026-03-12"},
                                     {"time_from", "09:00"}, {"time_to", "10:00"}, {"betrieb_id", "0"}}));
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_appointments` WHERE `title` = 'Betriebsausflug' AND `betrieb_id` IS NULL"),
            1);
  // The form offers no "none" to the restricted user.
  EXPECT_FALSE(enthaelt(s.nurA.get("/calendar/appointments/new").body, "– keiner –"));
}

// Backups and the settings transfer hold every business: each of their
// routes refuses a user restricted to single businesses, by his own
// selection or by a role without the whole business module, whatever right
// he holds; the pages that list such users say so.
TEST_P(Betriebstrennung, SicherungNurOhneBetriebsbeschraenkung) {
  TrennungsStand& s = stand();
  // This user has the backup right but neither full access nor a row in user_betrieb_access, so he
  // is restricted by his role. nurA stands for the other kind, restricted by selection.
  const int64_t nurSicherung = s.benutzer("sicherung", R"({"backup":true})");
  Browser sicherung(s);
  ASSERT_EQ(sicherung.anmelden("sicherung").status, 303);
  const std::string satz = std::string(kSicherungNurUnbeschraenkt) + "\n";
  int geprueft = 0;
  // Goes through the server's own route table and picks the routes that carry the backup refusal
  // text, so a new route marked this way is tested without being listed here.
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.zugang.nurUnbeschraenktText != kSicherungNurUnbeschraenkt) continue;
    ++geprueft;
    std::string pfad = r.pattern;
    // Fills the placeholders to get a path that can be requested: a pattern ending in /{id} then
    // ends in /1. Whether record 1 exists makes no difference to the expected refusal.
    for (const char* p : {"{id}", "{slot}"})
      if (auto i = pfad.find(p); i != std::string::npos) pfad.replace(i, std::string(p).size(), "1");
    for (Browser* b : {&s.nurA, &sicherung}) {
      SCOPED_TRACE(r.method + " " + pfad);
      auto a = r.method == "POST" ? b->postForm(pfad) : b->get(pfad);
      EXPECT_EQ(a.status, 403);
      // The whole body is compared, so the answer may hold nothing but the reason and a line
      // break.
      EXPECT_EQ(a.body, satz);
    }
  }
  // Without this count the loop would also pass if no route matched. The number has to be adjusted
  // when a marked route is added or removed.
  EXPECT_EQ(geprueft, 17);
  // The same area opens for chef, so the refusals above depend on the restriction and not on a
  // broken page.
  for (const char* pfad : {"/backup", "/backup/settings", "/backup/settings-io"})
    EXPECT_EQ(s.chef.get(pfad).status, 200) << pfad;
  auto download = s.chef.get("/backup/settings-export");
  EXPECT_EQ(download.status, 200);

  // The user form of the restricted user with a backup role warns.
  const int64_t rolle = s.zahl("SELECT `role_id` FROM `users` WHERE `id` = ?", {nurSicherung});
  auto form = s.chef.get("/users/" + std::to_string(nurSicherung) + "/edit");
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(enthaelt(form.body, "id=\"benutzer-sicherung-hinweis\""));
  auto rollenform = s.chef.get("/users/roles/" + std::to_string(rolle) + "/edit");
  ASSERT_EQ(rollenform.status, 200);
  EXPECT_TRUE(enthaelt(rollenform.body, "Diese Rolle gibt nicht den Zugriff auf alle Betriebe frei."));
  // Full access with a business of one's own: the role names the user.
  const int64_t chefRolle = s.zahl("SELECT `role_id` FROM `users` WHERE `username` = 'nura'");
  auto voll = s.chef.get("/users/roles/" + std::to_string(chefRolle) + "/edit");
  EXPECT_TRUE(enthaelt(voll.body, "id=\"rolle-sicherung-hinweis\"")) << voll.body.substr(0, 200);
  EXPECT_TRUE(enthaelt(voll.body, "daher ohne Zugriff darauf:"));
  // The unrestricted user gets no warning on his form.
  EXPECT_FALSE(enthaelt(s.chef.get("/users/" + std::to_string(s.zahl("SELECT `id` FROM `users` WHERE `username` = 'chef'")) + "/edit").body,
                        "id=\"benutzer-sicherung-hinweis\""));
}

// Uploads as chef, so no business restriction can be the cause of a refusal.
TEST_P(Betriebstrennung, ArchivNimmtKeineAktivenDateien) {
  TrennungsStand& s = stand();
  const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `dms_documents`");
  // The content is the same for every name, so the file name is what varies. The upper-case HTM
  // shows that the check doesn't depend on the case of the ending.
  for (const char* name : {"seite.html", "seite.HTM", "bild.svg", "skript.js", "seite.xhtml"}) {
    SCOPED_TRACE(name);
    auto r = s.chef.anfrage("POST", "/documents/upload",
                            testbasis::mehrteiligerKoerper(s.token(s.chef), {{"title", "aktiv"}},
                                                           {{"document", name, "<script>alert(1)</script>"}}),
                            {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze}});
    // The upload form comes back with the message; a stored document would answer 303, as in
    // hochladen.
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(enthaelt(r.body, "darf aus Sicherheitsgründen nicht hochgeladen werden")) << r.body.substr(0, 400);
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `dms_documents`"), vorher);
}

// Bool() yields false and true, so each of the four tests runs twice, once per database, and
// datenbankName supplies the name of the run.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Betriebstrennung, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
