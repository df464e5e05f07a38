/*
 * Drives the user and role pages over HTTP against a test database and compares what the pages
 * answer with what the tables then hold. Each page test builds its own BenutzerStand, posts
 * through a Browser and checks the status, the page text and the rows; the last test calls the
 * field check directly. A refused form comes back as status 200 with its message in the page, a
 * stored one as a 303 whose notice appears on the page it leads to, and a missing right as a plain
 * 403. The tests build their forms as field lists, so one case can differ from a valid form in a
 * single field.
 */
#include <gtest/gtest.h>

#include "schema/datenarten.h"

#include "auth/password.h"
#include "betriebe/stamm/zugriff.h"
#include "httpd/http.h"
#include "users/users.h"
#include "web/verwaltung/users.h"
#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;
using testbasis::formular;

using Felder = std::vector<std::pair<std::string, std::string>>;

// The signed-in "chef" is the only active user administrator (the
// installation's own "admin" is switched off).
struct BenutzerStand : Umgebung {
  // The base Umgebung is complete before the members are built, so the browser can take the
  // environment here and the constructor body can already use the database.
  int64_t chef = 0;
  Browser b{*this};

  BenutzerStand() {
    // The own "admin" must be off before a test starts: as an active holder of "*" it would count
    // as a second administrator, and the refusals about the last one would not appear.
    db.exec("UPDATE `users` SET `is_active` = 0 WHERE `username` = 'admin'");
    chef = benutzer("chef", R"({"users":true,"dashboard":true,"betriebe":true})");
    // EXPECT instead of ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor. A failed sign-in therefore does not stop the test; its later requests
    // fail as well.
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  int64_t zahl(const std::string& sql, db::Params p = {}) { return testutil::zahl(db, sql, p); }
  int64_t rolleVon(int64_t user) { return zahl("SELECT `role_id` FROM `users` WHERE `id` = ?", {user}); }
  int64_t benutzerAnzahl() { return zahl("SELECT COUNT(*) FROM `users`"); }
  // The fields of the edit form of a stored user, as the page would send them.
  Felder formular(int64_t id) {
    // Reads the stored state at each call, so a form fetched after a save already holds the saved
    // values. No password is among the fields, and the switch for all businesses is always on,
    // whatever is stored: a test about a restricted user has to remove "betrieb_access_all" first.
    auto u = users::Repository(db).Get(id);
    Felder f{{"username", u.Username},
             {"display_name", u.DisplayName},
             {"email", u.Email},
             {"role_id", std::to_string(u.RoleID)},
             {"search_delay_ms", std::to_string(u.SearchDelayMs)},
             {"betrieb_auswahl", "1"},
             {"betrieb_access_all", "1"}};
    // A checkbox that is off sends no field at all, so an inactive account is expressed by leaving
    // the name out, not by a value such as "0".
    if (u.IsActive) f.push_back({"is_active", "1"});
    return f;
  }
  // The qualified name is needed: inside this struct the member formular(int64_t) hides the free
  // function of the same name that encodes the fields. Requests sent here always act as "chef".
  Antwort senden(const std::string& pfad, const Felder& f) { return b.postForm(pfad, testbasis::formular(f)); }
  // The flash messages of the next page.
  std::string naechsteSeite(const Antwort& a) { return b.get(a.location()).body; }
};

// A valid form without any business field. Tests rely on the fixed values: the row is looked up by
// the name "neu", and the sign-in uses the password given here.
Felder neuerBenutzer(int64_t rolle) {
  return {{"username", "neu"},         {"display_name", "Neue Kollegin"}, {"email", "neu@example.test"},
          {"password", "Passwort-123"}, {"role_id", std::to_string(rolle)}, {"search_delay_ms", "100"},
          {"is_active", "1"}};
}

// Overwrites the first field of that name or appends a new one, so the name does not appear twice
// through it. Repeated fields such as "betrieb_ids[]" have to be added with push_back instead,
// since a second setze would replace the first tick.
void setze(Felder& f, const std::string& k, const std::string& v) {
  for (auto& [name, wert] : f)
    if (name == k) {
      wert = v;
      return;
    }
  f.push_back({k, v});
}

// Removes every field of that name, not just the first, and does nothing when there is none.
void entferne(Felder& f, const std::string& k) {
  std::erase_if(f, [&](const auto& p) { return p.first == k; });
}

// "users.view" and "settings.view" do not open these pages; the user reads neither the lists nor
// the forms. The 403 carries a fixed plain text, which is compared in full.
TEST(BenutzerSeiten, OhneRechtKeinZugang) {
  BenutzerStand s;
  s.benutzer("leser", R"({"dashboard":true,"settings.view":true,"users.view":true})");
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  Browser leser(s);
  leser.anmelden("leser");
  const int64_t vorher = s.benutzerAnzahl();
  for (const std::string& pfad : std::vector<std::string>{"/users", "/users/new", "/users/roles", "/users/" + std::to_string(otto) + "/edit",
                                 "/users/roles/1/edit", "/gdpr"}) {
    auto a = leser.get(pfad);
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, "Keine Berechtigung für diese Aktion.\n") << pfad;
  }
  // The fields are valid and the role exists, so only the missing right can refuse this request.
  // The two counts further down show that nothing was written despite the posts.
  auto f = neuerBenutzer(s.rolleVon(otto));
  EXPECT_EQ(leser.postForm("/users/new", formular(f)).status, 403);
  EXPECT_EQ(leser.postForm("/users/" + std::to_string(otto) + "/deactivate").status, 403);
  EXPECT_EQ(leser.postForm("/users/roles/new").status, 403);
  EXPECT_EQ(s.benutzerAnzahl(), vorher);
  EXPECT_EQ(s.zahl("SELECT `is_active` FROM `users` WHERE `id` = ?", {otto}), 1);
  // Without a session every page leads to the sign-in.
  Browser fremd(s);
  EXPECT_EQ(fremd.get("/users").location(), "/login");
  EXPECT_EQ(fremd.get("/system/info").location(), "/login");
}

TEST(BenutzerSeiten, ListeUndFormular) {
  BenutzerStand s;
  s.benutzer("otto", R"({"dashboard":true})");
  // The seconds are 59 on purpose: the list has to show 14:30, so the time is cut to the minute
  // and not rounded up to 14:31. The second factor is switched on for the green shield icon.
  s.db.exec("UPDATE `users` SET `last_login` = '2026-03-05 14:30:59', `totp_enabled` = 1 WHERE `username` = 'otto'");
  auto a = s.b.get("/users");
  ASSERT_EQ(a.status, 200);
  for (const char* text : {"Benutzerverwaltung", "Anzeige otto", "otto@example.test", "Rolle otto", "05.03.2026 14:30",
                           "href=\"/users/new\"", "href=\"/users/roles\"", "bi-shield-check text-success"})
    EXPECT_NE(a.body.find(text), std::string::npos) << text;

  // Without any business the form has no business card.
  auto neu = s.b.get("/users/new");
  // 300 is the search delay a new form offers. The sign-in security card belongs to a stored user
  // and is missing here, while the edit form below has it.
  ASSERT_EQ(neu.status, 200);
  EXPECT_NE(neu.body.find("Benutzer anlegen"), std::string::npos);
  EXPECT_NE(neu.body.find("value=\"300\""), std::string::npos);
  EXPECT_EQ(neu.body.find("Sichtbare Betriebe"), std::string::npos);
  EXPECT_EQ(neu.body.find("Anmeldesicherheit"), std::string::npos);

  // Created only now, because the checks above need a database without any business.
  s.betrieb("Inaktiver Betrieb");
  s.db.exec("UPDATE `betriebe` SET `is_active` = 0");
  auto bearbeiten = s.b.get("/users/" + std::to_string(s.chef) + "/edit");
  ASSERT_EQ(bearbeiten.status, 200);
  EXPECT_NE(bearbeiten.body.find("Benutzer bearbeiten"), std::string::npos);
  EXPECT_NE(bearbeiten.body.find("Anmeldesicherheit"), std::string::npos);
  EXPECT_NE(bearbeiten.body.find("Leer lassen = unverändert."), std::string::npos);
  // every business, inactive ones too
  EXPECT_NE(bearbeiten.body.find("Inaktiver Betrieb"), std::string::npos);

  // An id that is no number and an id nobody has give the same answer, so the page does not tell
  // the two apart.
  for (const char* pfad : {"/users/abc/edit", "/users/9999/edit"}) {
    auto n = s.b.get(pfad);
    EXPECT_EQ(n.status, 404) << pfad;
    EXPECT_EQ(n.body, "404 page not found\n") << pfad;
  }
}

// Follows one new user through the whole path: form, notice, row, password hash, business access,
// audit entry, first sign-in and the edit form filled again from the stored state.
TEST(BenutzerSeiten, AnlegenMitBetriebsauswahl) {
  BenutzerStand s;
  int64_t b1 = s.betrieb("Erster Betrieb");
  s.betrieb("Zweiter Betrieb");
  int64_t rolle = s.rolleVon(s.benutzer("otto", R"({"betriebe":true})"));
  auto f = neuerBenutzer(rolle);
  // This marker says that the form showed the businesses. With it and without "betrieb_access_all"
  // the ticked ids become the restriction, here the first business alone.
  f.push_back({"betrieb_auswahl", "1"});
  f.push_back({"betrieb_ids[]", std::to_string(b1)});
  auto a = s.senden("/users/new", f);
  ASSERT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(a.location(), "/users");
  EXPECT_NE(s.naechsteSeite(a).find("Benutzer angelegt."), std::string::npos);

  auto row = s.db.queryRow(
      "SELECT `id`, `display_name`, `email`, `role_id`, `is_active`, `search_delay_ms`, `password_hash` FROM `users` "
      "WHERE `username` = 'neu'");
  int64_t id = row.get<int64_t>(0);
  EXPECT_EQ(row.get<std::string>(1), "Neue Kollegin");
  EXPECT_EQ(row.get<std::string>(2), "neu@example.test");
  EXPECT_EQ(row.get<int64_t>(3), rolle);
  EXPECT_EQ(row.get<int64_t>(4), 1);
  EXPECT_EQ(row.get<int64_t>(5), 100);
  // The hash cannot be compared with a fixed text, so the posted password is verified against it.
  EXPECT_TRUE(auth::VerifyPassword("Passwort-123", row.get<std::string>(6)));
  auto freigabe = betriebe::UserBetriebIDs(s.db, id);
  EXPECT_TRUE(freigabe.Restricted);
  EXPECT_EQ(freigabe.IDs, std::vector<int64_t>{b1});
  // The newest entry about a user is the one just written. "entity_id" is read as text and names
  // the new account, while "user_id" names the one who acted, here chef.
  auto audit = s.db.queryRow(
      "SELECT `action`, `entity_type`, `entity_id`, `user_id` FROM `audit_log` WHERE `entity_type` = 'user' ORDER BY "
      "`id` DESC LIMIT 1");
  EXPECT_EQ(audit.get<std::string>(0), "create");
  EXPECT_EQ(audit.get<std::string>(2), std::to_string(id));
  EXPECT_EQ(audit.get<int64_t>(3), s.chef);

  // The new user signs in and sees the one business only.
  Browser neu(s);
  neu.get("/login");
  EXPECT_EQ(neu.postForm("/login", "username=neu&password=Passwort-123").status, 303);
  auto seite = neu.get("/system/info");
  EXPECT_EQ(seite.status, 200);
  EXPECT_EQ(seite.body.find("Zweiter Betrieb"), std::string::npos);

  // The edit form shows the stored selection with the switch off.
  auto form = s.b.get("/users/" + std::to_string(id) + "/edit").body;
  // Both searches depend on the template writing name, value and "checked" in exactly this order
  // with single blanks. If that markup changes, the texts here have to change with it.
  EXPECT_NE(form.find("name=\"betrieb_ids[]\" value=\"" + std::to_string(b1) + "\" checked"), std::string::npos);
  EXPECT_EQ(form.find("name=\"betrieb_access_all\" value=\"1\" checked"), std::string::npos);
}

TEST(BenutzerSeiten, AnlegenVerweigertUndAendertNichts) {
  BenutzerStand s;
  // The role of chef himself, so that the right to pass on the role is not in question and each
  // case fails on its one altered field only.
  int64_t rolle = s.rolleVon(s.chef);
  // One case per rule: the field to replace, the value and the text expected in the page. The long
  // values sit just above the limits: 101 and 201 characters, and 251 + 5 = 256 for the address
  // with a limit of 255. The line break in the last address must not get through, as it could
  // start a new header in a mail.
  struct Fall {
    const char* feld;
    std::string wert;
    std::string meldung;
  } faelle[] = {
      // 9 characters in 13 bytes stay below the minimum of 10
      {"password", "Päßwörtäü", "Passwort muss mindestens 10 Zeichen lang sein."},
      {"email", "chef@example.test", "Es existiert bereits ein Benutzer mit der E-Mail-Adresse chef@example.test."},
      {"username", "chef", "Der Benutzername „chef“ ist bereits vergeben."},
      {"username", std::string(101, 'u'), "Der Benutzername darf höchstens 100 Zeichen lang sein."},
      {"display_name", std::string(201, 'd'), "Der Anzeigename darf höchstens 200 Zeichen lang sein."},
      {"email", std::string(251, 'e') + "@x.de", "Die E-Mail-Adresse darf höchstens 255 Zeichen lang sein."},
      {"email", "keine-adresse", "Die E-Mail-Adresse „keine-adresse“ ist ungültig."},
      {"email", "zwei@@example.test", "Die E-Mail-Adresse „zwei@@example.test“ ist ungültig."},
      {"email", "mit leer@example.test", "Die E-Mail-Adresse „mit leer@example.test“ ist ungültig."},
      {"email", "a@b.de\r\nBcc: x@y.de", "ist ungültig."},
  };
  const int64_t vorher = s.benutzerAnzahl();
  for (const auto& f : faelle) {
    auto felder = neuerBenutzer(rolle);
    setze(felder, f.feld, f.wert);
    // 1500 differs from the default 300 and from the 100 of the base form, so finding it in the
    // answer proves that the posted value was put back into the field.
    setze(felder, "search_delay_ms", "1500");
    auto a = s.senden("/users/new", felder);
    EXPECT_EQ(a.status, 200) << f.meldung;
    EXPECT_NE(a.body.find(f.meldung), std::string::npos) << f.meldung;
    EXPECT_NE(a.body.find("alert-danger"), std::string::npos);
    // the posted number comes back, the password never
    EXPECT_NE(a.body.find("value=\"1500\""), std::string::npos) << f.meldung;
    EXPECT_EQ(a.body.find("Passwort-123"), std::string::npos);
    EXPECT_EQ(s.benutzerAnzahl(), vorher) << f.meldung;
  }
  // A body that cannot be read and a stale token.
  EXPECT_EQ(s.b.anfrage("POST", "/users/new", "kaputt", {{"Content-Type", "multipart/form-data; boundary=x"}}).status,
            400);
  // The fields are valid and only the token is wrong, so the 403 comes from the token check. post
  // sends the body as given, so the test can put its own token there.
  auto fremd = s.b.post("/users/new", "csrf_token=falsch&" + formular(neuerBenutzer(rolle)));
  EXPECT_EQ(fremd.status, 403);
  EXPECT_EQ(s.benutzerAnzahl(), vorher);
}

// A business that does not exist, ticked beside a real one, is refused by
// both forms with the field named; neither the new user nor the access of
// the stored one is written.
TEST(BenutzerSeiten, UnbekannterBetriebVerweigert) {
  BenutzerStand s;
  const int64_t b1 = s.betrieb("Erster Betrieb");
  const int64_t otto = s.benutzer("otto", R"({"betriebe":true})");
  // Otto needs a stored restriction before the test, otherwise a refused save that had already
  // cleared his access would go unnoticed.
  betriebe::SetUserBetriebIDs(s.db, otto, {b1});
  const int64_t rolle = s.rolleVon(otto);
  const std::string meldung = "„Sichtbare Betriebe“: «777» gibt es nicht.";
  // Packs two counts into one number: the tens tell whether the access to the first business is
  // still there, the units whether a row for 777 appeared. 10 is the untouched state; 0 would mean
  // the old access is lost, 11 that the unknown business was stored beside it.
  const auto zugang = [&] {
    return s.zahl("SELECT COUNT(*) FROM `user_betrieb_access` WHERE `user_id` = ? AND `betrieb_id` = ?", {otto, b1}) *
               10 +
           s.zahl("SELECT COUNT(*) FROM `user_betrieb_access` WHERE `betrieb_id` = 777");
  };
  ASSERT_EQ(zugang(), 10);
  const int64_t vorher = s.benutzerAnzahl();
  // "edit" is only a mark for the second round; the real path with the id of otto is put together
  // when the form is sent.
  for (const char* pfad : {"/users/new", "edit"}) {
    SCOPED_TRACE(pfad);
    const bool neu = std::string(pfad) == "/users/new";
    Felder f = neu ? neuerBenutzer(rolle) : s.formular(otto);
    // Does nothing for the new user, whose form lacks the switch. For the stored one it has to go,
    // because with the switch on the ticked ids would not decide the access.
    entferne(f, "betrieb_access_all");
    setze(f, "betrieb_auswahl", "1");
    f.push_back({"betrieb_ids[]", "777"});
    if (!neu) f.push_back({"betrieb_ids[]", std::to_string(b1)});
    const auto a = s.senden(neu ? std::string(pfad) : "/users/" + std::to_string(otto) + "/edit", f);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find(meldung), std::string::npos) << a.body.substr(0, 400);
    EXPECT_EQ(s.benutzerAnzahl(), vorher);
    EXPECT_EQ(zugang(), 10);
  }
}

TEST(BenutzerSeiten, AendernSuchverzoegerungUndDoppelteNamen) {
  BenutzerStand s;
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  s.benutzer("anna", R"({"dashboard":true})");
  const std::string pfad = "/users/" + std::to_string(otto) + "/edit";
  // A delay outside 100 to 2000 ms or no number is named with the input
  // kept and nothing changes; an empty one is 300.
  struct Fall {
    // The cases run one after the other on the same account. "750" is stored, the five refused
    // inputs leave it at 750, and the empty field at the end sets it to 300.
    const char* eingabe;
    int64_t gespeichert;  // 0: refused
  } faelle[] = {{"750", 750}, {"50", 0}, {"0", 0}, {"abc", 0}, {"5000", 0}, {"1e6", 0}, {"", 300}};
  for (const auto& f : faelle) {
    auto felder = s.formular(otto);
    setze(felder, "search_delay_ms", f.eingabe);
    const int64_t vorher = s.zahl("SELECT `search_delay_ms` FROM `users` WHERE `id` = ?", {otto});
    auto a = s.senden(pfad, felder);
    // 0 can serve as the mark for "refused" because it lies below the smallest allowed delay of
    // 100 and so is never a stored result.
    if (f.gespeichert == 0) {
      EXPECT_EQ(a.status, 200) << f.eingabe;
      EXPECT_NE(a.body.find("„Suchverzögerung“: «" + std::string(f.eingabe) + "»"), std::string::npos) << f.eingabe;
      EXPECT_NE(a.body.find("value=\"" + std::string(f.eingabe) + "\""), std::string::npos) << f.eingabe;
      EXPECT_EQ(s.zahl("SELECT `search_delay_ms` FROM `users` WHERE `id` = ?", {otto}), vorher) << f.eingabe;
      continue;
    }
    ASSERT_EQ(a.status, 303) << f.eingabe << a.body;
    EXPECT_EQ(s.zahl("SELECT `search_delay_ms` FROM `users` WHERE `id` = ?", {otto}), f.gespeichert) << f.eingabe;
  }
  // Saving the form unchanged has to work: the account's own name and address are already in the
  // table and must not count as taken by somebody else.
  EXPECT_NE(s.naechsteSeite(s.senden(pfad, s.formular(otto))).find("Benutzer aktualisiert."), std::string::npos);

  // Each of the three refusals starts from a fresh form, so the altered field of one case does not
  // reach the next. The address is the one the test environment gives to "anna".
  auto felder = s.formular(otto);
  setze(felder, "email", "anna@example.test");
  auto a = s.senden(pfad, felder);
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Es existiert bereits ein anderer Benutzer mit der E-Mail-Adresse anna@example.test."),
            std::string::npos);
  felder = s.formular(otto);
  setze(felder, "username", "anna");
  EXPECT_NE(s.senden(pfad, felder).body.find("Der Benutzername „anna“ ist bereits vergeben."), std::string::npos);
  felder = s.formular(otto);
  setze(felder, "password", "kurz");
  EXPECT_NE(s.senden(pfad, felder).body.find("Passwort muss mindestens 10 Zeichen lang sein."), std::string::npos);
  // One count covers all three refusals: it is 1 only if both the name and the address of otto are
  // still the old ones.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `users` WHERE `id` = ? AND `username` = 'otto' AND `email` = "
                   "'otto@example.test'",
                   {otto}),
            1);
  for (const char* p : {"/users/abc/edit", "/users/9999/edit"}) EXPECT_EQ(s.senden(p, s.formular(otto)).status, 404);
}

// Chef is the only active administrator here. The same form that switches him off is sent three
// times: refused when he is alone, refused again beside a user with only a sub-key, and accepted
// once a second real administrator exists.
TEST(BenutzerSeiten, AussperrSchutzBeimAendern) {
  BenutzerStand s;
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  const int64_t ottoRolle = s.rolleVon(otto);
  const int64_t chefRolle = s.rolleVon(s.chef);
  const std::string pfad = "/users/" + std::to_string(s.chef) + "/edit";

  auto ohneRecht = s.formular(s.chef);
  setze(ohneRecht, "role_id", std::to_string(ottoRolle));
  auto inaktiv = s.formular(s.chef);
  entferne(inaktiv, "is_active");
  // The two forms meet different rules. Changing one's own role is refused by the rule on the own
  // account, switching oneself off by the rule on the last administrator.
  struct {
    const Felder* felder;
    std::string meldung;
  } faelle[] = {{&ohneRecht, "Die eigene Rolle kann nicht geändert werden."}, {&inaktiv, users::kLetzterAdminAenderung}};
  for (const auto& f : faelle) {
    auto a = s.senden(pfad, *f.felder);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find(f.meldung), std::string::npos) << f.meldung;
    EXPECT_EQ(s.rolleVon(s.chef), chefRolle);
    EXPECT_EQ(s.zahl("SELECT `is_active` FROM `users` WHERE `id` = ?", {s.chef}), 1);
  }
  // Removing "users" from the role of the last administrator.
  auto r = s.senden("/users/roles/" + std::to_string(chefRolle) + "/edit",
                    {{"name", "Umbenannt"}, {"permissions[dashboard]", "1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(users::kLetzterAdminRechte), std::string::npos);
  EXPECT_NE(r.body.find("value=\"Umbenannt\""), std::string::npos);  // the form keeps what was typed
  // The new name and the reduced rights came in one post. The name in the table is the old one, so
  // a refusal of the rights also keeps the rest of the form from being stored.
  EXPECT_EQ(s.db.queryRow("SELECT `name` FROM `roles` WHERE `id` = ?", {chefRolle}).get<std::string>(0), "Rolle chef");

  // A sub-key such as "users.view" is no user administration.
  s.benutzer("halb", R"({"users.view":true})");
  EXPECT_NE(s.senden(pfad, inaktiv).body.find(users::kLetzterAdminAenderung), std::string::npos);

  // With a second active administrator the change goes through.
  s.benutzer("zweite", R"({"*":true})");
  // The form is the very one refused above; only the number of administrators has changed. An
  // account with "*" counts as one, even without the key "users".
  auto a = s.senden(pfad, inaktiv);
  EXPECT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(s.zahl("SELECT `is_active` FROM `users` WHERE `id` = ?", {s.chef}), 0);
  // chef has lost the page with that
  EXPECT_NE(s.b.get("/users").status, 200);
}

// Counterpart to the refusal in the test before: with a second administrator chef may take "users"
// away from his own role. He may edit the rights of that role although he may not assign himself
// another one.
TEST(BenutzerSeiten, RollenrechtSchutzMitZweitemAdmin) {
  BenutzerStand s;
  const int64_t chefRolle = s.rolleVon(s.chef);
  s.benutzer("zweite", R"({"*":true})");
  auto r = s.senden("/users/roles/" + std::to_string(chefRolle) + "/edit",
                    {{"name", "Nur noch Dashboard"}, {"permissions[dashboard]", "1"}});
  EXPECT_EQ(r.status, 303);
  // The stored text holds the ticked keys only. Keys left out of the form are dropped and not
  // written as false.
  EXPECT_EQ(s.db.queryRow("SELECT `permissions` FROM `roles` WHERE `id` = ?", {chefRolle}).get<std::string>(0),
            R"({"dashboard":true})");
}

// A user administrator restricted to one business, whose role holds only
// "users" and "betriebe", passes on nothing beyond that: not to himself,
// not to others, not through roles.
TEST(BenutzerSeiten, NurEigeneRechteUndBetriebeVergeben) {
  BenutzerStand s;
  int64_t b1 = s.betrieb("Erster Betrieb");
  int64_t b2 = s.betrieb("Zweiter Betrieb");
  int64_t klaus = s.benutzer("klaus", R"({"users":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, klaus, {b1});
  const int64_t klausRolle = s.rolleVon(klaus);
  // The role of the installation's own account holds "*", which klaus does not, so giving it away
  // exceeds his rights.
  const int64_t adminRolle = s.zahl("SELECT `role_id` FROM `users` WHERE `username` = 'admin'");
  // A separate role with exactly the rights of klaus. Assigning it passes the check of the rights,
  // so the cases that use it can fail only on the businesses.
  const int64_t gleicheRolle = s.rolleVon(s.benutzer("gleich", R"({"users":true,"betriebe":true})"));
  Browser k(s);
  ASSERT_EQ(k.anmelden("klaus").status, 303);
  // Sends as klaus; s.senden would act as chef, who is not restricted.
  auto senden = [&](const std::string& pfad, const Felder& f) { return k.postForm(pfad, formular(f)); };
  const std::string selbst = "/users/" + std::to_string(klaus) + "/edit";
  // The form of klaus as it is stored. The common form always carries the switch for every
  // business, so it is replaced by the one business he has.
  auto eigenes = [&] {
    Felder f = s.formular(klaus);
    entferne(f, "betrieb_access_all");
    f.push_back({"betrieb_ids[]", std::to_string(b1)});
    return f;
  };
  // An empty `betrieb` stands for the switch "all businesses", any other text is the id of the one
  // ticked business.
  auto neu = [&](int64_t rolle, const std::string& betrieb) {
    Felder f = neuerBenutzer(rolle);
    f.push_back({"betrieb_auswahl", "1"});
    if (betrieb.empty())
      f.push_back({"betrieb_access_all", "1"});
    else
      f.push_back({"betrieb_ids[]", betrieb});
    return f;
  };
  // Three copies of the unchanged own form, each then altered in one point: another role, the
  // second business beside the first, or the switch for all businesses.
  Felder eigeneRolle = eigenes(), eigeneBetriebe = eigenes(), alleBetriebe = eigenes();
  setze(eigeneRolle, "role_id", std::to_string(adminRolle));
  eigeneBetriebe.push_back({"betrieb_ids[]", std::to_string(b2)});
  alleBetriebe.push_back({"betrieb_access_all", "1"});
  struct {
    std::string pfad;
    Felder felder;
    const char* meldung;
  } faelle[] = {
      {selbst, eigeneRolle, "Die eigene Rolle kann nicht geändert werden."},
      {selbst, eigeneBetriebe, "Die eigenen sichtbaren Betriebe können nicht geändert werden."},
      {selbst, alleBetriebe, "Die eigenen sichtbaren Betriebe können nicht geändert werden."},
      {"/users/new", neu(adminRolle, std::to_string(b1)), "„*“ gehört nicht dazu."},
      {"/users/new", neu(gleicheRolle, std::to_string(b2)), "Sie können nur Betriebe freigeben, die Sie selbst sehen."},
      {"/users/new", neu(gleicheRolle, ""), "„Zugriff auf alle Betriebe“ kann nur vergeben, wer selbst alle Betriebe sieht."},
  };
  const int64_t vorher = s.benutzerAnzahl();
  for (auto& f : faelle) {
    auto a = senden(f.pfad, f.felder);
    EXPECT_EQ(a.status, 200) << f.pfad << " " << f.meldung;
    EXPECT_NE(a.body.find(f.meldung), std::string::npos) << f.pfad << " " << f.meldung;
  }
  // A user who sees businesses beyond his (here: every business) is out of
  // his reach, whatever rights either holds.
  for (const std::string pfad : {"/users/" + std::to_string(s.chef) + "/edit", "/users/" + std::to_string(s.chef) + "/deactivate"}) {
    // Deactivation takes no fields, so only the edit path gets a form. That form is the stored
    // state of chef: the refusal does not depend on anything being changed.
    auto a = pfad.ends_with("/edit") ? senden(pfad, s.formular(s.chef)) : k.postForm(pfad);
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n") << pfad;
  }
  EXPECT_EQ(k.get("/users/" + std::to_string(s.chef) + "/edit").status, 403);
  // Roles are held by users of every business: changed only without
  // business restriction, his own as any other.
  const int64_t rollen = s.zahl("SELECT COUNT(*) FROM `roles`");
  // Own role with "*" added, the role of chef with a right klaus does hold, and a new role from a
  // template: all three give the same text. The restriction to single businesses decides, not the
  // rights that are ticked.
  for (const auto& [pfad, felder] : std::vector<std::pair<std::string, Felder>>{
           {"/users/roles/" + std::to_string(klausRolle) + "/edit",
            {{"name", "Rolle klaus"}, {"permissions[users]", "1"}, {"permissions[betriebe]", "1"}, {"permissions[*]", "1"}}},
           {"/users/roles/" + std::to_string(s.rolleVon(s.chef)) + "/edit", {{"name", "Rolle chef"}, {"permissions[users]", "1"}}},
           {"/users/roles/new", {{"vorlage", "buchhaltung"}}}}) {
    auto a = senden(pfad, felder);
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n") << pfad;
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `roles`"), rollen);
  EXPECT_EQ(s.benutzerAnzahl(), vorher);
  EXPECT_EQ(s.rolleVon(klaus), klausRolle);
  auto freigabe = betriebe::UserBetriebIDs(s.db, klaus);
  EXPECT_TRUE(freigabe.Restricted);
  EXPECT_EQ(freigabe.IDs, std::vector<int64_t>{b1});
  EXPECT_EQ(s.db.queryRow("SELECT `permissions` FROM `roles` WHERE `id` = ?", {klausRolle}).get<std::string>(0),
            R"({"users":true,"betriebe":true})");

  // What he holds himself he may pass on; his own unchanged form saves.
  auto ok = senden("/users/new", neu(gleicheRolle, std::to_string(b1)));
  EXPECT_EQ(ok.status, 303) << ok.body;
  EXPECT_EQ(s.benutzerAnzahl(), vorher + 1);
  // The own role and businesses are present in this form too, but equal to the stored ones. The
  // rules on the own account refuse a change, not the mere presence of the fields.
  EXPECT_EQ(senden(selbst, eigenes()).status, 303);
  // An administrator with full access grants everything.
  s.benutzer("voll", R"({"*":true})");
  Browser voll(s);
  ASSERT_EQ(voll.anmelden("voll").status, 303);
  // Sends the same form klaus was refused above. From an account with "*" and no business
  // restriction it goes through and gives him the administrator role.
  EXPECT_EQ(voll.postForm(selbst, formular(eigeneRolle)).status, 303);
  EXPECT_EQ(s.rolleVon(klaus), adminRolle);
}

TEST(BenutzerSeiten, SitzungenNachPasswortUndAbschalten) {
  BenutzerStand s;
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  Browser o(s);
  o.anmelden("otto");
  ASSERT_EQ(o.get("/dashboard").status, 200);
  // A second session of the same account, needed to show that a change of the own password treats
  // the acting session differently from the others.
  Browser chef2(s);
  chef2.anmelden("chef");
  ASSERT_EQ(chef2.get("/users").status, 200);

  // A new password for somebody else ends that user's sessions.
  auto f = s.formular(otto);
  setze(f, "password", "Neues-Passwort-1");
  ASSERT_EQ(s.senden("/users/" + std::to_string(otto) + "/edit", f).status, 303);
  EXPECT_EQ(o.get("/dashboard").location(), "/login");

  // A new password for oneself keeps this session and ends the others.
  f = s.formular(s.chef);
  setze(f, "password", "Eigenes-Passwort-1");
  ASSERT_EQ(s.senden("/users/" + std::to_string(s.chef) + "/edit", f).status, 303);
  EXPECT_EQ(s.b.get("/users").status, 200);
  EXPECT_EQ(chef2.get("/users").location(), "/login");

  // Switching an account off ends its sessions at once.
  o.get("/login");
  ASSERT_EQ(o.postForm("/login", "username=otto&password=Neues-Passwort-1").status, 303);
  ASSERT_EQ(o.get("/dashboard").status, 200);
  // Read again, so the form carries no password and this save changes nothing but the active flag.
  f = s.formular(otto);
  entferne(f, "is_active");
  ASSERT_EQ(s.senden("/users/" + std::to_string(otto) + "/edit", f).status, 303);
  // Looks at the table before otto sends another request. The sessions are revoked by the save
  // itself, not only when the browser comes back.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `user_sessions` WHERE `user_id` = ? AND `revoked_at` IS NULL", {otto}), 0);
  EXPECT_EQ(o.get("/dashboard").location(), "/login");
}

TEST(BenutzerSeiten, Deaktivieren) {
  BenutzerStand s;
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  Browser o(s);
  o.anmelden("otto");
  // With `csrf` off the request carries a wrong token. An empty `text` means that the body is not
  // compared.
  struct Fall {
    std::string pfad;
    bool csrf;
    int status;
    std::string text;
  } faelle[] = {
      {"/users/abc/deactivate", true, 404, "404 page not found\n"},
      {"/users/9999/deactivate", true, 404, "404 page not found\n"},
      {"/users/" + std::to_string(s.chef) + "/deactivate", true, 403, "Eigenes Konto kann nicht deaktiviert werden.\n"},
      {"/users/" + std::to_string(otto) + "/deactivate", false, 403, ""},
  };
  for (const auto& f : faelle) {
    auto a = f.csrf ? s.b.postForm(f.pfad) : s.b.post(f.pfad, "csrf_token=falsch");
    EXPECT_EQ(a.status, f.status) << f.pfad;
    if (!f.text.empty()) EXPECT_EQ(a.body, f.text) << f.pfad;
  }
  // The two are chef and otto, since the installation's "admin" is already off. No refused request
  // may have switched anybody off or left an audit entry.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `users` WHERE `is_active` = 1"), 2);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'deactivate'"), 0);

  auto a = s.b.postForm("/users/" + std::to_string(otto) + "/deactivate");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/users");
  EXPECT_NE(s.naechsteSeite(a).find("Benutzer deaktiviert."), std::string::npos);
  EXPECT_EQ(s.zahl("SELECT `is_active` FROM `users` WHERE `id` = ?", {otto}), 0);
  // The audit table is asked with the id as text, as in the entry read after creating a user.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'deactivate' AND `entity_id` = ?",
                   {std::to_string(otto)}),
            1);
  // The session check ends the account's session at its next request.
  EXPECT_EQ(o.get("/dashboard").location(), "/login");
}

TEST(BenutzerSeiten, BetriebsauswahlKeinerHeisstKeiner) {
  BenutzerStand s;
  int64_t b1 = s.betrieb("Erster Betrieb");
  int64_t b2 = s.betrieb("Zweiter Betrieb");
  int64_t otto = s.benutzer("otto", R"({"betriebe":true,"dashboard":true})");
  const std::string pfad = "/users/" + std::to_string(otto) + "/edit";

  // The marker "betrieb_auswahl" stays in while neither the switch nor a business is sent. That is
  // how a form with nothing ticked looks, and it must be stored as "no business" and not as "no
  // restriction".
  auto f = s.formular(otto);
  entferne(f, "betrieb_access_all");
  ASSERT_EQ(s.senden(pfad, f).status, 303);
  auto keiner = betriebe::UserBetriebIDs(s.db, otto);
  // An empty list alone would be ambiguous; the flag Restricted is what separates a user who sees
  // nothing from one without restriction.
  EXPECT_TRUE(keiner.Restricted);
  EXPECT_TRUE(keiner.IDs.empty());
  // The function stands in for the rights of the user and grants "betriebe" only. Even with that
  // right the empty selection has to win for both businesses.
  auto erlaubt = betriebe::AllowedBetriebIDs(s.db, otto, [](const std::string& k) { return k == "betriebe"; });
  EXPECT_FALSE(erlaubt.erlaubt(b1));
  EXPECT_FALSE(erlaubt.erlaubt(b2));
  // The form shows the switch off and nothing ticked.
  auto form = s.b.get(pfad).body;
  EXPECT_EQ(form.find("name=\"betrieb_access_all\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(form.find("name=\"betrieb_ids[]\" value=\"" + std::to_string(b1) + "\" checked"), std::string::npos);
  EXPECT_EQ(form.find("name=\"betrieb_ids[]\" value=\"" + std::to_string(b2) + "\" checked"), std::string::npos);
  // The user sees no business: a business page is refused.
  Browser o(s);
  o.anmelden("otto");
  auto fremd = o.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(b1));
  EXPECT_EQ(fremd.status, 403);

  // The same business under both field names is stored once.
  f = s.formular(otto);
  entferne(f, "betrieb_access_all");
  f.push_back({"betrieb_ids[]", std::to_string(b2)});
  f.push_back({"betrieb_ids", std::to_string(b2)});
  // A value that is no number is skipped and the rest is stored, unlike a number without a
  // business such as 777, which refuses the whole form.
  f.push_back({"betrieb_ids[]", "kein"});
  ASSERT_EQ(s.senden(pfad, f).status, 303);
  EXPECT_EQ(betriebe::UserBetriebIDs(s.db, otto).IDs, std::vector<int64_t>{b2});

  // A refusal shows the form as it was sent: the selection typed, the
  // stored one unchanged.
  f = s.formular(otto);
  entferne(f, "betrieb_access_all");
  f.push_back({"betrieb_ids[]", std::to_string(b1)});
  // The short password is there to force the refusal. The first business is posted and the second
  // is stored, so the page shows which of the two sources filled the ticks.
  setze(f, "password", "kurz");
  auto a = s.senden(pfad, f);
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("name=\"betrieb_ids[]\" value=\"" + std::to_string(b1) + "\" checked"), std::string::npos);
  EXPECT_EQ(a.body.find("name=\"betrieb_ids[]\" value=\"" + std::to_string(b2) + "\" checked"), std::string::npos);
  EXPECT_EQ(betriebe::UserBetriebIDs(s.db, otto).IDs, std::vector<int64_t>{b2});

  // The switch lifts the restriction.
  ASSERT_EQ(s.senden(pfad, s.formular(otto)).status, 303);
  EXPECT_FALSE(betriebe::UserBetriebIDs(s.db, otto).Restricted);
}

TEST(BenutzerSeiten, OhneBetriebeKeineEinschraenkung) {
  BenutzerStand s;
  int64_t otto = s.benutzer("otto", R"({"betriebe":true})");
  // Without any business the form has no business card and sends nothing.
  auto f = s.formular(otto);
  // Both fields have to go: without the marker the missing ticks say nothing about the businesses,
  // so the user stays unrestricted. With the marker left in, the same form would take every
  // business from him.
  entferne(f, "betrieb_auswahl");
  entferne(f, "betrieb_access_all");
  ASSERT_EQ(s.senden("/users/" + std::to_string(otto) + "/edit", f).status, 303);
  EXPECT_FALSE(betriebe::UserBetriebIDs(s.db, otto).Restricted);
  // Created only after the save, to show that an unrestricted user also sees businesses added
  // later.
  int64_t b1 = s.betrieb("Später angelegt");
  EXPECT_TRUE(betriebe::AllowedBetriebIDs(s.db, otto, [](const std::string& k) { return k == "betriebe"; })
                  .erlaubt(b1));
}

TEST(BenutzerSeiten, FehlgeschlageneBetriebsauswahlWirdGemeldet) {
  BenutzerStand s;
  int64_t b1 = s.betrieb("Erster Betrieb");
  int64_t otto = s.benutzer("otto", R"({"dashboard":true})");
  // the restriction can be read but not written
  s.db.exec("CREATE TRIGGER `test_kein_zugriff` BEFORE INSERT ON `user_betrieb_access` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  auto f = s.formular(otto);
  entferne(f, "betrieb_access_all");
  // Ticking a business makes the save insert a row, and at that insert the trigger aborts.
  f.push_back({"betrieb_ids[]", std::to_string(b1)});
  auto a = s.senden("/users/" + std::to_string(otto) + "/edit", f);
  // The user's own data are saved first, so the answer is still the redirect. The failed access
  // has to appear on the next page as an error, and no success notice may stand beside it.
  ASSERT_EQ(a.status, 303);
  auto seite = s.naechsteSeite(a);
  EXPECT_NE(seite.find("alert-danger"), std::string::npos);
  EXPECT_NE(seite.find("Die sichtbaren Betriebe konnten aber nicht gespeichert werden"), std::string::npos);
  EXPECT_EQ(seite.find("alert-success"), std::string::npos);
}

TEST(BenutzerSeiten, FelderPruefen) {
  EXPECT_EQ(benutzerFelderPruefen("a", "b", ""), "");  // an empty address is left to the database
  // A domain needs no dot, so a local address such as this one is accepted.
  EXPECT_EQ(benutzerFelderPruefen("a", "b", "admin@localhost"), "");
  // Exactly 100 and 200 characters are still allowed; the refusals with 101 and 201 are tested
  // through the form.
  EXPECT_EQ(benutzerFelderPruefen(std::string(100, 'a'), std::string(200, 'b'), "x@y.de"), "");
  // lengths count characters, not bytes
  std::string umlaute;
  // 100 umlauts are 200 bytes in UTF-8. Counted in bytes the name would break the limit of 100,
  // counted in characters it just fits.
  for (int i = 0; i < 100; ++i) umlaute += "ä";
  EXPECT_EQ(benutzerFelderPruefen(umlaute, "b", "x@y.de"), "");
  // Each address has one flaw: nothing before the @, nothing after it, a dot at the start or the
  // end of the domain, two dots in a row, angle brackets, a comma.
  for (const char* schlecht : {"@x.de", "x@", "x@.de", "x@de.", "x@y..de", "<x@y.de>", "x,y@z.de"})
    EXPECT_NE(benutzerFelderPruefen("a", "b", schlecht), "") << schlecht;
}

}  // namespace
}  // namespace kh::web
