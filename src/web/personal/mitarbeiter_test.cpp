// The employee page through the router on both engines: visibility by
// business, the form with and without the payroll right, foreign
// businesses, deletion of an employee with times, absences and the holiday
// regions.
#include <gtest/gtest.h>

#include "personal/personal.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "web/personal/personal.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// Starting state for each test: businesses a and b and a logged-in user chef holding the "*"
// right. No employees exist yet, so tests may compare whole-table counts.
struct PersonalStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  Browser chef{*this};
  explicit PersonalStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The engine has to be chosen before the first row is written; otherwise the businesses and
    // users would sit in a database the tests no longer read. A null pointer keeps the one the
    // environment starts with.
    if (mariadb) aufMariaDB(*mariadb, "kh_personalseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    benutzer("chef", R"({"*":true})");
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor. The login needs the user row, so it comes last.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // A user limited to business a with the given rights (a JSON object's
  // members without braces).
  Browser nurA(const std::string& name, const std::string& rechte) {
    // With rechte "projects":true and a = 1 this gives {"projects":true,"betriebe.unit.1":true}.
    // The comma is fixed, so rechte must hold at least one member or the JSON is invalid.
    const int64_t id = benutzer(name, "{" + rechte + ",\"betriebe.unit." + std::to_string(a) + "\":true}");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {id, a});
    Browser x(*this);
    EXPECT_EQ(x.anmelden(name).status, 303);
    return x;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Personalseiten : public AufBeidenDatenbanken<PersonalStand> {};

TEST_P(Personalseiten, AnlegenSichtbarkeitUndLohnrecht) {
  auto& s = stand();
  // Posted and stored text differ: "32,50" is kept as 32.5, "0042" as '42', and the weekdays 1, x,
  // 3 as '1,3', the value that is no day being dropped without refusing the form.
  auto r = s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Anna"},
                                                                  {"betrieb_id", std::to_string(s.a)},
                                                                  {"cost_rate", "32,50"},
                                                                  {"weekly_hours", "40"},
                                                                  {"color", "#112233"},
                                                                  {"work_weekdays", "1"},
                                                                  {"work_weekdays", "x"},
                                                                  {"work_weekdays", "3"},
                                                                  {"lohn_felder", "1"},
                                                                  {"payroll_number", "0042"},
                                                                  {"cost_center", "K1"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/projects/mitarbeiter");
  EXPECT_EQ(flashText(s.chef), "success: Mitarbeiter gespeichert.");
  // The form sends no is_active, so this also pins that a new employee starts as active. One count
  // over all conditions fails if a single value was stored differently.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees` WHERE `is_active` = 1 AND `payroll_number` = '42' AND "
                   "`work_weekdays` = '1,3' AND `cost_rate` = 32.5"),
            1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'employee' AND `action` = 'create'"), 1);
  s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Bert"}, {"betrieb_id", std::to_string(s.b)}}));
  s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Ohne"}}));
  flashText(s.chef);

  // A user of business a without "payroll": sees Anna, neither Bert nor the
  // employee of no business (only for users without restriction); posted
  // payroll fields change nothing.
  auto nurA = s.nurA("meister", R"("projects":true)");
  auto seite = nurA.get("/projects/mitarbeiter");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Anna"));
  EXPECT_FALSE(enthaelt(seite.body, "Ohne"));
  EXPECT_FALSE(enthaelt(seite.body, "Bert"));
  EXPECT_FALSE(enthaelt(seite.body, "name=\"payroll_number\""));
  const int64_t anna = s.zahl("SELECT `id` FROM `employees` WHERE `name` = 'Anna'");
  const int64_t bert = s.zahl("SELECT `id` FROM `employees` WHERE `name` = 'Bert'");
  // Sends a payroll number although the page showed no such field. The save goes through for the
  // name and leaves the number alone, so the answer is the normal 303 and no refusal.
  r = nurA.postForm("/projects/mitarbeiter/" + std::to_string(anna) + "/edit",
                    formular({{"name", "Anna Neu"}, {"betrieb_id", std::to_string(s.a)}, {"is_active", "1"},
                              {"lohn_felder", "1"}, {"payroll_number", "7"}}));
  EXPECT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees` WHERE `name` = 'Anna Neu' AND `payroll_number` = '42'"), 1);
  // Foreign businesses: in the URL and in the form.
  EXPECT_EQ(nurA.postForm("/projects/mitarbeiter/" + std::to_string(bert) + "/edit", formular({{"name", "X"}})).status, 403);
  // This URL names no record the route could check, so the refusal has to come from the posted
  // betrieb_id.
  r = nurA.postForm("/projects/mitarbeiter/new", formular({{"name", "Y"}, {"betrieb_id", std::to_string(s.b)}}));
  EXPECT_EQ(r.status, 403);
  // A 403 alone would not prove that nothing was written before it.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees` WHERE `name` IN ('X', 'Y')"), 0);
  // A viewer may look but not post.
  auto leser = s.nurA("leser", R"("projects.view":true)");
  // The list asks for "projects.view", the posts for "projects"; the same user therefore gets 200
  // here and 403 on the next line.
  EXPECT_EQ(leser.get("/projects/mitarbeiter").status, 200);
  EXPECT_EQ(leser.postForm("/projects/mitarbeiter/new", formular({{"name", "Z"}})).status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees`"), 3);
}

// A payroll number already taken in the business is refused after the employee's other data is
// stored, so the post ends with a saved record and an error message together.
TEST_P(Personalseiten, LohnnummerAbgelehntNachStammdaten) {
  auto& s = stand();
  s.chef.postForm("/projects/mitarbeiter/new",
                  formular({{"name", "Anna"}, {"betrieb_id", std::to_string(s.a)}, {"lohn_felder", "1"}, {"payroll_number", "5"}}));
  flashText(s.chef);
  auto r = s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Bert"},
                                                                  {"betrieb_id", std::to_string(s.a)},
                                                                  {"lohn_felder", "1"},
                                                                  {"payroll_number", "5"}}));
  const int64_t bert = s.zahl("SELECT `id` FROM `employees` WHERE `name` = 'Bert'");
  ASSERT_GT(bert, 0);
  // Leads to the edit form of the stored record; going back to the empty form would invite a
  // second Bert.
  EXPECT_EQ(r.location(), "/projects/mitarbeiter?edit=" + std::to_string(bert));
  EXPECT_EQ(flashText(s.chef), "error: die Personalnummer 5 ist im Betrieb bereits vergeben.");
}

TEST_P(Personalseiten, LoeschenAbwesenheitUndFeiertage) {
  auto& s = stand();
  s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Anna"}, {"betrieb_id", std::to_string(s.a)}}));
  flashText(s.chef);
  const int64_t anna = s.zahl("SELECT `id` FROM `employees` WHERE `name` = 'Anna'");
  auto r = s.chef.postForm("/projects/mitarbeiter/abwesenheiten/new",
                           formular({{"employee_id", std::to_string(anna)}, {"kind", "urlaub"}, {"date_from", "2026-03-02"},
                                     {"date_to", "2026-03-03"}, {"half_day", "1"}}));
  EXPECT_EQ(r.location(), "/projects/mitarbeiter#abwesenheiten");
  {
    // The refusal stands once on the page it leads to: as its message, not
    // a second time above the form.
    const std::string seite = s.chef.get(r.location()).body;
    size_t n = 0;
    // Both spellings differ in the first letter alone, so one occurrence matches one of them and
    // is not counted twice. Searching on from p + 1 keeps find from returning the same place
    // forever.
    for (const char* m : {"ein halber Tag geht nur bei einer eintägigen Abwesenheit",
                          "Ein halber Tag geht nur bei einer eintägigen Abwesenheit"})
      for (size_t p = seite.find(m); p != std::string::npos; p = seite.find(m, p + 1)) ++n;
    EXPECT_EQ(n, 1u) << seite;
  }
  s.chef.postForm("/projects/mitarbeiter/abwesenheiten/new",
                  formular({{"employee_id", std::to_string(anna)}, {"kind", "urlaub"}, {"date_from", "2026-03-02"}}));
  EXPECT_EQ(flashText(s.chef), "success: Abwesenheit eingetragen.");
  const int64_t abw = s.zahl("SELECT `id` FROM `employee_absences`");
  // A note one character over its column enters nothing; one at the limit is kept whole.
  const int64_t n = schema::Spaltenlaenge("employee_absences", "note");
  // The strings and messages below are built from n, so a missing column length has to stop the
  // test here.
  ASSERT_GT(n, 0);
  EXPECT_TRUE(enthaelt(s.chef.get("/projects/mitarbeiter").body,
                       "name=\"note\" id=\"abw-notiz\" maxlength=\"" + std::to_string(n) + "\""));
  // The refused length goes first; had it been stored or cut, the counts after the loop would show
  // an extra row.
  for (const int64_t laenge : {n + 1, n}) {
    s.chef.postForm("/projects/mitarbeiter/abwesenheiten/new",
                    formular({{"employee_id", std::to_string(anna)}, {"kind", "urlaub"}, {"date_from", "2026-03-09"},
                              {"note", std::string(size_t(laenge), 'n')}}));
    EXPECT_EQ(flashText(s.chef), laenge > n ? "error: Notiz: höchstens " + std::to_string(n) + " Zeichen"
                                            : "success: Abwesenheit eingetragen.");
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employee_absences` WHERE `note` = ?", {std::string(size_t(n), 'n')}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employee_absences`"), 2);
  s.db.exec("DELETE FROM `employee_absences` WHERE `id` <> ?", {abw});
  // The absence belongs to Anna only.
  EXPECT_EQ(s.chef.postForm("/projects/mitarbeiter/" + std::to_string(anna + 99) + "/abwesenheiten/" +
                                std::to_string(abw) + "/delete")
                .status,
            404);
  s.chef.postForm("/projects/mitarbeiter/" + std::to_string(anna) + "/abwesenheiten/" + std::to_string(abw) + "/delete");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employee_absences`"), 0);

  // Clocks Anna in directly, without project, note or user, because one recorded time is enough to
  // turn the deletion into a mere marking as left.
  personal::Repository(s.db).Kommen(anna, 0, "", 0, uhr::jetzt());
  s.chef.postForm("/projects/mitarbeiter/" + std::to_string(anna) + "/delete");
  EXPECT_EQ(flashText(s.chef),
            "info: Für den Mitarbeiter sind Zeiten erfasst – er wurde deshalb nur als ausgeschieden markiert.");
  EXPECT_TRUE(enthaelt(s.chef.get("/projects/mitarbeiter").body, "ausgeschieden"));

  // The field names carry the business id, for a = 1 land_1 and zusatz_1, which lets one form hold
  // every business. Business b is not in this post.
  r = s.chef.postForm("/projects/mitarbeiter/feiertage",
                      formular({{"land_" + std::to_string(s.a), "BY"}, {"zusatz_" + std::to_string(s.a), "mariae_himmelfahrt"}}));
  EXPECT_EQ(flashText(s.chef), "success: Feiertagsregelung gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betriebe` WHERE `holiday_state` = 'BY' AND `holiday_extras` = 'mariae_himmelfahrt'"), 1);
  // An empty state clears the extras as well, although zusatz_ is not posted, and both go back to
  // NULL rather than to an empty text.
  s.chef.postForm("/projects/mitarbeiter/feiertage", formular({{"land_" + std::to_string(s.a), ""}}));
  flashText(s.chef);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betriebe` WHERE `holiday_state` IS NULL AND `holiday_extras` IS NULL"), 2);
  s.chef.postForm("/projects/mitarbeiter/feiertage", formular({{"land_" + std::to_string(s.a), "XX"}}));
  EXPECT_EQ(flashText(s.chef), "error: unbekanntes Bundesland \"XX\".");
  // Every business in one post: one refused field stores none of them, in
  // whatever place of the form it stands.
  struct Fall {
    std::string landA, landB, zusatzA, meldung;
  };
  // The bad field stands last in one case and first in the other. Storing field by field would
  // leave BY on a in the first case, and the count of NULL rows would drop to 1.
  for (const Fall& f : std::vector<Fall>{{"BY", "XX", "mariae_himmelfahrt", "error: unbekanntes Bundesland \"XX\"."},
                                         {"XX", "NW", "", "error: unbekanntes Bundesland \"XX\"."}}) {
    SCOPED_TRACE(f.landA + "/" + f.landB + "/" + f.zusatzA);
    s.chef.postForm("/projects/mitarbeiter/feiertage",
                    formular({{"land_" + std::to_string(s.a), f.landA},
                              {"zusatz_" + std::to_string(s.a), f.zusatzA},
                              {"land_" + std::to_string(s.b), f.landB}}));
    EXPECT_EQ(flashText(s.chef), f.meldung);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betriebe` WHERE `holiday_state` IS NULL AND `holiday_extras` IS NULL"), 2);
  }
  // The same form with two good values is stored, so the refusals above came from XX and not from
  // posting two businesses at once.
  s.chef.postForm("/projects/mitarbeiter/feiertage",
                  formular({{"land_" + std::to_string(s.a), "BY"}, {"land_" + std::to_string(s.b), "NW"}}));
  EXPECT_EQ(flashText(s.chef), "success: Feiertagsregelung gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betriebe` WHERE `holiday_state` IN ('BY', 'NW')"), 2);
}

// Pins an order that does not depend on a database's collation, so both engines list alike.
TEST_P(Personalseiten, AuswahlNachBytes) {
  auto& s = stand();
  for (const char* n : {"anna", "Ärger", "Zoe", "Bert"})
    s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", n}}));
  auto req = httpd::newRequest("GET", "/", "");
  withUser(*req, s.auth->FindUserByID(s.zahl("SELECT `id` FROM `users` WHERE `username` = 'chef'")));
  std::vector<std::string> namen;
  for (const auto& e : mitarbeiterAuswahl(*s.srv, *req)) namen.push_back(e.Name);
  // By UTF-8 bytes B (0x42) comes before Z (0x5A), a (0x61) and Ä (0xC3 0x84), so capitals precede
  // small letters and the umlaut comes last.
  EXPECT_EQ(namen, (std::vector<std::string>{"Bert", "Zoe", "anna", "Ärger"}));
}

// Bool() yields false and true, one run for each engine.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Personalseiten, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web
