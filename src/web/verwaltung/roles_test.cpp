/*
 * Drives the role pages through a simulated browser against a test database and compares the HTTP
 * answers with the rows that end up in `roles`. The page tests start from a fresh RollenStand,
 * whose constructor signs in chef before the first request. Changes that should get past the token
 * check are sent with postForm; refusals are provoked with post and a wrong csrf_token, which must
 * give 403. Success and error notes appear on the page after a redirect, so the tests follow the
 * redirect with a get. The last test calls permMap directly and needs no server.
 */
#include <gtest/gtest.h>

#include "users/users.h"
#include "web/verwaltung/users.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// The Umgebung base is constructed before the member b, so the browser is given an environment
// that already exists.
struct RollenStand : Umgebung {
  Browser b{*this};
  RollenStand() {
    // The full right opens the role pages to chef. His role is not a system role and has exactly
    // one user, which the delete tests rely on.
    benutzer("chef", R"({"*":true})");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  // Callers read the columns by position: 0 id, 1 name, 2 permissions, 3 is_system. An unknown
  // slug gives an empty optional.
  std::optional<db::Row> rolle(const std::string& slug) {
    return db.queryOpt("SELECT `id`, `name`, `permissions`, `is_system` FROM `roles` WHERE `slug` = ?", {slug});
  }
  int64_t anzahl() { return testutil::zeilen(db, "roles"); }
};

TEST(RollenSeiten, AnlegenLeerUndAusVorlage) {
  RollenStand s;
  struct Fall {
    std::string ziel;
    std::string slug;
    std::string name;
    const char* flash;
  } faelle[] = {
      {"/users/roles/new", "neue_rolle", "Neue Rolle", "Rolle angelegt – bitte Name und Berechtigungen festlegen."},
      {"/users/roles/new", "neue_rolle_2", "Neue Rolle", "Rolle angelegt"},
      {"/users/roles/new?vorlage=projektmitarbeit", "projektmitarbeit", "Projektmitarbeit",
       "Rolle aus Vorlage angelegt – Rechte bei Bedarf anpassen und einzelne Betriebe freigeben."},
      {"/users/roles/new?vorlage=projektmitarbeit", "projektmitarbeit_2", "Projektmitarbeit 2", "Rolle aus Vorlage"},
      // a system role of that name exists already
      {"/users/roles/new?vorlage=buchhaltung", "buchhaltung_2", "Buchhaltung 2", "Rolle aus Vorlage"},
  };
  // The cases share one database and depend on their order: the second blank role gets the slug
  // neue_rolle_2 because the first took neue_rolle. A blank role keeps its plain name, while a
  // repeated template also gets the number in its name.
  for (const auto& f : faelle) {
    auto a = s.b.postForm(f.ziel);
    ASSERT_EQ(a.status, 303) << f.ziel;
    auto r = s.rolle(f.slug);
    // ASSERT, since the row is dereferenced right below.
    ASSERT_TRUE(r) << f.slug;
    EXPECT_EQ(r->get<std::string>(1), f.name);
    EXPECT_EQ(r->get<int64_t>(3), 0);
    EXPECT_EQ(a.location(), "/users/roles/" + std::to_string(r->get<int64_t>(0)) + "/edit");
    auto seite = s.b.get(a.location());
    EXPECT_EQ(seite.status, 200);
    EXPECT_NE(seite.body.find(f.flash), std::string::npos) << f.ziel;
  }
  // The rights are compared as stored text, so the alphabetical order of the keys is part of the
  // expectation.
  EXPECT_EQ(s.rolle("projektmitarbeit")->get<std::string>(2),
            R"({"contacts.view":true,"dashboard":true,"documents":true,"projects":true,"tasks":true})");
  // The template may also come in the body.
  auto body = s.b.postForm("/users/roles/new", "vorlage=%20monteur%20");
  // The posted value decodes to monteur with a blank on either side; finding the slug monteur
  // shows that the blanks are trimmed.
  EXPECT_EQ(body.status, 303);
  EXPECT_TRUE(s.rolle("monteur"));

  const int64_t vorher = s.anzahl();
  // An unknown template is answered with a redirect to the list and an error note there, not with
  // an error status.
  auto a = s.b.postForm("/users/roles/new?vorlage=gibt-es-nicht");
  EXPECT_EQ(a.location(), "/users/roles");
  EXPECT_NE(s.b.get("/users/roles").body.find("Rolle konnte nicht angelegt werden: Unbekannte Rollen-Vorlage"),
            std::string::npos);
  EXPECT_EQ(s.b.post("/users/roles/new", "csrf_token=falsch").status, 403);
  EXPECT_EQ(s.anzahl(), vorher);
  // Five table cases plus the one from the body make 6; the two refused requests leave no audit
  // entry.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'role'")
                .get<int64_t>(0),
            6);
}

TEST(RollenSeiten, ListeZeigtVorlagenUndLoeschknopfNurWoErlaubt) {
  RollenStand s;
  s.b.postForm("/users/roles/new");
  auto leer = s.rolle("neue_rolle")->get<int64_t>(0);
  auto seite = s.b.get("/users/roles");
  ASSERT_EQ(seite.status, 200);
  for (const auto& v : users::RollenVorlagen()) {
    EXPECT_NE(seite.body.find("/users/roles/new?vorlage=" + v.Key), std::string::npos) << v.Key;
    std::string name = v.Name;
    // The page shows an ampersand in its escaped form, so the expected name is escaped too. One
    // replacement is enough for names with at most one ampersand.
    if (auto p = name.find('&'); p != std::string::npos) name.replace(p, 1, "&amp;");
    EXPECT_NE(seite.body.find(name), std::string::npos) << v.Key;
  }
  EXPECT_NE(seite.body.find("action=\"/users/roles/" + std::to_string(leer) + "/delete\""), std::string::npos);
  EXPECT_NE(seite.body.find("Rolle „Neue Rolle“ wirklich löschen?"), std::string::npos);
  auto admin = s.rolle("admin")->get<int64_t>(0);
  auto chef = s.db.queryRow("SELECT `role_id` FROM `users` WHERE `username` = 'chef'").get<int64_t>(0);
  // Neither role may offer a delete form: admin is a system role and chef's role is still
  // assigned.
  for (int64_t id : {admin, chef})
    EXPECT_EQ(seite.body.find("action=\"/users/roles/" + std::to_string(id) + "/delete\""), std::string::npos) << id;
}

TEST(RollenSeiten, Loeschen) {
  RollenStand s;
  s.b.postForm("/users/roles/new");
  const int64_t leer = s.rolle("neue_rolle")->get<int64_t>(0);
  const int64_t admin = s.rolle("admin")->get<int64_t>(0);
  const int64_t chef = s.db.queryRow("SELECT `role_id` FROM `users` WHERE `username` = 'chef'").get<int64_t>(0);
  struct Fall {
    std::string pfad;
    int status;
    std::string text;
  } faelle[] = {
      {"/users/roles/abc/delete", 404, "404 page not found\n"},
      {"/users/roles/" + std::to_string(admin) + "/delete", 403, "Systemrollen können nicht gelöscht werden\n"},
      {"/users/roles/" + std::to_string(chef) + "/delete", 403,
       "Rolle ist noch 1 Benutzer(n) zugewiesen und kann nicht gelöscht werden\n"},
      {"/users/roles/9999/delete", 404, "404 page not found\n"},
  };
  const int64_t vorher = s.anzahl();
  for (const auto& f : faelle) {
    auto a = s.b.postForm(f.pfad);
    EXPECT_EQ(a.status, f.status) << f.pfad;
    if (!f.text.empty()) EXPECT_EQ(a.body, f.text) << f.pfad;
  }
  // This role could be deleted, so the 403 can only come from the wrong token.
  EXPECT_EQ(s.b.post("/users/roles/" + std::to_string(leer) + "/delete", "csrf_token=falsch").status, 403);
  EXPECT_EQ(s.anzahl(), vorher);
  auto a = s.b.postForm("/users/roles/" + std::to_string(leer) + "/delete");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/users/roles");
  EXPECT_NE(s.b.get(a.location()).body.find("Rolle gelöscht."), std::string::npos);
  EXPECT_EQ(s.anzahl(), vorher - 1);
}

TEST(RollenSeiten, EditorMitBetriebenUndGepostetenRechten) {
  RollenStand s;
  s.b.postForm("/users/roles/new");
  const int64_t id = s.rolle("neue_rolle")->get<int64_t>(0);
  const std::string pfad = "/users/roles/" + std::to_string(id) + "/edit";

  // Without a business the group "Betriebe" has no per-business keys.
  auto ohne = s.b.get(pfad);
  ASSERT_EQ(ohne.status, 200);
  EXPECT_NE(ohne.body.find("Rolle: Neue Rolle"), std::string::npos);
  EXPECT_NE(ohne.body.find("name=\"permissions[dashboard]\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(ohne.body.find("betriebe.unit."), std::string::npos);

  // Created against the alphabetical order, so the position check below cannot pass merely by
  // order of creation.
  int64_t b2 = s.betrieb("Zweiter Betrieb");
  int64_t b1 = s.betrieb("Alpha Betrieb");
  auto mit = s.b.get(pfad).body;
  auto p1 = mit.find("Betrieb: Alpha Betrieb"), p2 = mit.find("Betrieb: Zweiter Betrieb");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(p1, p2);  // ordered by name
  EXPECT_NE(mit.find("permissions[betriebe.unit." + std::to_string(b1) + "]"), std::string::npos);

  // Keys from both field forms; an empty bracket grants nothing; a key of
  // a business that does not exist is kept.
  auto a = s.b.postForm(pfad, "name=Au%C3%9Fendienst&permissions%5Bbetriebe.unit." + std::to_string(b2) +
                                  "%5D=1&permissions%5B%5D=1&permissions=tasks&permissions%5Bbetriebe.unit.999%5D=1");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/users/roles");
  // The row is still found under its old slug: renaming a role changes the name only.
  auto r = s.rolle("neue_rolle");
  EXPECT_EQ(r->get<std::string>(1), "Außendienst");
  // The posted rights replace the stored ones. The dashboard right, ticked before, is gone because
  // this form did not send it.
  EXPECT_EQ(r->get<std::string>(2), R"({"betriebe.unit.)" + std::to_string(b2) +
                                         R"(":true,"betriebe.unit.999":true,"tasks":true})");
  EXPECT_NE(s.b.get("/users/roles").body.find("Rolle aktualisiert."), std::string::npos);

  // Full access shows its note; system roles are edited like others.
  const int64_t admin = s.rolle("admin")->get<int64_t>(0);
  auto adm = s.b.get("/users/roles/" + std::to_string(admin) + "/edit").body;
  EXPECT_NE(adm.find("Diese Rolle hat Vollzugriff."), std::string::npos);
  EXPECT_NE(adm.find("name=\"permissions[*]\" value=\"1\" checked"), std::string::npos);

  // An over-long name is refused and nothing is stored.
  auto lang = s.b.postForm(pfad, "name=" + std::string(101, 'x') + "&permissions%5Bdashboard%5D=1");
  // 101 characters is one over the limit; the refusal shows the form again with status 200 instead
  // of redirecting.
  EXPECT_EQ(lang.status, 200);
  EXPECT_NE(lang.body.find("Der Rollenname darf höchstens 100 Zeichen lang sein."), std::string::npos);
  EXPECT_EQ(s.rolle("neue_rolle")->get<std::string>(1), "Außendienst");

  for (const char* p : {"/users/roles/abc/edit", "/users/roles/9999/edit"}) {
    EXPECT_EQ(s.b.get(p).status, 404) << p;
    EXPECT_EQ(s.b.postForm(p, "name=x").status, 404) << p;
  }
  EXPECT_EQ(s.b.post(pfad, "csrf_token=falsch&name=x").status, 403);
}

TEST(RollenSeiten, UnlesbareBetriebeSindEinFehler) {
  RollenStand s;
  s.betrieb("Alpha Betrieb");
  // Rights per business are added inside an existing group, so the number of groups stays the same
  // with a business present.
  ASSERT_EQ(permissionGroupsWithBetriebe(*s.srv).size(), users::PermissionGroups().size());
  // Without its businesses a save of the editor would drop the role's
  // rights per business: the editor is not shown.
  s.db.exec("ALTER TABLE `betriebe` RENAME TO `betriebe_weg`");
  // With the table renamed the query fails, and the error must reach the caller instead of
  // yielding groups without businesses.
  EXPECT_THROW(permissionGroupsWithBetriebe(*s.srv), std::exception);
  s.db.exec("ALTER TABLE `betriebe_weg` RENAME TO `betriebe`");
}

TEST(RollenSeiten, PermMap) {
  // Empty text, broken JSON and JSON that is not an object all give an empty map without throwing.
  EXPECT_TRUE(permMap("").empty());
  EXPECT_TRUE(permMap("kaputt").empty());
  EXPECT_TRUE(permMap("[1,2]").empty());
  auto m = permMap(R"({"a":true,"b":false,"c":"ja"})");
  // A false value is kept as false, while the entry c is dropped because its value is a string and
  // not a boolean.
  EXPECT_EQ(m, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
}

}  // namespace
}  // namespace kh::web
