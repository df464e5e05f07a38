// The project pages through the router on both engines: list with tabs,
// carets and paging; create, edit and delete with the lock sentence; the
// project page's tabs; entries with clock times, the quantity check, the
// archived refusal and the stock of material; rates, notes and documents;
// foreign projects and a viewer who may change nothing.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <thread>

#include "common/haltepunkt.h"
#include "geheim/geheim.h"
#include "pdfgen/testhilfe.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"
#include "web/projekte/projekte.h"
#include "web/web_testbasis.h"
#include "zertifikat/testmaterial.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// The world the page tests start from: two businesses, one customer and an administrator's browser
// that is already signed in. The browser is a member built from *this, so the base environment is
// complete by then, but the constructor body with its inserts has not run yet. The sign-in
// therefore has to wait until the user row exists.
struct ProjektStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, kunde = 0;
  Browser chef{*this};
  explicit ProjektStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The change of engine comes before the first insert, so that businesses, customer, number
    // settings and user are all written after it. Without a server the environment stays on the
    // engine it started with.
    if (mariadb) aufMariaDB(*mariadb, "kh_projektseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
    // The number settings are deleted before they are inserted, so that keys already present
    // cannot collide. With prefix P, next number 1 and four digits the first project of a test
    // gets P0001. The down payment test relies on this in its line text and in the name of the
    // hours statement.
    db.exec("DELETE FROM `settings` WHERE `key` LIKE 'project_number_%'");
    db.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('project_number_prefix', 'P', 'projects'), "
            "('project_number_next', '1', 'projects'), ('project_number_digits', '4', 'projects')");
    // The star right stands for every right, so this user passes each access check and counts as
    // an administrator. Tests about missing rights sign in further users of their own.
    benutzer("chef", R"({"*":true})");
    // This is an EXPECT because the fatal ASSERT macros return from the function and cannot be
    // used in a constructor. A failed sign-in is reported here, and the later requests of the test
    // then fail as well.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Creates a project through the real form, so that number, business check and first hourly rate
  // are made as for a user. The rate of 65 is what entries posted with a rate but no price are
  // later charged at. The id is read from the redirect "/projects/{id}".
  int64_t projekt(const std::string& name, int64_t betriebID, const std::string& status = "active") {
    auto r = chef.postForm("/projects/new", formular({{"name", name},
                                                      {"status", status},
                                                      {"betrieb_id", std::to_string(betriebID)},
                                                      {"customer_id", std::to_string(kunde)},
                                                      {"initial_hourly_rate", "65"}}));
    // The body is printed on failure because a refused form comes back as a page with its message,
    // not as a redirect. There is then no id to read, and the parsing below throws, which ends the
    // test at this point instead of letting it go on with a wrong project.
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(std::string("/projects/").size()));
  }
  // A saved entry is confirmed; the confirmation is taken here, so that
  // the tests read the messages of what follows.
  Antwort eintrag(int64_t p, std::vector<std::pair<std::string, std::string>> felder) {
    Antwort r = chef.postForm("/projects/" + std::to_string(p) + "/entries/new", formular(felder));
    // Just a lone success message is consumed. A refusal, a warning or several messages stay in
    // the session, so a test that expects them can read them afterwards with flashText. Taking
    // them here would leave those tests with an empty text.
    if (const auto m = r.meldungen(); m.size() == 1 && m.front().Type == "success") {
      EXPECT_TRUE(enthaelt(m.front().Message, "gespeichert.")) << m.front().Message;
      testbasis::flashes(chef);
    }
    return r;
  }
  // An invoice draft of the project, as the invoice page makes it.
  int64_t rechnungsentwurf(int64_t p, const std::string& nummer) {
    // The draft is written straight into the table, without the invoice page's own checks. It
    // belongs to business a and to the one customer, so the project passed in should be one of
    // business a. The caller gives the number because messages quote it.
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`customer_id`, `project_id`) VALUES (?, 'invoice', ?, '2026-03-05', 'draft', ?, ?)",
              {a, nummer, kunde, p})
        .lastInsertId;
  }
  // Reads one integer from this world's database. For amounts with decimals the tests put the
  // comparison into the WHERE clause and count rows, such as `hourly_rate` = 58.75 giving 1, so no
  // decimal has to pass through an integer.
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

// The fixture of the tests that need a database. Several of them count whole tables, for example
// no row in `erp_projects` after a refused form, or no row in `documents` after a refused down
// payment. They hold only when a test starts without projects, notes and documents left by another
// one.
class Projektseiten : public AufBeidenDatenbanken<ProjektStand> {};

// A plain TEST, since these functions take text and return text without a server or database. It
// runs once, while the TEST_P cases below run for each engine.
TEST(Projektseiten, LadeFehlerSchneidetDatenbankText) {
  // Each row pairs a repository error with the sentence shown to the user. "Satz gesperrt: Error
  // 1205: Lock wait" is cut at the first marker, so the second colon does not matter. A text that
  // already ends in a full stop gets no second one. In the last row the marker stands at position
  // 0, where a cut would leave nothing, so the text stays whole and gains just the stop.
  struct {
    const char* text;
    const char* erwartet;
  } faelle[] = {
      {"Projekt-Preis konnte nicht gespeichert werden: sql: no rows", "Projekt-Preis konnte nicht gespeichert werden."},
      {"Eintrag fehlt: SQL Fehler 1062", "Eintrag fehlt."},
      {"Satz gesperrt: Error 1205: Lock wait", "Satz gesperrt."},
      {"schon ein Punkt.", "schon ein Punkt."},
      {": sql am Anfang", ": sql am Anfang."},
  };
  for (const auto& f : faelle) EXPECT_EQ(projektLadeFehler(std::string(f.text)), f.erwartet) << f.text;
  // The kind is trimmed before it is compared, and "travel" is not a stored type: it becomes
  // "time" with the travel flag set. The flag survives for "time" alone, so an income posted with
  // it loses it. "offer" is a type that loaded offers store, but a form may not post it, hence the
  // exception.
  EXPECT_EQ(canonicalProjectEntryType(" travel ", false), (std::pair<std::string, bool>{"time", true}));
  EXPECT_EQ(canonicalProjectEntryType("time", true), (std::pair<std::string, bool>{"time", true}));
  EXPECT_EQ(canonicalProjectEntryType("income", true), (std::pair<std::string, bool>{"income", false}));
  EXPECT_THROW(canonicalProjectEntryType("offer", false), Invalid);
}

// Three projects cover the filters: two active ones in different businesses and a paused one. The
// list without parameters shows the active ones, which is why the sum speaks of 2 projects
// although 3 exist.
TEST_P(Projektseiten, ListeMitReiternSortierungUndSeiten) {
  ProjektStand& s = stand();
  const int64_t p1 = s.projekt("Dachsanierung", s.a);
  s.projekt("Anbau", s.b);
  s.projekt("Pause", s.a, "paused");
  auto l = s.chef.get("/projects");
  ASSERT_EQ(l.status, 200);
  EXPECT_TRUE(enthaelt(l.body, "Dachsanierung"));
  // The angle brackets tie the match to the text of an element. Further down the word is also the
  // search term and appears inside links, where a bare match would succeed without any project
  // being listed.
  EXPECT_FALSE(enthaelt(l.body, ">Pause<"));
  // Without a sort parameter no column is marked, although the list has some order. A caret
  // therefore means that the user chose the sorting.
  EXPECT_FALSE(enthaelt(l.body, "caret"));
  EXPECT_TRUE(enthaelt(l.body, "Summe dieser Ansicht (2 Projekte)"));
  // two businesses: the business column and a sum row over six columns
  EXPECT_TRUE(enthaelt(l.body, "colspan=\"6\" id=\"projekt-summe\""));
  // The heading of the sorted column links to the opposite direction: the page is sorted
  // descending, so the link says dir=asc and the caret points down. The direction is accepted in
  // capitals, and the link carries the status filter along. The ampersands are escaped because the
  // address stands in an attribute.
  l = s.chef.get("/projects?sort=name&dir=DESC");
  EXPECT_TRUE(enthaelt(l.body, "href=\"/projects?dir=asc&amp;sort=name&amp;status=active\" class=\"text-decoration-none "
                               "text-reset\">Projekt <i class=\"bi bi-caret-down-fill small\">"))
      << l.body;
  // Descending by name puts D before A. Only the position in the page is compared, so the test
  // does not depend on how a row is built.
  EXPECT_LT(l.body.find("Dachsanierung"), l.body.find("Anbau"));
  // Values that make no sense are ignored, not refused: an unknown sort column and page 0 still
  // give the list with status 200. The missing caret shows that the direction alone does not count
  // as a sorting.
  l = s.chef.get("/projects?sort=unsinn&dir=DESC&page=0");
  EXPECT_EQ(l.status, 200);
  EXPECT_FALSE(enthaelt(l.body, "caret"));
  // With status "all" the paused project can be found. The search narrows the rows to one, but the
  // number beside the active tab stays 2, because it is counted without the search term.
  l = s.chef.get("/projects?status=all&search=Pause");
  EXPECT_TRUE(enthaelt(l.body, ">Pause<"));
  EXPECT_FALSE(enthaelt(l.body, "Dachsanierung"));
  // the status counts stay those of every project
  EXPECT_TRUE(enthaelt(l.body, "data-status=\"active\" href=\"/projects?search=Pause&amp;status=active\">Aktiv <span "
                               "class=\"badge text-bg-secondary\">2</span>"))
      << l.body;
  // The rate entered in the new project form is stored as a rate of its own under a fixed name.
  // Later tests pick it up by project id alone, which works as long as creating a project makes
  // exactly one rate.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_rates` WHERE `project_id` = ? AND `name` = "
                   "'Standard-Stundensatz' AND `hourly_rate` = 65",
                   {p1}),
            1);
}

// With two businesses the form proposes the current one and a project
// without one is refused with the form again.
TEST_P(Projektseiten, OhneBetriebNichtGespeichert) {
  ProjektStand& s = stand();
  // The cookie holds the business the user is working in. Business b is set on purpose, since a
  // was created first and might be proposed by mere order.
  s.chef.cookies[kBetriebCookie] = std::to_string(s.b);
  auto seite = s.chef.get("/projects/new");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "<option value=\"" + std::to_string(s.b) + "\" selected>Bau B</option>"))
      << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "id=\"pf-betrieb\" required"));
  // The business is sent empty, as a form without a choice does. The answer is the form again with
  // status 200, not a redirect, so the message is found in the body and not in the session.
  auto r = s.chef.postForm("/projects/new", formular({{"name", "Ohne"}, {"status", "active"}, {"betrieb_id", ""}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "bitte einen Betrieb auswählen")) << r.body;
  // The whole table is counted, which works because no project has been created yet in this test.
  // The first one follows right below.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_projects`"), 0);
  const int64_t p = s.projekt("Mit", s.a);
  // The edit form keeps the same rule: clearing the business of an existing project is refused,
  // and the stored business stays a instead of becoming empty.
  r = s.chef.postForm("/projects/" + std::to_string(p) + "/edit",
                      formular({{"name", "Mit"}, {"status", "active"}, {"betrieb_id", ""}}));
  EXPECT_TRUE(enthaelt(r.body, "bitte einen Betrieb auswählen")) << r.status << r.body;
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `erp_projects` WHERE `id` = ?", {p}), s.a);
}

TEST_P(Projektseiten, ProjektseiteReiterUndEintraege) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dachsanierung", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // The last two names test the fallback. "Docs" differs from "docs" by its capital alone and is
  // treated like a word that means nothing: both open the entries tab with status 200.
  for (const char* tab : {"entries", "rates", "prices", "docs", "notes", "Docs", "unsinn"}) {
    auto v = s.chef.get(pfad + "?tab=" + tab);
    ASSERT_EQ(v.status, 200) << tab;
    const std::string erwartet = std::string(tab) == "Docs" || std::string(tab) == "unsinn" ? "entries" : tab;
    EXPECT_TRUE(enthaelt(v.body, "active\" data-tab=\"" + erwartet + "\"")) << tab;
  }
  // a night shift: 22:00 to 06:00 less 30 minutes is 7.5 hours at the rate of 65
  const int64_t satz = s.zahl("SELECT `id` FROM `erp_project_rates` WHERE `project_id` = ?", {p});
  // The clock times win over the posted quantity: 1 is sent, 7.5 is stored. An end before the
  // beginning is read as the next day, so 22:00 to 06:00 makes 8 hours, less the break of 0.5.
  // "6.00" with a point is accepted as a time. No price is sent, so the rate's 65 applies, and 7.5
  // × 65 gives 487.5.
  auto r = s.eintrag(p, {{"entry_type", "time"},
                         {"entry_date", "2026-03-02"},
                         {"title", "Nachtschicht"},
                         {"quantity", "1"},
                         {"start_time", "22:00"},
                         {"end_time", "6.00"},
                         {"break_minutes", "30"},
                         {"rate_id", std::to_string(satz)},
                         {"billable", "1"},
                         {"unit_code", "HUR"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), pfad);
  auto row = s.db.queryRow("SELECT `quantity`, `unit_price`, `amount`, `start_time`, `end_time` FROM "
                           "`erp_project_entries` WHERE `title` = 'Nachtschicht'");
  EXPECT_DOUBLE_EQ(row.get<double>(0), 7.5);
  EXPECT_DOUBLE_EQ(row.get<double>(1), 65);
  EXPECT_DOUBLE_EQ(row.get<double>(2), 487.5);
  // Only hours and minutes are compared, so a time that comes back with seconds passes too. The
  // second check also shows that "6.00" was stored as a proper time.
  EXPECT_EQ(row.get<std::string>(3).substr(0, 5), "22:00");
  EXPECT_EQ(row.get<std::string>(4).substr(0, 5), "06:00");

  // refusals: no time, unreadable quantity, unknown kind; nothing stored
  const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `erp_project_entries`");
  // The same beginning and end mean no working time, not a full day of 24 hours. The user goes
  // back to the new form with the kind preselected. The helper leaves the error in the session,
  // where flashText reads it.
  r = s.eintrag(p, {{"entry_type", "time"}, {"title", "x"}, {"start_time", "08:00"}, {"end_time", "08:00"}});
  EXPECT_EQ(r.location(), pfad + "/entries/new?type=time");
  EXPECT_EQ(flashText(s.chef), "error: Beginn, Ende und Pause ergeben keine Arbeitszeit – bitte prüfen.");
  // The message names the field and repeats what was typed. A quantity that cannot be read must
  // not turn into 0 or 1 silently, because an entry with a wrong amount would follow.
  r = s.eintrag(p, {{"entry_type", "material"}, {"title", "x"}, {"quantity", "x"}});
  EXPECT_EQ(flashText(s.chef), "error: „Menge“: «x» ist keine gültige Zahl.");
  // An unknown kind gets status 400 directly, while the mistakes above lead back to the form. The
  // form cannot produce such a value, so there is no field to correct.
  r = s.eintrag(p, {{"entry_type", "offer"}, {"title", "x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(enthaelt(r.body, "ungültiger Eintragstyp"));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries`"), vorher);

  // travel by hour becomes a lump sum; income 120,5 is one lump sum
  s.eintrag(p, {{"entry_type", "travel"}, {"title", "Anfahrt"}, {"quantity", "2"}, {"unit_code", "HUR"},
                {"unit_price", "30"}, {"billable", "1"}});
  // The hour unit is replaced, but quantity and price are kept: 2 × 30 stays 60. Only the unit
  // code changes to the lump sum.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `is_travel` = 1 AND `unit_code` = 'LS' AND "
                   "`amount` = 60"),
            1);
  // An income is sent as an amount, without quantity or price. It is stored as quantity 1 at
  // 120.5, so that quantity times price gives the amount as for the other kinds. The comma is read
  // as the decimal sign.
  s.eintrag(p, {{"entry_type", "income"}, {"title", "Anzahlung bar"}, {"amount", "120,5"}});
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `entry_type` = 'income' AND `unit_code` = 'LS' "
                   "AND `quantity` = 1 AND `unit_price` = 120.5"),
            1);
  auto v = s.chef.get(pfad);
  EXPECT_TRUE(enthaelt(v.body, "Nachtschicht"));
  EXPECT_TRUE(enthaelt(v.body, "22:00–06:00")) << v.body.substr(v.body.find("Nachtschicht"), 400);
  EXPECT_TRUE(enthaelt(v.body, "+120,50"));
  // every row's delete button posts the page's one delete form to its entry
  const std::string nacht =
      std::to_string(s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Nachtschicht'"));
  EXPECT_TRUE(enthaelt(v.body, "form=\"eintrag-loeschen\" formaction=\"" + pfad + "/entries/" + nacht + "/delete\""));
  const std::string loeschForm = "<form method=\"post\" id=\"eintrag-loeschen\">";
  // The first and the last occurrence being the same position proves that there is one form at
  // most. Both searches would also agree when it is missing entirely, so the next check for a real
  // position is needed as well.
  EXPECT_EQ(v.body.find(loeschForm), v.body.rfind(loeschForm));
  EXPECT_NE(v.body.find(loeschForm), std::string::npos);

  // the edit form shows the cost per unit; an archived project takes nothing new
  const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Nachtschicht'");
  // The cost is stored as the total of the entry, while the form shows it per unit: 50 over a
  // quantity of 4 appears as 12,50. Saving multiplies again, so a form that showed the total would
  // raise the cost with each save.
  s.db.exec("UPDATE `erp_project_entries` SET `cost_amount` = 50, `quantity` = 4 WHERE `id` = ?", {e});
  auto f = s.chef.get(pfad + "/entries/" + std::to_string(e) + "/edit");
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "name=\"cost_amount\" id=\"ef-kosten\" value=\"12,50\""));
  // Opening the form with a kind that cannot be entered falls back to working time. The posted
  // form is stricter and refuses the same kind with status 400.
  f = s.chef.get(pfad + "/entries/new?type=offer");
  EXPECT_TRUE(enthaelt(f.body, "id=\"ef-art-label\">Arbeitszeit<"));
  // The status is set in the database, so that the refusal comes from the entry's own check and
  // not from the project form. The redirect leads to the project page, because offering the entry
  // form again would make no sense here.
  s.db.exec("UPDATE `erp_projects` SET `status` = 'archived' WHERE `id` = ?", {p});
  r = s.eintrag(p, {{"entry_type", "time"}, {"title", "spät"}, {"quantity", "1"}});
  EXPECT_EQ(r.location(), pfad);
  EXPECT_EQ(flashText(s.chef),
            "warning: Das Projekt ist archiviert – neue Positionen sind erst nach einer Statusänderung möglich.");
}

// Deleting a project has two sides: billed entries and assigned documents hold it back, while
// unbilled entries go with it. Both are tested with separate projects, so that the lock of the
// first cannot affect the second.
TEST_P(Projektseiten, LoeschenMitSperreUndMitMaterial) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dachsanierung", s.a);
  s.eintrag(p, {{"entry_type", "time"}, {"title", "Arbeit"}, {"quantity", "2"}, {"unit_price", "50"}, {"billable", "1"}});
  const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ?", {p});
  // Two invoices are assigned to the project without billing the entry through them. The sentence
  // counts both reasons separately, so the expected text has 1 for the entry and 2 for the
  // documents.
  for (const char* nr : {"RE-1", "RE-2"})
    s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`project_id`) VALUES (?, 'invoice', ?, '2026-03-01', ?)",
              {s.a, nr, p});
  // The flag is set without a linked document. It is enough on its own to lock the entry and the
  // project.
  s.db.exec("UPDATE `erp_project_entries` SET `billed` = 1 WHERE `id` = ?", {e});
  auto r = s.chef.postForm("/projects/" + std::to_string(p) + "/delete");
  EXPECT_EQ(r.location(), "/projects/" + std::to_string(p));
  EXPECT_EQ(flashText(s.chef),
            "warning: Das Projekt hat 1 abgerechnete bzw. in einem Entwurf reservierte Position(en), und 2 Beleg(e) "
            "sind ihm zugeordnet. Es kann deshalb nicht gelöscht werden – bitte stattdessen den Status „archiviert“ "
            "setzen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_projects` WHERE `id` = ?", {p}), 1);
  // a billed entry is neither changed nor deleted
  r = s.chef.postForm("/projects/" + std::to_string(p) + "/entries/" + std::to_string(e) + "/delete");
  // The expected address carries the message in its query, escaped: a space becomes a plus sign
  // and an umlaut its two UTF-8 bytes. The comparison therefore checks target, kind and wording of
  // the message in one step.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
            "/projects/" + std::to_string(p) + "?error=Abgerechnete+Positionen+k%C3%B6nnen+nicht+gel%C3%B6scht+werden.");

  const int64_t q = s.projekt("Leer", s.a);
  // An entry that was not billed does not hold the project back. It must go together with the
  // project, since an entry without its project could no longer be reached from any project page;
  // the count of 0 below checks that.
  s.eintrag(q, {{"entry_type", "expense"}, {"title", "Hotel"}, {"quantity", "1"}, {"unit_price", "80"}});
  r = s.chef.postForm("/projects/" + std::to_string(q) + "/delete");
  EXPECT_EQ(r.location(), "/projects");
  EXPECT_EQ(flashText(s.chef), "success: Projekt gelöscht.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {q}), 0);
}

TEST_P(Projektseiten, SaetzeNotizenDokumenteUndFremdeProjekte) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dachsanierung", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // A rate id of 0 means a new rate. Name and figure are both required, and the answer returns to
  // the rates tab, so that the user stays where the form is.
  auto r = s.chef.postForm(pfad + "/rates/save", formular({{"rate_id", "0"}, {"name", ""}, {"hourly_rate", "50"}}));
  EXPECT_EQ(r.location(), pfad + "?tab=rates");
  EXPECT_EQ(flashText(s.chef), "error: Bitte Bezeichnung und Stundensatz angeben.");
  r = s.chef.postForm(pfad + "/rates/save", formular({{"rate_id", "0"}, {"name", "Geselle"}, {"hourly_rate", "abc"}}));
  EXPECT_EQ(flashText(s.chef), "error: „Stundensatz“: «abc» ist keine gültige Zahl.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_rates` WHERE `name` = 'Geselle'"), 0);
  // The figure may carry a comma and a euro sign, as it would when copied from a page. "58,75 €"
  // has to arrive as 58.75, which the database confirms in the comparison itself.
  r = s.chef.postForm(pfad + "/rates/save", formular({{"rate_id", "0"}, {"name", "Geselle"}, {"hourly_rate", "58,75 €"}}));
  EXPECT_EQ(flashText(s.chef), "success: Stundensatz gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_rates` WHERE `name` = 'Geselle' AND `hourly_rate` = 58.75"), 1);
  r = s.chef.postForm(pfad + "/travel", formular({{"travel_cost", "45,50"}}));
  EXPECT_EQ(flashText(s.chef), "success: Anfahrtspauschale für dieses Projekt gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_projects` WHERE `id` = ? AND `travel_cost` = 45.5", {p}), 1);
  // A travel cost below zero is refused, with the typed text in the message. The 45,50 saved just
  // before shows that the same field accepts a normal amount.
  r = s.chef.postForm(pfad + "/travel", formular({{"travel_cost", "-5"}}));
  EXPECT_TRUE(enthaelt(flashText(s.chef), "«-5» darf nicht negativ sein.")) << flashText(s.chef);

  // a note of someone else may be deleted by its author or an administrator only
  const std::string nurA = "\"betriebe.unit." + std::to_string(s.a) + "\":true";
  s.benutzer("mia", "{\"projects\":true," + nurA + "}");
  // This user may change projects, but in business a alone, and is no administrator. That is what
  // makes the refusal below one about the author of the note and not about access to the project.
  Browser mia(s);
  ASSERT_EQ(mia.anmelden("mia").status, 303);
  s.chef.postForm(pfad + "/notes/new", formular({{"note", "Gerüst bestellt"}}));
  EXPECT_EQ(flashText(s.chef), "success: Notiz gespeichert.");
  const int64_t n = s.zahl("SELECT `id` FROM `erp_project_notes` WHERE `project_id` = ?", {p});
  // The refusal is a redirect with a warning, not status 403: the user may use the notes in
  // general, just not delete this one. The count that follows shows that the row is still there.
  r = mia.postForm(pfad + "/notes/" + std::to_string(n) + "/delete");
  EXPECT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(flashText(mia), "warning: Notizen kann nur der Verfasser oder ein Administrator löschen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_notes`"), 1);
  // Here the deletion passes, since this user wrote the note and is an administrator as well. The
  // test does not separate these two reasons.
  s.chef.postForm(pfad + "/notes/" + std::to_string(n) + "/delete");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_notes`"), 0);

  // a viewer reaches the page but no write
  s.benutzer("leser", "{\"projects.view\":true," + nurA + "}");
  Browser leser(s);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  EXPECT_EQ(leser.get(pfad).status, 200);
  // The list covers project, entry, rate and note, so a new write route that lacked its right
  // would not be noticed here by itself. The body is no valid form for any of them, yet 403 is
  // expected, so the right has to be checked before the fields are.
  for (const std::string& ziel : {pfad + "/rates/save", pfad + "/notes/new", pfad + "/delete", pfad + "/entries/new",
                                  std::string("/projects/new")})
    EXPECT_EQ(leser.postForm(ziel, "name=x").status, 403) << ziel;

  // a user of business B meets project of A nowhere
  s.benutzer("nur_b", "{\"projects\":true,\"betriebe.unit." + std::to_string(s.b) + "\":true}");
  // Access ends at the business, even with the full project right. The page and the rate form
  // answer 403, and the list leaves the project out without any hint. The price route names the
  // project in the body and not in the path, so it needs its own check, which the last request
  // covers.
  Browser b(s);
  ASSERT_EQ(b.anmelden("nur_b").status, 303);
  EXPECT_EQ(b.get(pfad).status, 403);
  EXPECT_EQ(b.postForm(pfad + "/rates/save", "name=x&hourly_rate=1").status, 403);
  EXPECT_FALSE(enthaelt(b.get("/projects?status=all").body, "Dachsanierung"));
  EXPECT_EQ(b.postForm("/projects/prices/save", "project_id=" + std::to_string(p) + "&product_id=1&price_net=1").status,
            403);
  // an entry of another project is not found under this one
  const int64_t q = s.projekt("Zweites", s.a);
  // The entry exists and the user may see both projects, so the 404 below can come just from the
  // mismatch between entry and project in the path. Reading and deleting both have to compare the
  // two; the final count shows that the deletion did not go through.
  s.eintrag(q, {{"entry_type", "expense"}, {"title", "Hotel"}, {"quantity", "1"}, {"unit_price", "80"}});
  const int64_t fremd = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ?", {q});
  EXPECT_EQ(s.chef.get(pfad + "/entries/" + std::to_string(fremd) + "/edit").status, 404);
  EXPECT_EQ(s.chef.postForm(pfad + "/entries/" + std::to_string(fremd) + "/delete").status, 404);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ?", {fremd}), 1);
  // a missing CSRF token changes nothing
  EXPECT_EQ(s.chef.post(pfad + "/rates/save", "name=Neu&hourly_rate=10").status, 403);
  // The request was sent with post instead of postForm, which leaves the token out although the
  // user has every right. The status alone would not prove that nothing happened, so the row is
  // looked for too.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_rates` WHERE `name` = 'Neu'"), 0);
}

TEST_P(Projektseiten, AbrechnungDerAuswahlUndAufDerRechnungsseite) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dachsanierung", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // Three visits on two days, all at 30, are meant to become one invoice line. Two share the same
  // date, which shows that the text counts 3 visits but names each day once.
  for (const char* d : {"2026-03-02", "2026-03-03", "2026-03-03"})
    s.eintrag(p, {{"entry_type", "travel"}, {"entry_date", d}, {"title", "Anfahrt"}, {"quantity", "1"},
                  {"unit_code", "LS"}, {"unit_price", "30"}, {"billable", "1"}});
  // The price is 30 as well, so that an equal price alone would not be a reason to merge this
  // entry with the visits. The result below has to have two lines.
  s.eintrag(p, {{"entry_type", "time"}, {"entry_date", "2026-03-02"}, {"title", "Montage"}, {"quantity", "3"},
                {"unit_price", "30"}, {"billable", "1"}});
  // This entry stays out of the selection on purpose. It is the remainder that the invoice page
  // takes over later in the test.
  s.eintrag(p, {{"entry_type", "expense"}, {"entry_date", "2026-03-04"}, {"title", "Später"}, {"quantity", "1"},
                {"unit_price", "10"}, {"billable", "1"}});
  auto r = s.chef.postForm(pfad + "/bill", "");
  EXPECT_EQ(flashText(s.chef), "warning: Bitte die abzurechnenden Positionen auswählen.");
  // The ids are collected as form fields, each with a leading ampersand. That is why the first
  // character is dropped when the text is sent.
  std::string auswahl;
  for (const auto& row : s.db.query("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `title` <> "
                                    "'Später' ORDER BY `id`",
                                    {p}))
    auswahl += "&entry_ids=" + std::to_string(row.get<int64_t>(0));
  // Three values that are no entry ids are added: a word, zero and a negative number. They have to
  // be ignored without spoiling the rest, so the message still speaks of 4 entries. The last field
  // asks for the hours statement.
  auswahl += "&entry_ids=abc&entry_ids=0&entry_ids=-4&stundennachweis=1";
  // The number gets a slash, which cannot stand in a file name. The attachment is expected with an
  // underscore in its place, while the internal note on the invoice keeps the number as it is.
  s.db.exec("UPDATE `erp_projects` SET `project_number` = 'P-2026/07' WHERE `id` = ?", {p});
  r = s.chef.postForm(pfad + "/bill", auswahl.substr(1));
  ASSERT_EQ(r.status, 303);
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << flashText(s.chef);
  EXPECT_EQ(flashText(s.chef), "success: 4 Position(en) in Rechnungsentwurf übernommen. Stundennachweis als Anlage "
                               "beigefügt. Bitte prüfen und finalisieren.");
  const int64_t re = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  // the hours statement is a sound PDF that lists the time entry
  auto anlage = s.db.queryRow("SELECT `file_name`, `file_path` FROM `document_attachments` WHERE `document_id` = ?", {re});
  EXPECT_EQ(anlage.get<std::string>(0), "Stundennachweis_P-2026_07.pdf");
  // The database holds a path relative to the upload folder, which is resolved before outside
  // tools read it. qpdf checks the structure by its exit code, pdftotext gives the readable text;
  // both have to be installed where the tests run.
  const std::string datei = uploadpath::Resolve(s.srv->UploadsDir, anlage.get<std::string>(1)).string();
  EXPECT_EQ(pdfgen::testhilfe::ausfuehren("qpdf --check '" + datei + "'").first, 0);
  const std::string text = pdfgen::testhilfe::ausfuehren("pdftotext '" + datei + "' -").second;
  EXPECT_TRUE(enthaelt(text, "Montage")) << text;
  EXPECT_TRUE(enthaelt(text, "Seite 1/1")) << text;
  auto zeilen = s.db.query("SELECT `name`, `quantity`, `unit_price_net`, `description` FROM `document_items` WHERE "
                           "`document_id` = ? ORDER BY `position`, `id`",
                           {re});
  // Four entries become two lines. The visits are summed to a quantity of 3 at 30, and the working
  // time keeps a line of its own, although its quantity and price are the same.
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0].get<std::string>(0), "Anfahrt");
  EXPECT_DOUBLE_EQ(zeilen[0].get<double>(1), 3);
  EXPECT_DOUBLE_EQ(zeilen[0].get<double>(2), 30);
  EXPECT_EQ(zeilen[0].get<std::string>(3), "Anfahrten: 3 Termine (02.03.2026, 03.03.2026)");
  EXPECT_EQ(zeilen[1].get<std::string>(0), "Montage");
  // Billing from the project page marks the entries as billed at once and links them to the new
  // invoice. The invoice page further down does the same with `billed` left at 0, so the two
  // routes must not be mixed up when either is changed.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 1 AND `billed_document_id` = ?", {re}), 4);
  EXPECT_EQ(s.db.queryRow("SELECT `notes_internal` FROM `documents` WHERE `id` = ?", {re}).get<std::string>(0),
            "Projektabrechnung P-2026/07 – Dachsanierung");
  // the same selection again finds nothing open
  r = s.chef.postForm(pfad + "/bill", auswahl.substr(1));
  EXPECT_EQ(flashText(s.chef),
            "warning: Keine offenen abrechenbaren Positionen gefunden (bereits abgerechnet oder in einem "
            "Rechnungsentwurf reserviert).");

  // the invoice page takes the rest into its draft and only reserves it
  const int64_t entwurf = s.rechnungsentwurf(p, "ENTWURF-9");
  r = s.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/bill-project-entries");
  EXPECT_EQ(r.location(), "/betriebe/invoices/" + std::to_string(entwurf));
  EXPECT_EQ(flashText(s.chef), "success: 1 offene Projekt-Position übernommen. Sie gelten erst mit dem Finalisieren "
                               "dieser Rechnung als abgerechnet.");
  // The link to the draft alone reserves the entry. It no longer counts as open, yet it can become
  // free again, because `billed` is still 0 until the invoice is finalised.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `title` = 'Später' AND `billed` = 0 AND "
                   "`billed_document_id` = ?",
                   {entwurf}),
            1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {entwurf}), 1);
  // Repeating the action finds nothing and adds no second line. Without the reservation each click
  // would bill the same entry again.
  r = s.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/bill-project-entries");
  EXPECT_EQ(flashText(s.chef), "warning: Es gibt keine offenen abrechenbaren Positionen in diesem Projekt (bereits "
                               "abgerechnet oder in einem anderen Entwurf reserviert).");

  // a draft down payment blocks the deduction; an invoice without time entries gets no hours statement
  s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`customer_id`, `project_id`, `invoice_kind`) VALUES (?, 'invoice', 'AR-E1', '2026-03-05', 'draft', ?, ?, "
            "'down_payment')",
            {s.a, s.kunde, p});
  // A fresh entry is needed because everything before it is billed or reserved. It has no working
  // time, which is what the second request below depends on.
  s.eintrag(p, {{"entry_type", "expense"}, {"entry_date", "2026-03-06"}, {"title", "Container"}, {"quantity", "1"},
                {"unit_price", "100"}, {"billable", "1"}});
  // Asked to deduct down payments, the billing stops while one of them is a draft, and it names
  // the number. Nothing may be reserved by this attempt: the next request without the deduction
  // still finds the entry and bills it.
  r = s.chef.postForm(pfad + "/bill", "mode=all&abschlaege_abziehen=1");
  EXPECT_EQ(flashText(s.chef),
            "warning: Abschlagsrechnung(en) im Entwurf: AR-E1 – bitte zuerst finalisieren oder löschen.");
  r = s.chef.postForm(pfad + "/bill", "mode=all&stundennachweis=1");
  EXPECT_EQ(flashText(s.chef), "success: 1 Position(en) in Rechnungsentwurf übernommen. Stundennachweis nicht "
                               "angehängt: keine Zeitpositionen für den Stundennachweis Bitte prüfen und finalisieren.");
}

// One project billed three ways: a selection from the project page, the
// rest from the invoice page into its draft, and after two paid down
// payments a final invoice of what came later, a change order's offer among
// it. Each billable entry stands on exactly one line of one of the three
// invoices, their lines sum to the entries, the final invoice deducts both
// down payments, and the material entry's stock is its posted withdrawal.
TEST_P(Projektseiten, DreiWegeAbgerechnet) {
  ProjektStand& s = stand();
  // The article tracks its stock, so the material entry causes real movements. A variant and an
  // active warehouse are created with it, so that a withdrawal has an article and a place to come
  // from.
  const int64_t produkt =
      s.db.exec("INSERT INTO `products` (`sku`, `name`, `track_stock`) VALUES ('PUTZ', 'Putz', 1)").lastInsertId;
  const int64_t variante =
      s.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'PUTZ-1')", {produkt}).lastInsertId;
  s.db.exec("INSERT INTO `warehouses` (`code`, `name`, `is_active`) VALUES ('L1', 'Lager', 1)");
  const int64_t p = s.projekt("Dachsanierung", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // Adds what all entries of this test share and returns the highest id of the project. That is
  // the new entry as long as one call stores one entry and nothing else writes to the project
  // meanwhile.
  auto eintrag = [&](std::vector<std::pair<std::string, std::string>> f) {
    f.emplace_back("billable", "1");
    f.emplace_back("entry_date", "2026-03-02");
    const auto r = s.eintrag(p, f);
    EXPECT_TRUE(r.location().starts_with(pfad)) << r.location() << flashText(s.chef);
    return s.zahl("SELECT MAX(`id`) FROM `erp_project_entries` WHERE `project_id` = ?", {p});
  };
  auto beleg = [](const Antwort& r) {
    EXPECT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location();
    return std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  };
  const int64_t zeit = eintrag({{"entry_type", "time"}, {"title", "Montage"}, {"quantity", "3"}, {"unit_price", "60"}});
  // Material is posted as lists of parallel fields, one position per line. Here there is one line:
  // 5 pieces at 12 make 60, and the variant id links the entry to the tracked article.
  const int64_t material = eintrag({{"entry_type", "material"},
                                    {"material_title[]", "Putz"},
                                    {"material_variant_id[]", std::to_string(variante)},
                                    {"material_qty[]", "5"},
                                    {"material_price[]", "12"}});
  eintrag({{"entry_type", "expense"}, {"title", "Container"}, {"quantity", "1"}, {"unit_price", "40"}});
  eintrag({{"entry_type", "travel"}, {"title", "Anfahrt"}, {"quantity", "1"}, {"unit_code", "LS"}, {"unit_price", "30"}});

  // 1: the selection from the project page
  const int64_t auswahl = beleg(s.chef.postForm(
      pfad + "/bill", "entry_ids=" + std::to_string(zeit) + "&entry_ids=" + std::to_string(material)));
  // The message of this step is taken out of the session, so that the next check reads the message
  // of its own request.
  flashText(s.chef);
  // 2: the invoice page takes the rest into its draft
  const int64_t entwurf = s.rechnungsentwurf(p, "ENTWURF-3W");
  auto r = s.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/bill-project-entries");
  EXPECT_EQ(r.location(), "/betriebe/invoices/" + std::to_string(entwurf));
  // The rest is the container and the travel entry. Time and material already stand on the first
  // invoice, so a count of 4 here would mean that they were billed twice.
  EXPECT_TRUE(enthaelt(flashText(s.chef), "2 offene Projekt-Positionen übernommen.")) << flashText(s.chef);

  // 3: later work and a change order's offer, two down payments paid, the
  // final invoice
  eintrag({{"entry_type", "time"}, {"title", "Nacharbeit"}, {"quantity", "2"}, {"unit_price", "60"}});
  r = s.chef.postForm(pfad + "/nachtrag", formular({{"title", "Zusatzdach"}}));
  ASSERT_TRUE(r.location().starts_with("/betriebe/offers/")) << r.location() << flashText(s.chef);
  flashText(s.chef);
  const int64_t angebot = std::stoll(r.location().substr(std::string("/betriebe/offers/").size()));
  // The offer is created as a draft by the page and then turned into a final one by hand: open,
  // locked, with a number of its own. The totals fit the line added next: 250 net, 19 % tax of
  // 47.50, together 297.50.
  s.db.exec("UPDATE `documents` SET `status` = 'open', `is_locked` = 1, `is_provisional` = 0, `document_number` = 'AN-3W', `subtotal_net` = "
            "250, `tax_total` = 47.5, `total_gross` = 297.5 WHERE `id` = ?",
            {angebot});
  s.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, "
            "`unit_price_net`, `line_net`, `tax_rate`) VALUES (?, 1, 'Zusatzdach', 1, 'LS', 250, 250, 19)",
            {angebot});
  r = s.chef.postForm(pfad + "/load-offer", "offer_id=" + std::to_string(angebot));
  EXPECT_TRUE(r.location().starts_with(pfad)) << r.location() << flashText(s.chef);
  flashText(s.chef);
  // The loaded offer stands in the project as one billable entry that points back to the offer.
  // The test stops here if it is missing, because the sums of the final invoice would be wrong for
  // a reason that is hard to see later.
  ASSERT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = 'offer' AND "
                   "`source_offer_id` = ? AND `billable` = 1",
                   {p, angebot}),
            1);
  std::vector<int64_t> abschlaege;
  // Each down payment is finished and paid before the next step, since a draft would block the
  // final invoice. The numbers are derived from the amounts, so that the message of the final
  // invoice can be checked for AB-100 and AB-200.
  for (const char* betrag : {"100", "200"}) {
    abschlaege.push_back(beleg(s.chef.postForm(pfad + "/abschlag", formular({{"amount", betrag}}))));
    flashText(s.chef);
    s.db.exec("UPDATE `documents` SET `status` = 'paid', `is_locked` = 1, `paid_amount` = `total_gross`, "
              "`document_number` = ? WHERE `id` = ?",
              {"AB-" + std::string(betrag), abschlaege.back()});
  }
  const int64_t schluss = beleg(s.chef.postForm(pfad + "/schlussrechnung"));
  EXPECT_TRUE(enthaelt(flashText(s.chef), "2 Abschlagsrechnung(en) im Entwurf verrechnet (AB-100, AB-200)"));

  // each billable entry on exactly one line of one of the three invoices
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `billable` = 1", {p}), 6);
  // The query counts entries that break the rule, so 0 is the good result. An entry breaks it when
  // it points to none of the three invoices, or when it has not exactly one line in total and on
  // its own invoice. The test for NULL is written out because NOT IN is not true for NULL and
  // would let an unbilled entry slip through.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`project_id` = ? AND e.`billable` = 1 AND "
                   "(e.`billed_document_id` NOT IN (?, ?, ?) OR e.`billed_document_id` IS NULL OR (SELECT COUNT(*) FROM "
                   "`project_invoice_items` i WHERE i.`project_entry_id` = e.`id` AND i.`document_id` = "
                   "e.`billed_document_id`) <> 1 OR (SELECT COUNT(*) FROM `project_invoice_items` i WHERE "
                   "i.`project_entry_id` = e.`id`) <> 1)",
                   {p, auswahl, entwurf, schluss}),
            0);
  // the lines of each invoice sum to its entries and to its net total
  for (const auto& [id, netto] : std::vector<std::pair<int64_t, double>>{
           {auswahl, 180 + 60}, {entwurf, 40 + 30}, {schluss, 120 + 250}}) {
    // The expected nets follow from the entries: 3 × 60 plus 5 × 12 is 240, 40 plus 30 is 70, and
    // 2 × 60 plus the offer's 250 is 370. The final invoice is expected at its full 370, so the
    // down payments are not taken off its net total but kept in a table of their own.
    SCOPED_TRACE(id);
    EXPECT_NEAR(s.db.queryRow("SELECT COALESCE(SUM(`line_net`), 0) FROM `document_items` WHERE `document_id` = ?", {id})
                    .get<double>(0),
                netto, 0.005);
    EXPECT_NEAR(s.db.queryRow("SELECT `subtotal_net` FROM `documents` WHERE `id` = ?", {id}).get<double>(0), netto, 0.005);
  }
  // the final invoice deducts both down payments, each once
  auto abzug = s.db.queryRow("SELECT COUNT(*), COALESCE(SUM(`net_amount`), 0) FROM `document_down_payments` WHERE "
                             "`final_document_id` = ?",
                             {schluss});
  // Two rows with a net sum of 300 mean that 100 and 200 are each deducted once. The amounts typed
  // into the down payment form are therefore net.
  EXPECT_EQ(abzug.get<int64_t>(0), 2);
  EXPECT_NEAR(abzug.get<double>(1), 300, 0.005);
  // the material entry withdrew its five pieces; billed, the withdrawal
  // went back and the invoice line carries the article, whose finalising
  // takes the stock
  auto lager = s.db.queryRow("SELECT COUNT(*), COALESCE(SUM(`quantity`), 0), COALESCE(MIN(`quantity`), 0) FROM "
                             "`stock_movements` WHERE `variant_id` = ?",
                             {variante});
  // The movements are -5 and +5: two rows, a sum of 0 and a smallest value of -5. If the
  // withdrawal stayed when the entry is billed, finalising the invoice would take the same five
  // pieces a second time.
  EXPECT_EQ(lager.get<int64_t>(0), 2);
  EXPECT_NEAR(lager.get<double>(1), 0, 0.0001);
  EXPECT_NEAR(lager.get<double>(2), -5, 0.0001);
  EXPECT_NEAR(s.db.queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `document_items` WHERE `document_id` = ? AND "
                            "`variant_id` = ?",
                            {auswahl, variante})
                  .get<double>(0),
              5, 0.0001);
}

// With signing switched on, the hours statement attached to the invoice is
// signed over the whole file, and poppler finds the signature valid.
TEST_P(Projektseiten, StundennachweisSigniert) {
  ProjektStand& s = stand();
  // A certificate made for this test, with the key usages a document signature needs. Certificate
  // and key are then stored as the server expects them, before signing is switched on and before
  // the first PDF is made.
  const auto signierer = zertifikat::test::erzeugen(
      {.CN = "Bau A GmbH", .KeyUsage = "critical,digitalSignature,nonRepudiation", .Serie = 11});
  geheim::Schreiben(s.db, testbasis::kSchluessel, "pdf_signature",
                    {{"cert_pem", signierer.CertPEM}, {"key_pem", signierer.KeyPEM}, {"chain_pem", ""}, {"passphrase", ""}});
  settings::Set(s.db, "pdf_signature_enabled", "1");
  const int64_t p = s.projekt("Dachsanierung", s.a);
  s.eintrag(p, {{"entry_type", "time"}, {"entry_date", "2026-03-02"}, {"title", "Montage"}, {"quantity", "3"},
                {"unit_price", "30"}, {"billable", "1"}});
  const auto r = s.chef.postForm("/projects/" + std::to_string(p) + "/bill", "mode=all&stundennachweis=1");
  ASSERT_EQ(r.status, 303);
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << flashText(s.chef);
  EXPECT_TRUE(enthaelt(flashText(s.chef), "Stundennachweis als Anlage beigefügt."));
  // The status left by the last signing is checked on its own. The invoice is made and the
  // attachment confirmed in the message either way, so the message alone would not tell whether
  // the file was signed.
  EXPECT_EQ(settings::Get(s.db, "pdf_signature_last_status", ""), "signed");
  const int64_t re = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  auto anlage = s.db.queryRow("SELECT `file_path` FROM `document_attachments` WHERE `document_id` = ?", {re});
  const std::string datei = uploadpath::Resolve(s.srv->UploadsDir, anlage.get<std::string>(0)).string();
  EXPECT_EQ(pdfgen::testhilfe::ausfuehren("qpdf --check '" + datei + "'").first, 0);
  // The error output is joined to the normal one, so that a failure of the tool shows up in the
  // test's message. "Signature is Valid" speaks of the signature over the bytes; "Total document
  // signed" says that no part of the file lies outside the signed range.
  const std::string sig = pdfgen::testhilfe::ausfuehren("pdfsig '" + datei + "' 2>&1").second;
  EXPECT_TRUE(enthaelt(sig, "Signature is Valid")) << sig;
  EXPECT_TRUE(enthaelt(sig, "Total document signed")) << sig;
  // The signed file still has to be a readable hours statement, so its text is searched for the
  // entry as in the unsigned case.
  EXPECT_TRUE(enthaelt(pdfgen::testhilfe::ausfuehren("pdftotext '" + datei + "' -").second, "Montage"));
}

// Billing and editing the same entry at the same moment may end in either order, but the invoice
// line and the entry must agree afterwards. The test accepts both outcomes and checks that each is
// complete.
TEST_P(Projektseiten, EintragWaehrendDerAbrechnungGeaendert) {
  ProjektStand& s = stand();
  // The same user signs in a second time. Each thread has its own browser, so cookies and messages
  // of the two requests do not mix.
  Browser zweiter(s);
  ASSERT_EQ(zweiter.anmelden("chef").status, 303);
  // Chance decides which request comes first, so the race is run four times, each with a project,
  // entry and draft of its own.
  for (int runde = 0; runde < 4; ++runde) {
    SCOPED_TRACE(runde);
    const int64_t p = s.projekt("Bad " + std::to_string(runde), s.a);
    const std::string pfad = "/projects/" + std::to_string(p);
    s.eintrag(p, {{"entry_type", "expense"}, {"entry_date", "2026-03-02"}, {"title", "Hotel"}, {"quantity", "2"},
                  {"unit_code", "C62"}, {"unit_price", "50"}, {"billable", "1"}});
    const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ?", {p});
    const int64_t entwurf = s.rechnungsentwurf(p, "ENTWURF-" + std::to_string(runde));
    std::string aenderung;
    // The message is read inside the thread that caused it. The other thread hands its text over
    // through a variable that is looked at only after both joins, so it needs no lock.
    std::thread abrechnung([&] {
      s.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/bill-project-entries");
      flashText(s.chef);
    });
    std::thread bearbeitung([&] {
      zweiter.postForm(pfad + "/entries/" + std::to_string(e) + "/edit",
                       formular({{"entry_type", "expense"}, {"entry_date", "2026-03-02"}, {"title", "Hotel"},
                                 {"quantity", "3"}, {"unit_code", "C62"}, {"unit_price", "50"}, {"billable", "1"}}));
      aenderung = flashText(zweiter);
    });
    abrechnung.join();
    bearbeitung.join();
    // the entry is reserved with the amount its line carries: refused, or
    // saved before the billing read it
    auto z = s.db.queryRow("SELECT e.`amount`, e.`billed_document_id`, i.`line_net` FROM `erp_project_entries` e JOIN "
                           "`project_invoice_items` pi ON pi.`project_entry_id` = e.`id` JOIN `document_items` i ON "
                           "i.`id` = pi.`document_item_id` WHERE e.`id` = ?",
                           {e});
    // Whoever was first, the billing has taken the entry: the joined row exists and points to this
    // draft. The amount of the entry equals the line, which would fail if the edit were saved
    // after the billing had read the old figure.
    EXPECT_EQ(z.get<int64_t>(1), entwurf);
    EXPECT_DOUBLE_EQ(z.get<double>(0), z.get<double>(2));
    // An amount of 100 is 2 × 50, so the edit came too late and must have been refused with a
    // message that names the draft. An amount of 150 is 3 × 50: the edit was saved first, and the
    // billing took the new quantity. Any other amount is a mistake.
    if (z.get<double>(0) == 100)
      EXPECT_EQ(aenderung, "warning: Die Position steht im Rechnungsentwurf ENTWURF-" + std::to_string(runde) +
                               ". Bitte dort ändern oder die Zeile dort entfernen – dann ist die Position wieder frei.");
    else
      EXPECT_DOUBLE_EQ(z.get<double>(0), 150);
  }
}

// The billing takes the entry between the page's look and its write (the
// moment the race above meets by chance): the change and the deletion are
// refused by the write's own read under the entry's lock, and the answer
// names what holds the entry as that read found it, the draft or the
// finalised invoice; the entry stays as the billing took it.
TEST_P(Projektseiten, EintragZwischenBlickUndSchreibenVergeben) {
  ProjektStand& s = stand();
  // One case: the action, whether the billing finalises or just reserves the entry, and the
  // message expected for it. The text may contain {nr}, which is replaced by the number of the
  // case's draft.
  struct Fall {
    const char* was;  // "edit" or "delete"
    bool abgerechnet;
    const char* meldung;
  };
  const Fall faelle[] = {
      {"edit", false, "warning: Die Position steht im Rechnungsentwurf {nr}. Bitte dort ändern oder die Zeile dort "
                      "entfernen – dann ist die Position wieder frei."},
      {"delete", false, "warning: Die Position steht im Rechnungsentwurf {nr} und kann erst gelöscht werden, wenn sie "
                        "dort entfernt ist."},
      {"edit", true, "error: Abgerechnete Positionen können nicht mehr bearbeitet werden."},
      {"delete", true, "error: Abgerechnete Positionen können nicht gelöscht werden."},
  };
  for (const Fall& f : faelle) {
    // The position in the array gives each round its own document number. The loop variable has to
    // be a reference for this, because a copy would not lie inside the array.
    const std::string nr = "ENTWURF-Z" + std::to_string(&f - faelle);
    SCOPED_TRACE(nr);
    const int64_t p = s.projekt("Flur " + nr, s.a);
    s.eintrag(p, {{"entry_type", "expense"}, {"entry_date", "2026-03-02"}, {"title", "Hotel"}, {"quantity", "2"},
                  {"unit_code", "C62"}, {"unit_price", "50"}, {"billable", "1"}});
    const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ?", {p});
    const int64_t beleg = s.rechnungsentwurf(p, nr);
    // The callback runs at a named point in the server's own code, between its first look at the
    // entry and its write. That puts the billing into the gap in each run, without threads or
    // luck. It is set after the entry has been created, so that creating it cannot trigger it.
    haltepunktAusloesen("projekt_position_vor_dem_schreiben", [&] {
      s.db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ?, `billed` = ? WHERE `id` = ?",
                {beleg, int64_t(f.abgerechnet), e});
    });
    const std::string pfad = "/projects/" + std::to_string(p) + "/entries/" + std::to_string(e) + "/" + f.was;
    const auto r = std::string(f.was) == "edit"
                       ? s.chef.postForm(pfad, formular({{"entry_type", "expense"}, {"entry_date", "2026-03-02"},
                                                         {"title", "Hotel"}, {"quantity", "3"}, {"unit_code", "C62"},
                                                         {"unit_price", "50"}, {"billable", "1"}}))
                       : s.chef.postForm(pfad);
    // The callback is removed before the round ends. It refers to local variables of this round,
    // and a later request that reached the same point would otherwise use them after they are
    // gone.
    haltepunktAusloesen("projekt_position_vor_dem_schreiben", nullptr);
    EXPECT_EQ(r.status, 303);
    std::string meldung = f.meldung;
    if (const size_t at = meldung.find("{nr}"); at != std::string::npos) meldung.replace(at, 4, nr);
    EXPECT_EQ(flashText(s.chef), meldung);
    // 100 is the amount of the original 2 × 50. The edit would have made it 150 and the deletion
    // would have removed the row, so this one count covers both actions. The link to the document
    // must also be the one the callback set.
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ? AND `amount` = 100 AND "
                     "`billed_document_id` = ?",
                     {e, beleg}),
              1);
  }
}

// Two requests the entry form makes in the background, both answered with JSON: the prices for the
// day entered, and the creation of an article without leaving the form.
TEST_P(Projektseiten, PreiseZumDatumUndSchnellerArtikel) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dachsanierung", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // a rate taken from the customer: 80 until last month, 85 now
  const int64_t alt = s.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`, "
                                "`valid_to`) VALUES (?, 'Meister', 80, '2020-01-01', '2026-02-28')",
                                {s.kunde})
                          .lastInsertId;
  s.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`) VALUES (?, "
            "'Meister', 85, '2026-03-01')",
            {s.kunde});
  // The project's rate carries today's 85 but refers to the customer's older row, which ended in
  // February. The answer for 10 February has to come out as 80 all the same, marked as taken from
  // the history, and "changed" is set because 80 differs from 85.
  s.db.exec("INSERT INTO `erp_project_rates` (`project_id`, `source_customer_rate_id`, `name`, `hourly_rate`) VALUES "
            "(?, ?, 'Meister', 85)",
            {p, alt});
  auto j = s.chef.get(pfad + "/prices-for-date?date=2026-02-10");
  ASSERT_EQ(j.status, 200) << j.body;
  // The answer depends on rates that can change at any time, so no cache may keep it. The form
  // would otherwise go on showing a price that is no longer stored.
  EXPECT_EQ(j.header.get("Cache-Control"), "no-store");
  EXPECT_TRUE(enthaelt(j.body, "{\"from_history\":true,\"hourly_rate\":80,\"name\":\"Meister\"")) << j.body;
  EXPECT_TRUE(enthaelt(j.body, "\"changed\":true")) << j.body;
  // 30 February has the right shape but does not exist, and a German date is not accepted by this
  // request. Both are refused; an empty or corrected date in their place would give prices for a
  // day nobody asked for.
  for (const char* d : {"2026-02-30", "05.03.2026"}) {
    auto f = s.chef.get(pfad + "/prices-for-date?date=" + d);
    EXPECT_EQ(f.status, 400) << d;
    EXPECT_TRUE(enthaelt(f.body, "ungültiges Datum")) << d;
  }

  // The type is sent as a service and has to come back as one, so that it is not replaced by a
  // default. The price uses a decimal comma like the other forms.
  auto a = s.chef.postForm(pfad + "/products/quick-create",
                           formular({{"sku", "Q-1"}, {"name", "Dachlatte"}, {"type", "service"}, {"price_net", "4,50"}}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "\"type\":\"service\"")) << a.body;
  // The three answers differ by status so that the dialog can tell them apart: 200 for a new
  // article, 409 for a number already taken and 400 for missing fields. A name of blanks counts as
  // missing.
  a = s.chef.postForm(pfad + "/products/quick-create", formular({{"sku", "Q-1"}, {"name", "Nochmal"}}));
  EXPECT_EQ(a.status, 409);
  EXPECT_TRUE(enthaelt(a.body, "Die Artikelnummer „Q-1“ ist bereits vergeben.")) << a.body;
  a = s.chef.postForm(pfad + "/products/quick-create", formular({{"sku", "Q-2"}, {"name", " "}}));
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(enthaelt(a.body, "Artikelnummer und Bezeichnung sind Pflichtfelder."));
}

// The quick article dialog of a new entry offers today's VAT rates, highest
// first, each once: what the VAT rate list of today holds, taken from the
// tax rows the dialog reads anyway.
TEST_P(Projektseiten, UmsatzsteuersaetzeImArtikeldialog) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Dialogsaetze", s.a);
  // Each row has a reason to be in the list or not, noted beside it. An empty date stands for no
  // limit. 10.7 and 10.70 are the same figure under two codes and must appear as one option.
  const std::vector<std::tuple<std::string, double, int, std::string, std::string>> zeilen = {
      {"T107", 10.7, 1, "", ""},              // in force
      {"T107B", 10.70, 1, "2000-01-01", ""},  // the same rate again
      {"T5", 5, 0, "", ""},                   // inactive
      {"T16", 16, 1, "2020-07-01", "2020-12-31"},  // expired
      {"T3", 3, 1, "2999-01-01", ""},         // not yet in force
  };
  // The dates go in as NULL when empty, since an empty text is no date. Business 0 is used for all
  // rows, and the dialog of a project in business a is expected to offer them.
  for (const auto& [code, satz, aktiv, von, bis] : zeilen)
    s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`, `valid_from`, `valid_to`, "
              "`sort`) VALUES (0, ?, ?, ?, ?, ?, ?, 99)",
              {code, "Testsatz " + code, satz, aktiv, von.empty() ? db::Value() : db::Value(von),
               bis.empty() ? db::Value() : db::Value(bis)});
  auto f = s.chef.get("/projects/" + std::to_string(p) + "/entries/new");
  // The added rates are removed before the first ASSERT. A failed ASSERT leaves the test at once,
  // and the rows would otherwise stay behind.
  s.db.exec("DELETE FROM `tax_rates` WHERE `code` IN ('T107', 'T107B', 'T5', 'T16', 'T3')");
  ASSERT_EQ(f.status, 200);
  const size_t a = f.body.find("id=\"qa-mwst\"");
  ASSERT_NE(a, std::string::npos);
  // The text is cut from the id to the end of that one list, so options of other lists on the page
  // cannot disturb the comparison. The 19 and the 7 come from rates that were there before the
  // test; 10.7 has to stand between them.
  const std::string auswahl = f.body.substr(a, f.body.find("</select>", a) - a);
  EXPECT_EQ(auswahl.substr(auswahl.find("<option")),
            "<option value=\"19\">19 %</option><option value=\"10.7\">10.7 %</option><option value=\"7\">7 "
            "%</option>");
}

// The form of a new entry offers the customer's final offers and delivery
// notes that no entry has loaded yet; a draft and another customer's offer
// are not offered, and editing an entry shows no loading panels.
TEST_P(Projektseiten, LadbareBelegeImNeuenEintrag) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Belege laden", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  const int64_t fremd =
      s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-LB2', 'Fremd GmbH')").lastInsertId;
  // Creates a document of business a, locked unless it is a draft. Type, status and customer are
  // the three things the form filters by, and the four calls below vary them one at a time.
  auto beleg = [&](const std::string& typ, const std::string& nr, const std::string& status, int64_t kunde) {
    return s.db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`customer_id`, `total_gross`, `is_locked`) VALUES (?, ?, ?, '2026-03-02', ?, ?, 119, ?)",
              {s.a, typ, nr, status, kunde, status == "draft" ? 0 : 1})
        .lastInsertId;
  };
  const int64_t an = beleg("offer", "AN-LB1", "open", s.kunde);
  beleg("offer", "AN-LB2", "draft", s.kunde);
  beleg("offer", "AN-LB3", "open", fremd);
  const int64_t ls = beleg("delivery_note", "LS-LB1", "open", s.kunde);
  auto f = s.chef.get(pfad + "/entries/new");
  ASSERT_EQ(f.status, 200);
  // The option holds the document's id as its value and shows number and German date. The other
  // two offers are missing for different reasons: AN-LB2 is a draft, AN-LB3 belongs to another
  // customer.
  EXPECT_TRUE(enthaelt(f.body, "<option value=\"" + std::to_string(an) + "\">AN-LB1 vom 02.03.2026")) << f.body;
  EXPECT_TRUE(enthaelt(f.body, "<option value=\"" + std::to_string(ls) + "\">LS-LB1 vom 02.03.2026"));
  EXPECT_FALSE(enthaelt(f.body, "AN-LB2"));
  EXPECT_FALSE(enthaelt(f.body, "AN-LB3"));
  // An entry is needed to open the edit form. The offer is still not loaded at that point, so its
  // absence there is due to the form and not to the offer having been used.
  s.eintrag(p, {{"entry_type", "expense"}, {"title", "Kran"}, {"quantity", "1"}});
  const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Kran' AND `project_id` = ?", {p});
  auto bearbeiten = s.chef.get(pfad + "/entries/" + std::to_string(e) + "/edit");
  ASSERT_EQ(bearbeiten.status, 200);
  EXPECT_FALSE(enthaelt(bearbeiten.body, "AN-LB1"));
}

// The units of the entry form: hours, pieces and days first, then the
// others by name, kilometres and a lump sum always at hand (added when not
// active) and the entry's own unit preselected; the quick article dialog
// offers only stored units, its categories by name and the default tax rate.
TEST_P(Projektseiten, EinheitenUndArtikeldialogImEintragsformular) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Einheitenwahl", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // The options without the short form and search words of the unit
  // pickers (the unit tests name those).
  auto ohneDaten = [](std::string o) {
    // Each pass cuts one attribute from its leading blank to the closing quote of its value, then
    // searches again until none is left. The inner p is a text position and hides the project id
    // of the same name.
    for (const char* attr : {" data-kurz=\"", " data-suchworte=\""})
      for (size_t p = o.find(attr); p != std::string::npos; p = o.find(attr))
        o.erase(p, o.find('"', p + std::strlen(attr)) + 1 - p);
    return o;
  };
  // Returns the options of one list in their order, each without its closing tag; the expected
  // texts below are therefore open at the end. An id that is not on the page gives an empty list,
  // so the size checks fail clearly.
  auto optionen = [&](const std::string& body, const std::string& id) {
    std::vector<std::string> out;
    const size_t a = body.find("id=\"" + id + "\"");
    if (a == std::string::npos) return out;
    const size_t e = body.find("</select>", a);
    for (size_t i = body.find("<option", a); i < e; i = body.find("<option", i + 1))
      out.push_back(ohneDaten(body.substr(i, body.find("</option>", i) - i)));
    return out;
  };
  // The lump sum is switched off so that the entry form has to add it by itself. The dialog must
  // not do so, which gives the two lists their difference.
  s.db.exec("UPDATE `units` SET `is_active` = 0 WHERE `code` = 'LS'");
  // markup in a unit's code and name stays text in both selects
  const int64_t bund =
      s.db.exec("INSERT INTO `units` (`code`, `name`) VALUES ('B<\"&''', 'Bund <fest> & \"dicht\"')").lastInsertId;
  // The category that sorts last by name is created first. Its id is smaller, so a list ordered by
  // id would show up as wrong.
  const int64_t zubehoer =
      s.db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Zubehör Einheitenwahl', 'ze')").lastInsertId;
  const int64_t armaturen =
      s.db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Armaturen Einheitenwahl', 'ae')").lastInsertId;
  auto f = s.chef.get(pfad + "/entries/new?type=material");
  s.eintrag(p, {{"entry_type", "expense"}, {"title", "Gerüst"}, {"quantity", "3"}, {"unit_code", "DAY"}});
  const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Gerüst' AND `project_id` = ?", {p});
  auto bearbeiten = s.chef.get(pfad + "/entries/" + std::to_string(e) + "/edit");
  // Units and categories are put back before the assertions. Both pages have been fetched by then,
  // and a failed ASSERT would skip any cleaning up placed further down.
  s.db.exec("UPDATE `units` SET `is_active` = 1 WHERE `code` = 'LS'");
  s.db.exec("DELETE FROM `units` WHERE `id` = ?", {bund});
  s.db.exec("DELETE FROM `product_categories` WHERE `id` IN (?, ?)", {zubehoer, armaturen});
  ASSERT_EQ(f.status, 200);
  ASSERT_EQ(bearbeiten.status, 200);

  const auto einheiten = optionen(f.body, "ef-einheit");
  // counted after the markup unit went again: it and the lump sum come on top
  const int64_t aktiv = s.zahl("SELECT COUNT(*) FROM `units` WHERE `is_active` = 1 AND `code` <> 'LS'") + 1;
  // The expected size is the active units with the markup unit, plus one for the added lump sum. A
  // unit left out or listed twice would change it.
  ASSERT_EQ(einheiten.size(), size_t(aktiv + 1));
  EXPECT_EQ(einheiten[0], "<option value=\"HUR\" selected>Stunde(n) (HUR)");
  EXPECT_EQ(einheiten[1], "<option value=\"C62\">Stück (C62)");
  EXPECT_EQ(einheiten[2], "<option value=\"DAY\">Tag(e) (DAY)");
  EXPECT_EQ(einheiten.back(), "<option value=\"LS\">pauschal (LS)");
  // Kilometres are offered whether or not they are active. A count of exactly one makes sure that
  // they are not added again when the list already has them.
  EXPECT_EQ(std::count(einheiten.begin(), einheiten.end(), "<option value=\"KMT\">Kilometer (KMT)"), 1);
  std::vector<std::string> namen;
  // The first three places and the last one are fixed, so the order by name is checked for what
  // lies between them. Only the text after the tag counts, since the value in front is the code
  // and not the name.
  for (size_t i = 3; i + 1 < einheiten.size(); ++i) namen.push_back(einheiten[i].substr(einheiten[i].find('>') + 1));
  EXPECT_TRUE(std::is_sorted(namen.begin(), namen.end())) << testing::PrintToString(namen);
  EXPECT_EQ(std::count(einheiten.begin(), einheiten.end(),
                       "<option value=\"B&lt;&#34;&amp;&#39;\">Bund &lt;fest&gt; &amp; &#34;dicht&#34; (B&lt;&#34;&amp;&#39;)"),
            1);
  const auto gewaehlt = optionen(bearbeiten.body, "ef-einheit");
  // Exactly one option may be selected. With two, a browser would show the later one, and saving
  // would change the unit of the entry without the user noticing.
  EXPECT_EQ(std::count_if(gewaehlt.begin(), gewaehlt.end(),
                          [](const std::string& o) { return o.find(" selected>") != std::string::npos; }),
            1);
  EXPECT_TRUE(enthaelt(ohneDaten(bearbeiten.body), "<option value=\"DAY\" selected>Tag(e) (DAY)</option>"));

  // the dialog: the stored units only (no lump sum while it is inactive)
  const auto dialog = optionen(f.body, "qa-einheit");
  // The size is the same number as above but made up differently: here the extra option is the
  // dash for no unit, and the lump sum is missing because it is inactive.
  ASSERT_EQ(dialog.size(), size_t(aktiv + 1));
  EXPECT_EQ(dialog[0], "<option value=\"0\">–");
  for (const auto& o : dialog) EXPECT_EQ(o.find(">pauschal"), std::string::npos);
  // The dialog uses the id of a unit as the value, while the entry form uses its code. An article
  // refers to the stored unit, so a unit without a row cannot be offered there.
  const std::string hur = std::to_string(s.zahl("SELECT `id` FROM `units` WHERE `code` = 'HUR'"));
  EXPECT_EQ(dialog[1], "<option value=\"" + hur + "\">Stunde(n) (HUR)");
  EXPECT_EQ(std::count(dialog.begin(), dialog.end(),
                       "<option value=\"" + std::to_string(bund) + "\">Bund &lt;fest&gt; &amp; &#34;dicht&#34; (B&lt;&#34;&amp;&#39;)"),
            1);
  EXPECT_EQ(optionen(f.body, "qa-kategorie"),
            (std::vector<std::string>{"<option value=\"0\">– keine –",
                                      "<option value=\"" + std::to_string(armaturen) + "\">Armaturen Einheitenwahl",
                                      "<option value=\"" + std::to_string(zubehoer) + "\">Zubehör Einheitenwahl"}));
  const auto saetze = optionen(f.body, "qa-steuersatz");
  ASSERT_GE(saetze.size(), size_t(2));
  // One rate has to be preselected, and the next check says that it is the one of 19 %. A new
  // article would otherwise be saved with whichever rate happens to come first.
  EXPECT_EQ(std::count_if(saetze.begin(), saetze.end(),
                          [](const std::string& o) { return o.find(" selected>") != std::string::npos; }),
            1);
  EXPECT_TRUE(std::any_of(saetze.begin(), saetze.end(), [](const std::string& o) {
    return o.find("data-satz=\"19.00\" selected>") != std::string::npos;
  })) << testing::PrintToString(saetze);
}

// The entry form offers the active employees the user may see, starts a
// new time with the signed-in user's own employee, and shows each rate at
// its amount on the entry's date; the save takes the cost rate of the
// chosen employee only for an empty cost field.
TEST_P(Projektseiten, MitarbeiterUndSaetzeImEintragsformular) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Fassade", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  const int64_t chef = s.zahl("SELECT `id` FROM `users` WHERE `username` = 'chef'");
  // Anna is linked to the signed-in user, which is why the new form starts with her. Her cost rate
  // of 40 is also put on the option.
  const int64_t anna = s.db.exec("INSERT INTO `employees` (`user_id`, `name`, `cost_rate`) VALUES (?, 'Anna', 40)", {chef})
                           .lastInsertId;
  // Bert is inactive and therefore missing from the list, though a posted id of his is still
  // accepted below. Carla has no cost rate and a name with markup, for the empty attribute and the
  // escaping.
  const int64_t bert = s.db.exec("INSERT INTO `employees` (`name`, `cost_rate`, `is_active`) VALUES ('Bert', 30, 0)")
                           .lastInsertId;
  const int64_t carla = s.db.exec("INSERT INTO `employees` (`name`, `cost_rate`) VALUES ('Carla & <Co>', 0)").lastInsertId;
  auto f = s.chef.get(pfad + "/entries/new");
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "<option value=\"" + std::to_string(anna) + "\" data-kostensatz=\"40.00\" selected>Anna<"))
      << f.body.substr(f.body.find("ef-mitarbeiter"), 400);
  // without a cost rate the option carries none, and the name is escaped
  EXPECT_TRUE(enthaelt(f.body, "<option value=\"" + std::to_string(carla) + "\" data-kostensatz=\"\">Carla &amp; &lt;Co&gt;<"))
      << f.body.substr(f.body.find("ef-mitarbeiter"), 400);
  EXPECT_FALSE(enthaelt(f.body, ">Bert<"));
  EXPECT_TRUE(enthaelt(f.body, ">– kein Mitarbeiter –<"));
  EXPECT_TRUE(enthaelt(s.chef.get(pfad + "/entries/new?type=material").body, ">Datum / Liefertermin *<"));

  // posted employee → stored with its cost rate when the cost is left empty;
  // an inactive one is still taken, an unknown one is not
  struct Fall {
    // What is posted and what should be stored: the employee and cost fields as typed, then the
    // expected employee id, 0 for none, and the expected cost per hour.
    std::string titel, mitarbeiter, kosten;
    int64_t erwartet;
    double kostenJeStunde;
  };
  // An empty cost and a typed 0 are different things: empty takes the employee's rate, 0 is kept
  // as the user's own figure. The unknown id gives an entry without an employee and without cost,
  // but no refusal.
  const std::vector<Fall> faelle = {{"mit Anna", std::to_string(anna), "", anna, 40},
                                    {"Anna mit 0", std::to_string(anna), "0", anna, 0},
                                    {"mit Bert", std::to_string(bert), "", bert, 30},
                                    {"mit Fremdem", "999999", "", 0, 0}};
  for (const auto& c : faelle) {
    auto r = s.eintrag(p, {{"entry_type", "time"}, {"entry_date", "2026-03-02"}, {"title", c.titel}, {"quantity", "2"},
                           {"employee_id", c.mitarbeiter}, {"cost_amount", c.kosten}, {"unit_code", "HUR"}});
    ASSERT_EQ(r.status, 303) << c.titel;
    auto row = s.db.queryRow("SELECT COALESCE(`employee_id`, 0), `cost_amount` FROM `erp_project_entries` WHERE `title` = ?",
                             {c.titel});
    EXPECT_EQ(row.get<int64_t>(0), c.erwartet) << c.titel;
    // The stored cost is the total for the entry, so the hourly figure is multiplied by the
    // quantity of 2. With Anna and an empty field that is 80.
    EXPECT_DOUBLE_EQ(row.get<double>(1), 2 * c.kostenJeStunde) << c.titel;
  }
  // the edit page keeps the entry's own choice: none stays none
  const int64_t ohne = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'mit Fremdem'");
  f = s.chef.get(pfad + "/entries/" + std::to_string(ohne) + "/edit");
  ASSERT_EQ(f.status, 200);
  // The entry has no employee, and the signed-in user is linked to Anna. Preselecting her here, as
  // the new form does, would assign the entry to her with the next save.
  EXPECT_FALSE(enthaelt(f.body, "data-kostensatz=\"40.00\" selected>")) << f.body.substr(f.body.find("ef-mitarbeiter"), 400);
  // and an entry of Carla's shows her chosen, nobody else
  const int64_t vonCarla = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'mit Anna'");
  // The entry saved for Anna is moved to Carla in the database. The form must then follow the
  // stored employee and neither the signed-in user nor the entry's title.
  s.db.exec("UPDATE `erp_project_entries` SET `employee_id` = ? WHERE `id` = ?", {carla, vonCarla});
  f = s.chef.get(pfad + "/entries/" + std::to_string(vonCarla) + "/edit");
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "data-kostensatz=\"\" selected>Carla &amp; &lt;Co&gt;<"));
  EXPECT_EQ(f.body.find("data-kostensatz=\"40.00\" selected>"), std::string::npos);

  // a customer rate of 80 until February and 85 from March: an entry of
  // 10 February shows 80 from the history, with the date hint
  const int64_t alt = s.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`, "
                                "`valid_to`) VALUES (?, 'Meister', 80, '2020-01-01', '2026-02-28')",
                                {s.kunde})
                          .lastInsertId;
  s.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`) VALUES (?, "
            "'Meister', 85, '2026-03-01')",
            {s.kunde});
  s.db.exec("INSERT INTO `erp_project_rates` (`project_id`, `source_customer_rate_id`, `name`, `hourly_rate`) VALUES "
            "(?, ?, 'Meister', 85)",
            {p, alt});
  // The entry's date is moved into the time of the old rate. The form has to work out the prices
  // for that stored day; the project's own rate still says 85.
  s.db.exec("UPDATE `erp_project_entries` SET `entry_date` = '2026-02-10' WHERE `id` = ?", {ohne});
  f = s.chef.get(pfad + "/entries/" + std::to_string(ohne) + "/edit");
  EXPECT_TRUE(enthaelt(f.body, "data-satz=\"80.00\">Meister – 80,00 € – Satz vom Leistungsdatum<"))
      << f.body.substr(f.body.find("ef-satz"), 600);
  EXPECT_TRUE(enthaelt(f.body, "id=\"ef-preishinweis\">Preise gelten für das eingetragene Leistungsdatum."));
  // A new entry starts with today's date, for which no older price applies. The hint is therefore
  // in the page but hidden, ready to be shown when another date is chosen.
  f = s.chef.get(pfad + "/entries/new");
  EXPECT_TRUE(enthaelt(f.body, "id=\"ef-preishinweis\" hidden>"));
}

TEST_P(Projektseiten, AbschlaegeMeilensteineUndSchlussrechnung) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Halle", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // a share without a budget is refused and makes no draft
  auto r = s.chef.postForm(pfad + "/abschlag", formular({{"percent", "30"}}));
  EXPECT_EQ(flashText(s.chef), "error: Bitte einen Betrag angeben (beim Anteil in % muss das Projekt einen Festpreis "
                               "bzw. ein Budget haben).");
  // The refusal has to come before anything is written. A draft left behind would also block the
  // final invoice later.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents`"), 0);
  // The budget is the fixed price that the share refers to. 30 % of 12345.67 is 3703.701, which is
  // rounded to 3703.70 for the line.
  s.db.exec("UPDATE `erp_projects` SET `budget` = 12345.67, `billing_mode` = 'fixed_price' WHERE `id` = ?", {p});
  r = s.chef.postForm(pfad + "/abschlag", formular({{"percent", "30"}}));
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << flashText(s.chef);
  EXPECT_EQ(flashText(s.chef), "success: Abschlagsrechnung als Entwurf angelegt. Bitte prüfen und finalisieren.");
  const int64_t erste = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  auto z = s.db.queryRow("SELECT `name`, `description`, `unit_price_net`, `unit_price_gross`, `tax_rate` FROM "
                         "`document_items` WHERE `document_id` = ?",
                         {erste});
  EXPECT_EQ(z.get<std::string>(0), "1. Abschlagsrechnung");
  EXPECT_EQ(z.get<std::string>(1), "Abschlag gemäß § 632a BGB – Baufortschritt (Projekt P0001 Halle)");
  EXPECT_DOUBLE_EQ(z.get<double>(2), 3703.70);
  // 3703.70 with 19 % tax is 4407.403. Calculated from the unrounded 3703.701 it would be
  // 4407.404, which lies outside the tolerance, so the gross price has to follow from the rounded
  // net.
  EXPECT_NEAR(z.get<double>(3), 4407.403, 0.0005);
  EXPECT_DOUBLE_EQ(z.get<double>(4), 19);
  EXPECT_EQ(s.db.queryRow("SELECT `invoice_kind` FROM `documents` WHERE `id` = ?", {erste}).get<std::string>(0),
            "down_payment");
  // a milestone is billed by the second down payment, once
  r = s.chef.postForm(pfad + "/meilensteine/new", formular({{"title", "Rohbau"}, {"amount", "1000"}}));
  const int64_t ms = s.zahl("SELECT `id` FROM `project_milestones` WHERE `project_id` = ?", {p});
  // Only the milestone is posted, without an amount, so the invoice takes its figures from there.
  // The milestone is then linked to this invoice, which marks it as billed.
  r = s.chef.postForm(pfad + "/abschlag", formular({{"milestone_id", std::to_string(ms)}}));
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << flashText(s.chef);
  flashText(s.chef);
  const int64_t zweite = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  EXPECT_EQ(s.db.queryRow("SELECT `name` FROM `document_items` WHERE `document_id` = ?", {zweite}).get<std::string>(0),
            "2. Abschlagsrechnung");
  EXPECT_EQ(s.zahl("SELECT `document_id` FROM `project_milestones` WHERE `id` = ?", {ms}), zweite);
  auto seite = s.chef.get(pfad + "/abrechnung");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Rohbau"));
  // the drafts block the final invoice
  r = s.chef.postForm(pfad + "/schlussrechnung");
  // The redirect leads to the section of the final invoice on the billing page, where the user
  // finds what is in the way. Both down payments are still drafts at this point.
  EXPECT_EQ(r.location(), pfad + "/abrechnung#schlussrechnung");
  EXPECT_TRUE(enthaelt(flashText(s.chef), "warning: Abschlagsrechnung(en) im Entwurf: "));
  // once they are gone the fixed price is billed as one lump sum, once
  s.db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `invoice_kind` = 'down_payment'");
  r = s.chef.postForm(pfad + "/schlussrechnung");
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << flashText(s.chef);
  // The message has no word about deducted down payments, since cancelled ones neither block nor
  // count. The fixed price can then be billed although the project has no entry yet.
  EXPECT_EQ(flashText(s.chef), "success: Schlussrechnung als Entwurf angelegt. Bitte prüfen und finalisieren.");
  // A draft of the final invoice is enough to refuse a second one. The fixed price is no entry
  // that could be marked as billed, so this check is what keeps it from being charged twice.
  r = s.chef.postForm(pfad + "/schlussrechnung");
  EXPECT_EQ(flashText(s.chef), "warning: Für dieses Projekt besteht bereits eine Festpreis-Schlussrechnung.");
  s.eintrag(p, {{"entry_type", "time"}, {"entry_date", "2026-03-02"}, {"title", "Aufmaß"}, {"quantity", "2"},
                {"unit_price", "50"}});
  // The statement is limited to the end of March, and the entry of 2 March falls inside. It is
  // sent to be shown in the browser, under a name built from the project number.
  auto pdf = s.chef.get(pfad + "/stundennachweis.pdf?bis=2026-03-31");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_TRUE(pdf.body.starts_with("%PDF")) << pdf.body.substr(0, 200);
  EXPECT_EQ(pdf.header.get("Content-Disposition"), "inline; filename=\"Stundennachweis_P0001.pdf\"");
}

TEST_P(Projektseiten, MaterialzeilenWerdenPositionen) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Bad", s.a);
  // lines without title or article: nothing is stored, back to the material form
  auto leer = s.eintrag(p, {{"entry_type", "material"}, {"entry_date", "2026-03-05"}, {"material_title[]", " "}});
  // A title of blanks counts as empty, and a line without title and article is dropped. When no
  // line is left, the user returns to the form for material and not to the one for working time.
  EXPECT_EQ(leer.ziel(), "/projects/" + std::to_string(p) + "/entries/new?type=material&error=" +
                                 httpd::queryEscape("Bitte mindestens eine Materialposition hinzufügen."));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {p}), 0);
  // description and own cost of a line
  s.eintrag(p, {{"entry_type", "material"},
                {"entry_date", "2026-03-04"},
                {"material_title[]", "Silikon"},
                {"material_qty[]", "4"},
                {"material_price[]", "9"},
                {"material_description[]", "weiß, 310 ml"},
                {"material_cost[]", "5,25"}});
  // The description and the cost come from the line's own fields. The cost is typed per piece and
  // stored as the total, as with the other kinds of entry.
  auto silikon = s.db.queryRow("SELECT `description`, `cost_amount` FROM `erp_project_entries` WHERE `title` = 'Silikon'");
  EXPECT_EQ(silikon.get<std::string>(0), "weiß, 310 ml");
  EXPECT_DOUBLE_EQ(silikon.get<double>(1), 21);  // 4 × 5,25
  // a further line while the entry is changed becomes an entry of its own
  const int64_t silikonID = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Silikon'");
  auto ed = s.chef.get("/projects/" + std::to_string(p) + "/entries/" + std::to_string(silikonID) + "/edit");
  EXPECT_TRUE(enthaelt(ed.body, "diese Position"));
  // The line with the entry's own id is the entry being edited and must not be stored again. The
  // line with an empty id is new and becomes a second entry with the date of the form. The lists
  // are matched by position, so the empty id has to be sent to keep them in step.
  auto g = s.chef.postForm("/projects/" + std::to_string(p) + "/entries/" + std::to_string(silikonID) + "/edit",
                           formular({{"entry_type", "material"},
                                     {"entry_date", "2026-03-04"},
                                     {"title", "Silikon"},
                                     {"quantity", "4"},
                                     {"unit_code", "C62"},
                                     {"unit_price", "9"},
                                     {"billable", "1"},
                                     {"material_title[]", "Silikon"},
                                     {"material_entry_id[]", std::to_string(silikonID)},
                                     {"material_qty[]", "4"},
                                     {"material_title[]", "Fugenband"},
                                     {"material_entry_id[]", ""},
                                     {"material_qty[]", "2"}}));
  EXPECT_EQ(g.status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `title` IN ('Silikon', "
                   "'Fugenband')",
                   {p}),
            2);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `title` = 'Fugenband' AND `quantity` = 2 AND "
                   "`entry_date` = '2026-03-04'"),
            1);
  // Both entries are removed, because the checks that follow count the material entries of this
  // project from zero.
  s.db.exec("DELETE FROM `erp_project_entries` WHERE `title` IN ('Silikon', 'Fugenband')");
  // a line's figure that is none refuses the post, naming the line: nothing is stored
  auto r = s.eintrag(p, {{"entry_type", "material"},
                         {"entry_date", "2026-03-05"},
                         {"material_title[]", "Fliesen"},
                         {"material_title[]", "Kleber"},
                         {"material_qty[]", "12,5"},
                         {"material_qty[]", "x"},
                         {"material_price[]", "24,90"},
                         {"material_price[]", "8"},
                         {"material_tax_rate[]", "7"},
                         {"material_tax_rate[]", "150"}});
  ASSERT_EQ(r.status, 303);
  // The redirect is followed and the page itself is searched, since the message appears there.
  // Lines are counted from 1, so the second title is "Materialposition 2". Both faulty figures of
  // that line are reported together.
  const std::string abgewiesen = s.chef.get(r.location()).body;
  EXPECT_TRUE(enthaelt(abgewiesen, "Materialposition 2, Menge“: «x» ist keine gültige Zahl")) << r.location();
  EXPECT_TRUE(enthaelt(abgewiesen, "«150» muss zwischen 0 und 100 liegen"))
      << abgewiesen.substr(abgewiesen.find("Materialposition 2"), 300);
  // The first line was correct and is not stored either. Saving it alone would create it twice as
  // soon as the user corrects the second line and sends the form again.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = 'material'", {p}), 0);
  // three titles, one empty: two entries, the travel entry under the first
  r = s.eintrag(p, {{"entry_type", "material"},
                         {"entry_date", "2026-03-05"},
                         {"material_title[]", "Fliesen"},
                         {"material_title[]", ""},
                         {"material_title[]", "Kleber"},
                         {"material_qty[]", "12,5"},
                         {"material_qty[]", "1"},
                         {"material_qty[]", ""},
                         {"material_price[]", "24,90"},
                         {"material_price[]", "1"},
                         {"material_price[]", "8"},
                         {"material_tax_rate[]", "7"},
                         {"material_tax_rate[]", ""},
                         {"material_tax_rate[]", ""},
                         {"billable", "1"},
                         {"add_travel", "1"},
                         {"travel_price", "30"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.ziel(), "/projects/" + std::to_string(p) + "?success=2+Materialpositionen+gespeichert.");
  auto zeilen = s.db.query("SELECT `title`, `quantity`, `amount`, `tax_rate`, `delivery_date` FROM `erp_project_entries` "
                           "WHERE `project_id` = ? AND `entry_type` = 'material' ORDER BY `id`",
                           {p});
  // The line with the empty title is skipped although it has a quantity and a price, and the
  // others keep their own figures. 12.5 × 24.90 is 311.25. The empty quantity of the last line
  // becomes 1.
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0].get<std::string>(0), "Fliesen");
  EXPECT_DOUBLE_EQ(zeilen[0].get<double>(2), 311.25);
  EXPECT_DOUBLE_EQ(zeilen[0].get<double>(3), 7);
  EXPECT_EQ(zeilen[1].get<std::string>(0), "Kleber");
  EXPECT_DOUBLE_EQ(zeilen[1].get<double>(1), 1);
  EXPECT_DOUBLE_EQ(zeilen[1].get<double>(3), 19);  // no rate of its own: the form's
  // The travel entry hangs on the first stored line and exists once, not once per line. It would
  // otherwise charge one visit twice.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` e JOIN `erp_project_entries` m ON m.`id` = "
                   "e.`parent_entry_id` WHERE e.`is_travel` = 1 AND m.`title` = 'Fliesen' AND e.`amount` = 30"),
            1);
  // the entry's form names its travel entry, the first of two by id, marked
  // once billed, and offers no further one
  const int64_t fliesen = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Fliesen'");
  const int64_t anfahrt = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `parent_entry_id` = ?", {fliesen});
  // A second travel entry under the same parent is added by hand. It has the higher id, so the
  // form has to go on naming the first one.
  s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `is_travel`, `parent_entry_id`, "
            "`entry_date`, `title`, `amount`) VALUES (?, 'time', 1, ?, '2026-03-09', 'Zweite Anfahrt', 45)",
            {p, fliesen});
  const std::string bearbeiten = "/projects/" + std::to_string(p) + "/entries/" + std::to_string(fliesen) + "/edit";
  const std::string hinweis = "Zugehörige Anfahrt: <a href=\"/projects/" + std::to_string(p) + "/entries/" +
                              std::to_string(anfahrt) + "/edit\">";
  for (const bool abgerechnet : {false, true}) {
    // The same page is read twice, before and after the travel entry is billed. Only the note at
    // the end of the line may differ.
    s.db.exec("UPDATE `erp_project_entries` SET `billed` = ? WHERE `id` = ?", {int64_t(abgerechnet), anfahrt});
    auto f = s.chef.get(bearbeiten);
    ASSERT_EQ(f.status, 200);
    const auto an = f.body.find(hinweis);
    ASSERT_NE(an, std::string::npos) << f.body;
    // The text is cut to the one line that names the travel entry, so the words about billing
    // cannot be found elsewhere on the page. The comparison takes both rounds: the note has to be
    // there exactly when the flag is set.
    const std::string zeile = f.body.substr(an, f.body.find("</div>", an) - an);
    EXPECT_TRUE(enthaelt(zeile, " vom 05.03.2026 (30,00")) << zeile;
    EXPECT_EQ(enthaelt(zeile, " – bereits abgerechnet"), abgerechnet) << zeile;
    EXPECT_FALSE(enthaelt(f.body, "name=\"add_travel\""));
  }
  // deleting the entry keeps its travel entries, no longer linked to it
  auto weg = s.chef.postForm("/projects/" + std::to_string(p) + "/entries/" + std::to_string(fliesen) + "/delete");
  // The parent can be deleted even though its first travel entry was last set to billed. The two
  // travel entries then stand alone with an empty parent, because they are charges of their own.
  EXPECT_EQ(weg.status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ?", {fliesen}), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `is_travel` = 1 AND "
                   "`parent_entry_id` IS NULL",
                   {p}),
            2);
}

// Tasks are created, finished, reopened and described from the project's task page. The second
// project exists just to show that a task is reached through its own project.
TEST_P(Projektseiten, AufgabenDesProjekts) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Bad", s.a), q = s.projekt("Anderes", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  auto r = s.chef.postForm(pfad + "/aufgaben/new", formular({{"title", " "}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte die Aufgabe bezeichnen.");
  r = s.chef.postForm(pfad + "/aufgaben/new", formular({{"title", "Fliesen bestellen"}, {"due_date", "31.12.2026"}}));
  EXPECT_EQ(r.location(), pfad + "/aufgaben");
  EXPECT_EQ(flashText(s.chef), "success: Aufgabe angelegt.");
  // the German day is read, not dropped
  const int64_t t =
      s.zahl("SELECT `id` FROM `tasks` WHERE `title` = 'Fliesen bestellen' AND `due_date` = '2026-12-31'");
  // The id is looked up with the converted date in the condition, so a date that was dropped or
  // misread gives no task. The test stops there, as all following addresses need the id.
  ASSERT_GT(t, 0);
  // The same address is used for both directions: the first call finishes the task, the second
  // opens it again. The message has to name the new state, since the request itself does not say
  // which one was meant.
  s.chef.postForm(pfad + "/aufgaben/" + std::to_string(t) + "/toggle");
  EXPECT_EQ(s.db.queryRow("SELECT `status` FROM `tasks` WHERE `id` = ?", {t}).get<std::string>(0), "completed");
  EXPECT_EQ(flashText(s.chef), "success: Aufgabe erledigt.");
  s.chef.postForm(pfad + "/aufgaben/" + std::to_string(t) + "/toggle");
  EXPECT_EQ(s.db.queryRow("SELECT `status` FROM `tasks` WHERE `id` = ?", {t}).get<std::string>(0), "open");
  EXPECT_EQ(flashText(s.chef), "success: Aufgabe wieder geöffnet.");
  r = s.chef.postForm(pfad + "/aufgaben/" + std::to_string(t) + "/details", formular({{"details", " Farbe weiß "}}));
  // The redirect ends in the task's own anchor, so the page opens at the task that was just
  // edited.
  EXPECT_EQ(r.location(), pfad + "/aufgaben#aufgabe-" + std::to_string(t));
  EXPECT_EQ(flashText(s.chef), "success: Details gespeichert.");
  auto seite = s.chef.get(pfad + "/aufgaben");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Fliesen bestellen"));
  EXPECT_TRUE(enthaelt(seite.body, "Farbe weiß"));
  // the task is not found under another project
  EXPECT_EQ(s.chef.postForm("/projects/" + std::to_string(q) + "/aufgaben/" + std::to_string(t) + "/toggle").status, 404);
  // The 404 is not enough: the status is read again to show that the request through the wrong
  // project did not finish the task.
  EXPECT_EQ(s.db.queryRow("SELECT `status` FROM `tasks` WHERE `id` = ?", {t}).get<std::string>(0), "open");
}

// A record that does not exist is a 404; a database that fails while the
// page reads it is no missing record: 500, and its text stays in the log.
// (A column is renamed, so that the access check before the page still
// reads what it needs.)
TEST_P(Projektseiten, DatenbankfehlerIstKeinFehlenderEintrag) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Fehlerprobe", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  s.eintrag(p, {{"entry_type", "expense"}, {"title", "Hotel"}, {"quantity", "1"}, {"unit_price", "80"}});
  const int64_t e = s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ?", {p});
  const std::string bearbeiten = pfad + "/entries/" + std::to_string(e) + "/edit";
  // The page works before anything is broken. Without this first request a later error could have
  // any other cause.
  EXPECT_EQ(s.chef.get(bearbeiten).status, 200);
  // An id 1000 above the last one does not exist, neither as an entry nor as a project. These are
  // the real cases for 404, to be told apart from the failures below.
  EXPECT_EQ(s.chef.get(pfad + "/entries/" + std::to_string(e + 1000) + "/edit").status, 404);
  EXPECT_EQ(s.chef.get("/projects/" + std::to_string(p + 1000) + "/aufgaben").status, 404);
  // Each case names a table, the column that is taken away and the page that has to read it. The
  // edit page stands in the list twice, since it reads both the entry and its project, and either
  // may fail.
  const struct {
    std::string tabelle, spalte, ziel;
  } faelle[] = {{"erp_project_entries", "title", bearbeiten},
                {"erp_projects", "name", pfad + "/entries/new"},
                {"erp_projects", "name", bearbeiten},
                {"erp_projects", "name", pfad},
                {"erp_projects", "name", pfad + "/edit"},
                {"erp_projects", "name", pfad + "/aufgaben"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    testbasis::erwarteDatenbankfehler(s.db, f.tabelle, f.spalte, [&] { return s.chef.get(f.ziel); });
  }
  // After the last case the page has to work again. That shows that the columns have their old
  // names back and that no failure was remembered.
  EXPECT_EQ(s.chef.get(bearbeiten).status, 200);
}

// An offer item and a measurement of the same bill item: the final invoice
// bills neither until the form says which; "angebot" bills the offer's line
// and leaves the measured entry out, not billable.
TEST_P(Projektseiten, SchlussrechnungFragtBeiDoppelterfassung) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Bad", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  // A final offer is written directly: 10 hours at 45 make 450 net, with 85.50 tax 535.50. Its
  // line and the measurement further down carry the same bill item 7, which is how the two are
  // recognised as the same work.
  const int64_t angebot =
      s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
                "`is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, 'offer', 'AN-D1', "
                "'2026-03-01', 'open', 1, ?, 450, 85.5, 535.5)",
                {s.a, s.kunde})
          .lastInsertId;
  s.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, `unit_price_net`, "
            "`line_net`, `tax_rate`, `gaeb_item_id`, `gaeb_oz`) VALUES (?, 1, 'Fliesen verlegen', 10, 'HUR', 45, 450, 19, "
            "7, '01.0010')",
            {angebot});
  auto r = s.chef.postForm(pfad + "/load-offer", "offer_id=" + std::to_string(angebot));
  flashText(s.chef);
  const int64_t mid = s.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`, `unit_code`, `unit_price`, "
                                "`tax_rate`, `gaeb_item_id`) VALUES (?, 'Fliesen verlegen', 'HUR', 45, 19, 7)",
                                {p})
                          .lastInsertId;
  // The measurement finds 12 where the offer has 10. The different quantities let the test see
  // afterwards which of the two was billed.
  s.db.exec("INSERT INTO `project_measurement_lines` (`measurement_id`, `factor`, `quantity`) VALUES (?, 12, 12)", {mid});
  s.chef.postForm(pfad + "/aufmass/" + std::to_string(mid) + "/uebernehmen");
  flashText(s.chef);
  const int64_t gemessen =
      s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `title` = 'Aufmaß: Fliesen verlegen'", {p});
  ASSERT_GT(gemessen, 0);
  const int64_t zeile = s.zahl("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {angebot});
  // The form field is named after the offer's line and the measured entry. Each pair gets its own
  // question this way, and an answer cannot be applied to another pair.
  const std::string feld = "doppelt_" + std::to_string(zeile) + "_" + std::to_string(gemessen);

  r = s.chef.postForm(pfad + "/schlussrechnung");
  EXPECT_EQ(r.location(), pfad + "/abrechnung#schlussrechnung");
  EXPECT_TRUE(enthaelt(flashText(s.chef), "warning: Doppelt erfasst: „01.0010 Fliesen verlegen“ im Angebot"));
  // The question has to come before the invoice is made. The search covers invoices alone, because
  // the offer is a document too.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ? AND `document_type` = 'invoice'", {p}), 0);
  auto seite = s.chef.get(pfad + "/abrechnung");
  EXPECT_TRUE(enthaelt(seite.body, "name=\"" + feld + "\" value=\"aufmass\"")) << feld;

  // The answer decides for the offer, so one line with 10 and 450 is expected and none with 12.
  // The measured entry then loses its billable mark; otherwise it would stay open and be charged
  // with the next invoice.
  r = s.chef.postForm(pfad + "/schlussrechnung", formular({{feld, "angebot"}}));
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << flashText(s.chef);
  const int64_t rechnung = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {rechnung}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `quantity` = 10 AND "
                   "`line_net` = 450",
                   {rechnung}),
            1);
  EXPECT_EQ(s.zahl("SELECT `billable` FROM `erp_project_entries` WHERE `id` = ?", {gemessen}), 0);
}

// A position measured and billed on one invoice is not billed again from
// the offer by the next one without a question; what the project counts
// as billed is what the invoice lines bill, an offer line left out not.
TEST_P(Projektseiten, ZweiteAbrechnungFragtUndZahlenFolgenDenZeilen) {
  ProjektStand& s = stand();
  const int64_t p = s.projekt("Flur", s.a);
  const std::string pfad = "/projects/" + std::to_string(p);
  const int64_t angebot =
      s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
                "`is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, 'offer', 'AN-Z1', "
                "'2026-03-01', 'open', 1, ?, 550, 104.5, 654.5)",
                {s.a, s.kunde})
          .lastInsertId;
  // Two lines: the first shares its bill item with the measurement, the second has none and can be
  // billed without a question. Together they make the offer's 550. The first name already begins
  // with its item number, which must not be printed twice on the page.
  s.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, `unit_price_net`, "
            "`line_net`, `tax_rate`, `gaeb_item_id`, `gaeb_oz`) VALUES (?, 1, '01.0010 Fliesen verlegen', 10, 'MTK', 45, "
            "450, 19, 7, '01.0010'), (?, 2, 'Sockel', 10, 'MTR', 10, 100, 19, NULL, NULL)",
            {angebot, angebot});
  s.chef.postForm(pfad + "/load-offer", "offer_id=" + std::to_string(angebot));
  flashText(s.chef);
  const int64_t mid = s.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`, `unit_code`, `unit_price`, "
                                "`tax_rate`, `gaeb_item_id`) VALUES (?, 'Fliesen verlegen', 'MTK', 45, 19, 7)",
                                {p})
                          .lastInsertId;
  s.db.exec("INSERT INTO `project_measurement_lines` (`measurement_id`, `factor`, `quantity`) VALUES (?, 12, 12)", {mid});
  s.chef.postForm(pfad + "/aufmass/" + std::to_string(mid) + "/uebernehmen");
  flashText(s.chef);
  const int64_t gemessen =
      s.zahl("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `title` = 'Aufmaß: Fliesen verlegen'", {p});
  // Just the measured entry is billed at first: 12 × 45 is 540. The offer's line for the same work
  // is still open after that.
  auto r = s.chef.postForm(pfad + "/bill", "entry_ids=" + std::to_string(gemessen));
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << flashText(s.chef);
  flashText(s.chef);

  // everything open: the offer's 01.0010 is billed already, so nothing is
  // billed but the question asked, with quantities and readable units
  r = s.chef.postForm(pfad + "/bill", "mode=all");
  EXPECT_EQ(r.location(), pfad + "/abrechnung#schlussrechnung");
  const std::string frage = flashText(s.chef);
  EXPECT_TRUE(enthaelt(frage, "„01.0010 Fliesen verlegen“ ist mit „Aufmaß: Fliesen verlegen“ bereits abgerechnet (" +
                                  s.db.queryRow("SELECT `document_number` FROM `documents` WHERE `project_id` = ? AND "
                                                "`document_type` = 'invoice'",
                                                {p})
                                      .get<std::string>(0) +
                                  "): 12 m², im Angebot „Angebot AN-Z1“ noch 10 m²"))
      << frage;
  // There is still the one invoice from before. The second line of the offer is not billed on its
  // own either, as long as the question is unanswered.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ? AND `document_type` = 'invoice'", {p}), 1);
  const int64_t zeile = s.zahl("SELECT `id` FROM `document_items` WHERE `document_id` = ? AND `position` = 1", {angebot});
  const std::string feld = "doppelt_" + std::to_string(zeile) + "_" + std::to_string(gemessen);
  auto seite = s.chef.get(pfad + "/abrechnung");
  // The choice here is to leave the line out, since the measured quantity already stands on an
  // invoice. In the case where both are open the form offers the measurement as an answer instead.
  EXPECT_TRUE(enthaelt(seite.body, "name=\"" + feld + "\" value=\"weglassen\"")) << feld;
  EXPECT_TRUE(enthaelt(seite.body, "10 m²")) << "Einheit des Angebots";
  EXPECT_TRUE(enthaelt(seite.body, "12 m²")) << "Einheit des Aufmaßes";
  EXPECT_FALSE(enthaelt(seite.body, "01.0010 01.0010"));

  // The answer is accepted by the normal billing of the project, not just by the final invoice.
  // The new invoice then has a single line, the one without a measurement.
  r = s.chef.postForm(pfad + "/bill", formular({{"mode", "all"}, {feld, "weglassen"}}));
  ASSERT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << flashText(s.chef);
  const int64_t zweite = std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {zweite}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `name` = 'Sockel'", {zweite}), 1);
  // the figures: the invoice lines (540 + 100), not the offer's whole 550
  const double zeilen = s.db.queryRow("SELECT SUM(di.`line_net`) FROM `document_items` di JOIN `documents` d ON d.`id` "
                                      "= di.`document_id` WHERE d.`project_id` = ? AND d.`document_type` = 'invoice'",
                                      {p})
                            .get<double>(0);
  EXPECT_DOUBLE_EQ(zeilen, 640);
  // Reserved and billed amounts are added, so the check does not depend on which of the two holds
  // an invoice. 540 plus 100 is 640. Counting the offer as a whole would give 540 plus 550, that
  // is 1090.
  const auto summe = projects::Repository(s.db).Summary(p);
  EXPECT_DOUBLE_EQ(summe.InDraftNet + summe.BilledNet, 640);
  // The line that was left out must not remain as open either. It would otherwise look like work
  // still to be charged for.
  EXPECT_DOUBLE_EQ(summe.BillableOpenNet, 0);
  // The start value of -1 is no possible result here. If the project is missing from the list, the
  // value stays and the comparison fails, which a start at 0 would show less clearly.
  double leistung = -1;
  for (const auto& z : projects::Repository(s.db).Nachkalkulation("", "", std::nullopt).Projekte)
    if (z.ID == p) leistung = z.Leistung;
  EXPECT_DOUBLE_EQ(leistung, 640);
}

// Runs each TEST_P above twice, with false and with true, and lets datenbankName give the runs
// their names. The plain TEST for the text helpers is not part of it.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Projektseiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
