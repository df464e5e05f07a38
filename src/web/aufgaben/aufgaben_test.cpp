// The task pages through the router on both engines: list filters and
// paging, create with links and files, edit keeping hidden links, complete
// back to the referrer, comments, and the task files' routes.
#include <gtest/gtest.h>

#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// Sets up the state the tests below start from: two businesses with one project each, a customer,
// an unrestricted user and one tied to the first business, both signed in. The tests send requests
// through these browsers and then count rows in the same database, so a refusal is proved by the
// page and by what was not stored. Helpers create a task and return its id, post multipart uploads
// and read a single number by SQL. The constructor must pick the engine first, then insert
// businesses before the projects and access rows that carry their ids.
struct AufgabenStand : testbasis::Umgebung {
  // The ids are 0 until the constructor body has inserted the rows; pA belongs to business a and
  // pB to business b, which the tests on visibility and on the task's business rely on.
  int64_t a = 0, b = 0, pA = 0, pB = 0, kunde = 0;
  Browser chef{*this}, eng{*this};
  // A null pointer keeps the database the base class set up. The switch to MariaDB stands before
  // the first insert, because ids taken from one database would mean nothing in the other.
  explicit AufgabenStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_aufgabenseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
    pA = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-A', 'Halle A', ?)", {a})
             .lastInsertId;
    pB = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-B', 'Halle B', ?)", {b})
             .lastInsertId;
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    // The right for a single business is a key with its id at the end, so with a = 1 the JSON
    // holds "betriebe.unit.1". The user also gets a row in user_betrieb_access for the same
    // business; business b appears in neither, which makes its records foreign to him.
    const int64_t u = benutzer("eng", R"({"tasks":true,"projects.view":true,"betriebe.view":true,"betriebe.unit.)" +
                                             std::to_string(a) + R"(":true})");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, a});
    EXPECT_EQ(eng.anmelden("eng").status, 303);
  }
  // Creates a task through the real form route and reads the new id from the redirect: "/tasks/"
  // has 7 characters, so "/tasks/12" gives 12. Use it for input that must be accepted, since a
  // refused form answers 200 without such a target and the parsing then fails as well.
  int64_t anlegen(Browser& br, const std::vector<std::pair<std::string, std::string>>& felder) {
    auto r = br.postForm("/tasks/new", formular(felder));
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(7));
  }
  // Each file is a tuple of form field, file name and content; felder carries the ordinary fields
  // of the same form. The boundary in the header has to match the one the body was built with, or
  // the server finds no parts.
  Antwort hochladen(Browser& br, const std::string& ziel, const std::vector<std::tuple<std::string, std::string, std::string>>& dateien,
                    const std::vector<std::pair<std::string, std::string>>& felder = {}) {
    // The body carries the CSRF token from the cookie, so a browser without one fetches a page
    // first. Otherwise the lookup below would put an empty token into the form.
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    return br.anfrage("POST", ziel, testbasis::mehrteiligerKoerper(br.cookies[auth::kCSRFCookie], felder, dateien),
                      {{"Content-Type", "multipart/form-data; boundary=XGRENZE"}});
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Aufgabenseiten : public AufBeidenDatenbanken<AufgabenStand> {};
// Bool() supplies false and true, so each TEST_P of this suite runs twice, once per engine. SQL in
// these tests must therefore be valid in both dialects.
INSTANTIATE_TEST_SUITE_P(Dialekte, Aufgabenseiten, ::testing::Bool(), datenbankName);

TEST_P(Aufgabenseiten, AnlegenMitLinksListeUndFilter) {
  AufgabenStand& s = stand();
  // The customer is named twice, once by the link picker's field and once as a ready "customer:id"
  // key, to show that both ways of posting a link end in the same record.
  const int64_t t = s.anlegen(s.chef, {{"title", "Dach prüfen"},
                                       {"status", "completed"},
                                       {"priority", "urgent"},
                                       {"links", "project:" + std::to_string(s.pA)},
                                       {"link_customer", std::to_string(s.kunde)},
                                       {"links", "customer:" + std::to_string(s.kunde)}});
  // A new task starts open even though the form posted "completed"; the posted status does not
  // carry over on creation.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `status` = 'open'", {t}), 1);
  // Three link fields were posted, but the customer counts once: one project plus one customer
  // makes 2.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ?", {t}), 2);
  s.anlegen(s.chef, {{"title", "   "}});  // blanks are a title
  // The typed description has to come back with the message, because the handler shows the form
  // again from the posted input and not from a stored task.
  auto leer = s.chef.postForm("/tasks/new", formular({{"title", ""}, {"description", "bleibt"}}));
  EXPECT_EQ(leer.status, 200);
  EXPECT_NE(leer.body.find("Titel ist ein Pflichtfeld."), std::string::npos);
  EXPECT_NE(leer.body.find("bleibt"), std::string::npos);

  auto l = s.chef.get("/tasks");
  ASSERT_EQ(l.status, 200);
  EXPECT_NE(l.body.find("Dach prüfen"), std::string::npos);
  EXPECT_NE(l.body.find("Kunde: K1 Berg GmbH"), std::string::npos);
  l = s.chef.get("/tasks?link=project:" + std::to_string(s.pA));
  EXPECT_NE(l.body.find("Nur Aufgaben zu Projekt"), std::string::npos);
  // The search begins behind the title that was found, so the task's own row is passed over and a
  // row marker further on would belong to a task without this project.
  EXPECT_EQ(l.body.find("aufgabe-zeile", l.body.find("Dach prüfen") + 1), std::string::npos);
  // A project of a business the engineer may not see filters nothing.
  l = s.eng.get("/tasks?link=project:" + std::to_string(s.pB));
  // The heading is missing because the list handler sets the filter only after the link resolves
  // and is visible to the user; otherwise the list is shown without a link filter.
  EXPECT_EQ(l.body.find("Nur Aufgaben zu"), std::string::npos);
  // Counterpart of the open status checked above: had the posted "completed" been stored, the task
  // would turn up under this filter.
  EXPECT_EQ(s.chef.get("/tasks?status=completed").body.find("Dach prüfen"), std::string::npos);
  // An id without a record and a path part that is no number take different ways through the
  // handler, the first failing at the read and the second before any read, but both must end in
  // 404.
  EXPECT_EQ(s.chef.get("/tasks/999999").status, 404);
  EXPECT_EQ(s.chef.get("/tasks/x").status, 404);
}

// A date that is no real day is refused beside the form with the field named
// and the input kept, on new and on edit; German notation is taken.
TEST_P(Aufgabenseiten, DatenSindEchteTage) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "Termin"}, {"due_date", "31.03.2026"}});
  // The German 31.03.2026 is turned into ISO before saving, so the column holds 2026-03-31.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `due_date` = '2026-03-31'", {t}), 1);
  // The first value has the right shape but names a day February does not have; the second fits
  // neither notation. One case per date field shows that the message names the field concerned.
  const struct {
    std::string feld, wert, meldung;
  } faelle[] = {{"due_date", "2026-02-31", "„Fällig am“: «2026-02-31» ist kein gültiges Datum"},
                {"reminder_date", "1,2,3", "„Erinnerung am“: «1,2,3» ist kein gültiges Datum"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wert);
    const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `tasks`");
    // New and edit have separate handlers that call the same date check; running both catches one
    // of them losing the call.
    for (const std::string ziel : {std::string("/tasks/new"), "/tasks/" + std::to_string(t) + "/edit"}) {
      auto r = s.chef.postForm(ziel, formular({{"title", "Bleibt stehen"}, {f.feld, f.wert}}));
      EXPECT_EQ(r.status, 200) << ziel << r.body.substr(0, 300);
      EXPECT_NE(r.body.find(f.meldung), std::string::npos) << ziel;
      // On the edit route the stored title is still "Termin", so finding this text proves the form
      // was filled from the input.
      EXPECT_NE(r.body.find("Bleibt stehen"), std::string::npos) << ziel;
    }
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), vorher);
    // The row count cannot reveal an edit that went through, so the existing task is checked for
    // its old title and date.
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `title` = 'Termin' AND `due_date` = '2026-03-31'", {t}), 1);
  }
}

// A status or priority outside the lists, posted by hand to the new and the
// edit form: the form again with the field's message and the typed texts,
// nothing stored (the database's own check never answers).
TEST_P(Aufgabenseiten, WerteAusserhalbDerListen) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "Bestehend"}});
  const std::string bearbeiten = "/tasks/" + std::to_string(t) + "/edit";
  struct Fall {
    std::string pfad, feld, wert, meldung;
  };
  // One value per case is wrong and the other list field is left out, since an empty value passes
  // the list check. The markup in the last case also tests how a rejected value is written back
  // into the page.
  const std::vector<Fall> faelle = {
      {"/tasks/new", "status", "done", "Status: bitte einen Wert der Liste wählen"},
      {"/tasks/new", "priority", "sofort", "Priorität: bitte einen Wert der Liste wählen"},
      {bearbeiten, "status", "done", "Status: bitte einen Wert der Liste wählen"},
      {bearbeiten, "priority", "<b>x</b>", "Priorität: bitte einen Wert der Liste wählen"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.feld + "=" + f.wert);
    const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `tasks`");
    auto r = s.chef.postForm(f.pfad, formular({{"title", "Neuer Titel"}, {"description", "Text bleibt"}, {f.feld, f.wert}}));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 500);
    EXPECT_TRUE(enthaelt(r.body, f.meldung));
    EXPECT_TRUE(enthaelt(r.body, "value=\"Neuer Titel\""));
    EXPECT_TRUE(enthaelt(r.body, "Text bleibt"));
    // The refused value must not reach the page as live markup; the form may show it escaped or
    // leave it out.
    EXPECT_FALSE(enthaelt(r.body, "<b>x</b>"));
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), vorher);
    // No row may carry the new title, which covers the edit cases as well: there the count of
    // tasks would stay the same even if the text had been overwritten.
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `title` = 'Neuer Titel'"), 0);
  }
  // The lists' own values pass on both forms.
  EXPECT_EQ(s.chef.postForm(bearbeiten, formular({{"title", "Bestehend"}, {"status", "waiting"}, {"priority", "low"}}))
                .status,
            303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `status` = 'waiting' AND `priority` = 'low'", {t}),
            1);
}

TEST_P(Aufgabenseiten, BearbeitenBehaeltVerborgeneLinks) {
  AufgabenStand& s = stand();
  // Linking project A also gives the task business a, because a linked project decides the
  // business.
  const int64_t t = s.anlegen(s.chef, {{"title", "Gemeinsam"},
                                       {"links", "project:" + std::to_string(s.pA)},
                                       {"links", "customer:" + std::to_string(s.kunde)}});
  // A fitter of business A who may not see projects.
  const int64_t u = s.benutzer("monteur", R"({"tasks":true,"betriebe.view":true,"betriebe.unit.)" +
                                              std::to_string(s.a) + R"(":true})");
  s.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, s.a});
  Browser m(s);
  ASSERT_EQ(m.anmelden("monteur").status, 303);
  auto f = m.get("/tasks/" + std::to_string(t) + "/edit");
  ASSERT_EQ(f.status, 200);
  // Without projects.view the project link is filtered out before the form is filled, so the
  // editor sees no trace of it and cannot post it back.
  EXPECT_EQ(f.body.find("Halle A"), std::string::npos);
  // He removes the customer and adds the project of business B, which is refused.
  auto r = m.postForm("/tasks/" + std::to_string(t) + "/edit",
                      formular({{"title", "Gemeinsam"}, {"status", "waiting"},
                                {"links", "project:" + std::to_string(s.pB)}}));
  EXPECT_EQ(r.status, 303);
  // The hidden project survives although the form did not send it. The update handler collects the
  // links the editor cannot see before the transaction and has them kept while the others are
  // replaced.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ? AND `entity_type` = 'project' AND "
                   "`entity_id` = ?",
                   {t, s.pA}),
            1);
  // Still one project: the entry for business B was dropped and the save went on. That differs
  // from a value in a "link_" picker field, which brings the form back with a message.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ? AND `entity_type` = 'project'", {t}), 1);
  // The customer link was visible to him and missing from his form, so it counts as removed.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ? AND `entity_type` = 'customer'", {t}), 0);
  // Neither a usable project link nor a betrieb_id came with the form, so the task keeps its
  // stored business.
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `tasks` WHERE `id` = ?", {t}), s.a);
  // Wrong token: nothing changes.
  auto falsch = m.post("/tasks/" + std::to_string(t) + "/edit", "csrf_token=falsch&title=Neu");
  // The raw post avoids the helper that adds a valid token; the handler checks the token before it
  // reads the input or writes.
  EXPECT_EQ(falsch.status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `title` = 'Neu'"), 0);
}

// Every new task belongs to a business: that of its linked project, else
// the one chosen in the form, which offers "none" only to users who see
// every business; a restricted user's task always gets one of his.
TEST_P(Aufgabenseiten, BetriebDerAufgabe) {
  AufgabenStand& s = stand();
  // This user holds both businesses and is still restricted, which separates "has a choice" from
  // "sees every business".
  const int64_t u = s.benutzer("zwei", R"({"tasks":true,"projects.view":true,"betriebe.view":true,"betriebe.unit.)" +
                                           std::to_string(s.a) + R"(":true,"betriebe.unit.)" + std::to_string(s.b) +
                                           R"(":true})");
  s.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?), (?, ?)", {u, s.a, u, s.b});
  Browser zwei(s);
  ASSERT_EQ(zwei.anmelden("zwei").status, 303);

  // The field: both businesses for the user of two, "none" only for the chef.
  auto f = zwei.get("/tasks/new");
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "id=\"af-betrieb\""));
  EXPECT_FALSE(enthaelt(f.body, "– keiner"));
  EXPECT_TRUE(enthaelt(s.chef.get("/tasks/new").body, "– keiner"));
  // One business only: no choice, the business goes along hidden.
  auto einer = s.eng.get("/tasks/new");
  EXPECT_FALSE(enthaelt(einer.body, "id=\"af-betrieb\""));
  // The hidden field keeps the business in the posted form even where there is nothing to choose.
  EXPECT_TRUE(enthaelt(einer.body, "name=\"betrieb_id\" value=\"" + std::to_string(s.a) + "\""));
  // A linked project preselects its business.
  EXPECT_TRUE(enthaelt(zwei.get("/tasks/new?link=project:" + std::to_string(s.pB)).body,
                       "<option value=\"" + std::to_string(s.b) + "\" selected>"));

  const std::string a = std::to_string(s.a), b = std::to_string(s.b), pA = "project:" + std::to_string(s.pA),
                    pB = "project:" + std::to_string(s.pB);
  // Here wer selects the signed-in browser that posts, since the same fields can give different
  // businesses for different users. An erwartet of 0 means the task is stored without a business.
  struct Fall {
    const char* name;
    Browser* wer;
    std::vector<std::pair<std::string, std::string>> felder;
    int64_t erwartet;  // -1: refused with the message below, nothing stored
    std::string meldung;
  };
  // The cases follow the order of decision: a project link beats the field, so betrieb_id a with
  // project B gives b; then the field; then, for a restricted user with nothing or 0, one of his
  // own. Projects A and B together are ambiguous and refused. The unknown business is reported by
  // the earlier check of the form's values, whose wording differs from the message given while the
  // business is being determined.
  const std::vector<Fall> faelle = {
      {"gewählter Betrieb", &zwei, {{"betrieb_id", b}}, s.b, ""},
      {"Projekt geht vor", &zwei, {{"betrieb_id", a}, {"links", pB}}, s.b, ""},
      {"ohne Feld: der aktuelle", &zwei, {}, s.a, ""},
      {"keiner wird ein eigener", &zwei, {{"betrieb_id", "0"}}, s.a, ""},
      {"der eine des Beschränkten", &s.eng, {{"betrieb_id", "0"}}, s.a, ""},
      {"Chef ohne Betrieb", &s.chef, {{"betrieb_id", "0"}}, 0, ""},
      {"Projekte zweier Betriebe", &zwei, {{"links", pA}, {"links", pB}}, -1,
       "Die verknüpften Projekte gehören zu verschiedenen Betrieben"},
      {"unbekannter Betrieb", &s.chef, {{"betrieb_id", "999999"}}, -1, "„Betrieb“: «999999» gibt es nicht."},
      // a record chosen in a link picker that is not there is named, not dropped
      {"unbekannter Kunde", &s.chef, {{"link_customer", "999999"}}, -1, "„Kunde“: «999999» gibt es nicht."},
      {"Projekt, das keine Nummer ist", &s.chef, {{"link_project", "abc"}}, -1, "„Projekt“: «abc» gibt es nicht."},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The case list is const, so the fields are copied before a title is added. The case name in
    // the title lets the refusal branch look for exactly this input in the returned page.
    auto felder = fall.felder;
    felder.insert(felder.begin(), {"title", std::string("Aufgabe ") + fall.name});
    const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `tasks`");
    auto r = fall.wer->postForm("/tasks/new", formular(felder));
    if (fall.erwartet < 0) {
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(enthaelt(r.body, fall.meldung)) << r.body.substr(0, 400);
      EXPECT_TRUE(enthaelt(r.body, std::string("Aufgabe ") + fall.name));  // the input stays
      EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), vorher);
      continue;
    }
    ASSERT_EQ(r.status, 303) << r.body.substr(0, 400);
    const int64_t id = std::stoll(r.location().substr(7));
    // A task without a business has NULL in the column; COALESCE turns it into the 0 the case
    // expects.
    EXPECT_EQ(s.zahl("SELECT COALESCE(`betrieb_id`, 0) FROM `tasks` WHERE `id` = ?", {id}), fall.erwartet);
  }
  // Another business's id in the form is refused before anything is stored.
  const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `tasks`");
  // Expects 403 and not the form with a message: a business the user may not use is raised as
  // Refused, and the create handler shows the form again only for Invalid.
  EXPECT_EQ(s.eng.postForm("/tasks/new", formular({{"title", "fremd"}, {"betrieb_id", b}})).status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), vorher);
}

TEST_P(Aufgabenseiten, ErledigenKommentierenRechte) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "Fertig machen"}, {"description", "**wichtig**"}});
  const std::string pfad = "/tasks/" + std::to_string(t);
  // Sent by hand because the request needs a Referer header. The redirect keeps the path and query
  // of that page, so the filters of the list survive, but not its scheme and host.
  auto r = s.chef.anfrage("POST", pfad + "/complete", "csrf_token=" + s.chef.cookies[auth::kCSRFCookie],
                          {{"Referer", "http://127.0.0.1/tasks?status=&priority=urgent"}});
  EXPECT_EQ(r.location(), "/tasks?status=&priority=urgent");
  // With no referrer to return to, the answer falls back to the plain list; completing a task a
  // second time is no error.
  r = s.chef.postForm(pfad + "/complete");
  EXPECT_EQ(r.location(), "/tasks");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `status` = 'completed'", {t}), 1);
  // The redirect alone does not show that a comment was stored, since the handler also redirects
  // after a failed save. The count below does: the empty comment leaves no row, the second one
  // does.
  EXPECT_EQ(s.chef.postForm(pfad + "/comment", "comment=").status, 303);
  EXPECT_EQ(s.chef.postForm(pfad + "/comment", "comment=Erledigt%21").status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_comments` WHERE `task_id` = ?", {t}), 1);
  auto v = s.chef.get(pfad);
  // The description is rendered as Markdown, so the two asterisks on either side become a strong
  // element.
  EXPECT_NE(v.body.find("<strong>wichtig</strong>"), std::string::npos);
  EXPECT_NE(v.body.find("Erledigt!"), std::string::npos);
  // Without the permission: refused, nothing written.
  Browser ohne = testbasis::angemeldet(s, "ohne", R"({"documents.view":true})");
  EXPECT_EQ(ohne.get("/tasks").status, 403);
  EXPECT_EQ(ohne.postForm(pfad + "/comment", "comment=x").status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_comments` WHERE `task_id` = ?", {t}), 1);
}

TEST_P(Aufgabenseiten, DateienHochladenLadenLoeschen) {
  AufgabenStand& s = stand();
  const int64_t t3 = s.anlegen(s.chef, {{"title", "drei"}});
  const int64_t t4 = s.anlegen(s.chef, {{"title", "vier"}});
  const std::string pfad = "/tasks/" + std::to_string(t3);
  // Three files in one request, one of them of a type that is not allowed: the refusal must not
  // stop the other two from being stored.
  auto r = s.hochladen(s.chef, pfad + "/documents/upload",
                       {{"dokumente", "plan.pdf", "%PDF-1.4 x"}, {"dokumente", "foto.png", "PNG"},
                        {"dokumente", "x.exe", "MZ"}});
  EXPECT_EQ(r.location(), pfad + "#dokumente");
  EXPECT_EQ(flashText(s.chef), "error: Nicht gespeichert: Dateityp von „x.exe“ nicht erlaubt (zulässig: PDF, Bilder, "
                               "Office-Dokumente, Text, CSV, ZIP, XML, E-Mail, CAD) | success: 2 Dokumente hochgeladen.");
  const int64_t pdf = s.zahl("SELECT `id` FROM `task_documents` WHERE `file_name` = 'plan.pdf'");
  // A request without a file part still passes the token check and gets its own message.
  r = s.hochladen(s.chef, pfad + "/documents/upload", {});
  EXPECT_EQ(flashText(s.chef), "error: Bitte eine Datei auswählen.");

  const std::string dok = "/documents/" + std::to_string(pdf);
  auto d = s.chef.get(pfad + dok + "/download?anzeigen=1");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "%PDF-1.4 x");
  // The header keeps a browser from guessing another content type for an uploaded file that is
  // shown in place.
  EXPECT_EQ(d.header.get("X-Content-Type-Options"), "nosniff");
  // The document exists but belongs to the other task. The task id in the path has to match, for
  // download and for delete; the count of 2 below confirms that the refused delete removed
  // nothing.
  EXPECT_EQ(s.chef.get("/tasks/" + std::to_string(t4) + dok + "/download").status, 404);
  EXPECT_EQ(s.chef.postForm("/tasks/" + std::to_string(t4) + dok + "/delete").status, 404);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_documents` WHERE `task_id` = ?", {t3}), 2);
  EXPECT_EQ(s.chef.postForm(pfad + dok + "/delete").status, 303);
  EXPECT_EQ(flashText(s.chef), "success: Dokument gelöscht.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_documents` WHERE `task_id` = ?", {t3}), 1);
}

// A document that does not exist is a 404; a database that fails while it
// is read is no missing document: 500, its text stays in the log, nothing
// is deleted.
TEST_P(Aufgabenseiten, DatenbankfehlerIstKeinFehlendesDokument) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "fünf"}});
  const std::string pfad = "/tasks/" + std::to_string(t);
  ASSERT_EQ(s.hochladen(s.chef, pfad + "/documents/upload", {{"dokumente", "plan.pdf", "%PDF-1.4 x"}}).status, 303);
  // MAX(id) is the file just uploaded, as this test stores a single one.
  const std::string dok = pfad + "/documents/" + std::to_string(s.zahl("SELECT MAX(`id`) FROM `task_documents`"));
  const struct {
    std::string methode, ziel;
  } faelle[] = {{"GET", dok + "/download"}, {"POST", dok + "/delete"}};
  auto senden = [&](const std::string& methode, const std::string& ziel) {
    return methode == "GET" ? s.chef.get(ziel) : s.chef.postForm(ziel);
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.ziel);
    // The part of the target behind the document's own path, "/download" or "/delete", is put onto
    // an id that does not exist, so the same route is tested with a missing record.
    EXPECT_EQ(senden(f.methode, pfad + "/documents/99999" + f.ziel.substr(dok.size())).status, 404);
    testbasis::erwarteDatenbankfehler(s.db, "task_documents", "file_size", [&] { return senden(f.methode, f.ziel); });
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_documents` WHERE `task_id` = ?", {t}), 1);
  // The download works again afterwards, which shows that the failed delete left the file as well
  // as its row.
  EXPECT_EQ(s.chef.get(dok + "/download").status, 200);
}

// A task that does not exist is a 404; a database that fails while it is
// read is no missing task: 500, its text stays in the log.
TEST_P(Aufgabenseiten, DatenbankfehlerIstKeineFehlendeAufgabe) {
  AufgabenStand& s = stand();
  const std::string pfad = "/tasks/" + std::to_string(s.anlegen(s.chef, {{"title", "sechs"}}));
  // The view and the edit form load the task through the same function, which leaves the status to
  // the error it caught; both pages are tried so that neither bypasses it.
  for (const std::string rest : {"", "/edit"}) {
    SCOPED_TRACE(rest);
    ASSERT_EQ(s.chef.get(pfad + rest).status, 200);
    EXPECT_EQ(s.chef.get("/tasks/99999" + rest).status, 404);
    testbasis::erwarteDatenbankfehler(s.db, "tasks", "title", [&] { return s.chef.get(pfad + rest); });
    // The page loads again once the failure is over, so the error came from the database and not
    // from the task.
    EXPECT_EQ(s.chef.get(pfad + rest).status, 200);
  }
}

}  // namespace
}  // namespace kh::web
