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

struct AufgabenStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, pA = 0, pB = 0, kunde = 0;
  Browser chef{*this}, eng{*this};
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
    const int64_t u = benutzer("eng", R"({"tasks":true,"projects.view":true,"betriebe.view":true,"betriebe.unit.)" +
                                             std::to_string(a) + R"(":true})");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, a});
    EXPECT_EQ(eng.anmelden("eng").status, 303);
  }
  int64_t anlegen(Browser& br, const std::vector<std::pair<std::string, std::string>>& felder) {
    auto r = br.postForm("/tasks/new", formular(felder));
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(7));
  }
  Antwort hochladen(Browser& br, const std::string& ziel, const std::vector<std::tuple<std::string, std::string, std::string>>& dateien,
                    const std::vector<std::pair<std::string, std::string>>& felder = {}) {
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    return br.anfrage("POST", ziel, testbasis::mehrteiligerKoerper(br.cookies[auth::kCSRFCookie], felder, dateien),
                      {{"Content-Type", "multipart/form-data; boundary=XGRENZE"}});
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Aufgabenseiten : public AufBeidenDatenbanken<AufgabenStand> {};
INSTANTIATE_TEST_SUITE_P(Dialekte, Aufgabenseiten, ::testing::Bool(), datenbankName);

TEST_P(Aufgabenseiten, AnlegenMitLinksListeUndFilter) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "Dach prüfen"},
                                       {"status", "completed"},
                                       {"priority", "urgent"},
                                       {"links", "project:" + std::to_string(s.pA)},
                                       {"link_customer", std::to_string(s.kunde)},
                                       {"links", "customer:" + std::to_string(s.kunde)},
                                       {"link_project", "abc"}});
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `status` = 'open'", {t}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ?", {t}), 2);
  s.anlegen(s.chef, {{"title", "   "}});  // blanks are a title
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
  EXPECT_EQ(l.body.find("aufgabe-zeile", l.body.find("Dach prüfen") + 1), std::string::npos);
  // A project of a business the engineer may not see filters nothing.
  l = s.eng.get("/tasks?link=project:" + std::to_string(s.pB));
  EXPECT_EQ(l.body.find("Nur Aufgaben zu"), std::string::npos);
  EXPECT_EQ(s.chef.get("/tasks?status=completed").body.find("Dach prüfen"), std::string::npos);
  EXPECT_EQ(s.chef.get("/tasks/999999").status, 404);
  EXPECT_EQ(s.chef.get("/tasks/x").status, 404);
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
    EXPECT_FALSE(enthaelt(r.body, "<b>x</b>"));
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), vorher);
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
  const int64_t t = s.anlegen(s.chef, {{"title", "Gemeinsam"},
                                       {"links", "project:" + std::to_string(s.pB)},
                                       {"links", "customer:" + std::to_string(s.kunde)}});
  auto f = s.eng.get("/tasks/" + std::to_string(t) + "/edit");
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.body.find("Halle B"), std::string::npos);
  // The engineer removes the customer and adds the project of business B, which is refused.
  auto r = s.eng.postForm("/tasks/" + std::to_string(t) + "/edit",
                          formular({{"title", "Gemeinsam"}, {"status", "waiting"},
                                    {"links", "project:" + std::to_string(s.pA)}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ? AND `entity_type` = 'project'", {t}), 2);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ? AND `entity_type` = 'customer'", {t}), 0);
  // Wrong token: nothing changes.
  auto falsch = s.eng.post("/tasks/" + std::to_string(t) + "/edit", "csrf_token=falsch&title=Neu");
  EXPECT_EQ(falsch.status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `title` = 'Neu'"), 0);
}

TEST_P(Aufgabenseiten, ErledigenKommentierenRechte) {
  AufgabenStand& s = stand();
  const int64_t t = s.anlegen(s.chef, {{"title", "Fertig machen"}, {"description", "**wichtig**"}});
  const std::string pfad = "/tasks/" + std::to_string(t);
  auto r = s.chef.anfrage("POST", pfad + "/complete", "csrf_token=" + s.chef.cookies[auth::kCSRFCookie],
                          {{"Referer", "http://127.0.0.1/tasks?status=&priority=urgent"}});
  EXPECT_EQ(r.location(), "/tasks?status=&priority=urgent");
  r = s.chef.postForm(pfad + "/complete");
  EXPECT_EQ(r.location(), "/tasks");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `status` = 'completed'", {t}), 1);
  EXPECT_EQ(s.chef.postForm(pfad + "/comment", "comment=").status, 303);
  EXPECT_EQ(s.chef.postForm(pfad + "/comment", "comment=Erledigt%21").status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_comments` WHERE `task_id` = ?", {t}), 1);
  auto v = s.chef.get(pfad);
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
  auto r = s.hochladen(s.chef, pfad + "/documents/upload",
                       {{"dokumente", "plan.pdf", "%PDF-1.4 x"}, {"dokumente", "foto.png", "PNG"},
                        {"dokumente", "x.exe", "MZ"}});
  EXPECT_EQ(r.location(), pfad + "#dokumente");
  EXPECT_EQ(flashText(s.chef), "error: Nicht gespeichert: Dateityp von „x.exe“ nicht erlaubt (zulässig: PDF, Bilder, "
                               "Office-Dokumente, Text, CSV, ZIP, XML, E-Mail, CAD) | success: 2 Dokumente hochgeladen.");
  const int64_t pdf = s.zahl("SELECT `id` FROM `task_documents` WHERE `file_name` = 'plan.pdf'");
  r = s.hochladen(s.chef, pfad + "/documents/upload", {});
  EXPECT_EQ(flashText(s.chef), "error: Bitte eine Datei auswählen.");

  const std::string dok = "/documents/" + std::to_string(pdf);
  auto d = s.chef.get(pfad + dok + "/download?anzeigen=1");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "%PDF-1.4 x");
  EXPECT_EQ(d.header.get("X-Content-Type-Options"), "nosniff");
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
  const std::string dok = pfad + "/documents/" + std::to_string(s.zahl("SELECT MAX(`id`) FROM `task_documents`"));
  const struct {
    std::string methode, ziel;
  } faelle[] = {{"GET", dok + "/download"}, {"POST", dok + "/delete"}};
  auto senden = [&](const std::string& methode, const std::string& ziel) {
    return methode == "GET" ? s.chef.get(ziel) : s.chef.postForm(ziel);
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.ziel);
    EXPECT_EQ(senden(f.methode, pfad + "/documents/99999" + f.ziel.substr(dok.size())).status, 404);
    testbasis::erwarteDatenbankfehler(s.db, "task_documents", "file_size", [&] { return senden(f.methode, f.ziel); });
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `task_documents` WHERE `task_id` = ?", {t}), 1);
  EXPECT_EQ(s.chef.get(dok + "/download").status, 200);
}

// A task that does not exist is a 404; a database that fails while it is
// read is no missing task: 500, its text stays in the log.
TEST_P(Aufgabenseiten, DatenbankfehlerIstKeineFehlendeAufgabe) {
  AufgabenStand& s = stand();
  const std::string pfad = "/tasks/" + std::to_string(s.anlegen(s.chef, {{"title", "sechs"}}));
  for (const std::string rest : {"", "/edit"}) {
    SCOPED_TRACE(rest);
    ASSERT_EQ(s.chef.get(pfad + rest).status, 200);
    EXPECT_EQ(s.chef.get("/tasks/99999" + rest).status, 404);
    testbasis::erwarteDatenbankfehler(s.db, "tasks", "title", [&] { return s.chef.get(pfad + rest); });
    EXPECT_EQ(s.chef.get(pfad + rest).status, 200);
  }
}

}  // namespace
}  // namespace kh::web
