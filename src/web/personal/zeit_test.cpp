// The time clock and timesheet pages through the router on both engines:
// who stamps for whom, the project entry made when clocking out, switching
// without a project, approval with its audit entry, and the correction
// keeping the stretch's note.
#include <gtest/gtest.h>

#include "personal/personal.h"
#include "testutil/datenbank.h"
#include "web/personal/personal.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

struct ZeitStand : testbasis::Umgebung {
  int64_t a = 0, anna = 0, bert = 0, projekt = 0, fest = 0;
  Browser chef{*this};
  explicit ZeitStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_zeitseiten");
    a = betrieb("Bau A");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    personal::Repository repo(db);
    personal::EmployeeInput in;
    in.Name = "Anna";
    in.BetriebID = a;
    in.CostRate = 30;
    anna = repo.Save(0, in);
    in.Name = "Bert";
    bert = repo.Save(0, in);
    projekt = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `default_tax_rate`) "
                      "VALUES ('P1', 'Dach', ?, 19)",
                      {a})
                  .lastInsertId;
    const int64_t satz =
        db.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) VALUES (?, 'Geselle', 60)", {projekt})
            .lastInsertId;
    db.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {satz, projekt});
    fest = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `billing_mode`) "
                   "VALUES ('P2', 'Fest', ?, 'fixed_price')",
                   {a})
               .lastInsertId;
  }
  testbasis::Antwort stempeln(Browser& b, int64_t ma, const std::string& aktion, int64_t p = 0) {
    return b.postForm("/projects/zeit/stempeln", formular({{"employee_id", std::to_string(ma)},
                                                          {"aktion", aktion},
                                                          {"project_id", p ? std::to_string(p) : ""}}));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Zeitseiten : public AufBeidenDatenbanken<ZeitStand> {};

TEST_P(Zeitseiten, GehenMachtPositionWechselnOhneProjekt) {
  // The clock stands still at a whole minute, and moves in steps shorter
  // than the session's lifetime.
  const auto start = std::chrono::floor<std::chrono::minutes>(uhr::jetzt());
  uhr::FesteZeit t(start);
  auto& s = stand();
  const std::string beginn = uhr::zeitText(start, "%H:%M");
  auto r = s.stempeln(s.chef, s.anna, "kommen", s.projekt);
  EXPECT_EQ(r.location(), "/projects/zeit?mitarbeiter=" + std::to_string(s.anna));
  EXPECT_EQ(flashText(s.chef), "success: Gekommen um " + beginn + " Uhr.");
  EXPECT_EQ(s.chef.get("/projects/zeit?mitarbeiter=" + std::to_string(s.anna)).status, 200);
  t.setzen(start + std::chrono::minutes(24));
  const std::string ende = uhr::zeitText(start + std::chrono::minutes(24), "%H:%M");
  s.stempeln(s.chef, s.anna, "gehen", s.projekt);
  EXPECT_EQ(flashText(s.chef), "success: Gegangen um " + ende + " Uhr. Die Zeit steht als Position im Projekt.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `quantity` = 0.4 AND "
                   "`unit_price` = 60 AND `amount` = 24 AND `cost_amount` = 12 AND `billable` = 1 AND `start_time` = "
                   "? AND `end_time` = ? AND `employee_id` = ? AND `title` = 'Arbeitszeit Anna'",
                   {s.projekt, beginn, ende, s.anna}),
            1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `project_entry_id` IS NOT NULL"), 1);

  s.stempeln(s.chef, s.anna, "kommen", s.fest);
  flashText(s.chef);
  t.setzen(start + std::chrono::minutes(48));
  s.stempeln(s.chef, s.anna, "wechseln");
  EXPECT_EQ(flashText(s.chef), "error: bitte das neue Projekt wählen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `ended_at` IS NULL"), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `billable` = 0", {s.fest}), 1);
  s.stempeln(s.chef, s.anna, "gehen");
  EXPECT_EQ(flashText(s.chef), "error: es läuft keine Stempelung.");
  // An archived project is refused before any action.
  s.db.exec("UPDATE `erp_projects` SET `status` = 'archived' WHERE `id` = ?", {s.fest});
  EXPECT_EQ(s.stempeln(s.chef, s.anna, "kommen", s.fest).status, 403);
}

// What clocking out on a project says when it books nothing: a stretch of
// no minute, a project that names no rate to book it at.
TEST_P(Zeitseiten, GehenOhnePositionSagtWarum) {
  const auto start = std::chrono::floor<std::chrono::minutes>(uhr::jetzt());
  uhr::FesteZeit t(start);
  auto& s = stand();
  const int64_t ohneSatz = s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, "
                                     "`default_tax_rate`) VALUES ('P3', 'Ohne Satz', ?, 19)",
                                     {s.a})
                               .lastInsertId;
  const std::string ende = uhr::zeitText(start + std::chrono::minutes(30), "%H:%M");
  struct Fall {
    const char* name;
    int64_t projekt;
    int minuten;
    std::string meldung;
  };
  const std::vector<Fall> faelle = {
      {"keine Minute", s.projekt, 0,
       "success: Gegangen um " + uhr::zeitText(start, "%H:%M") +
           " Uhr. Die Stempelung hat keine Arbeitszeit; im Projekt wurde keine Position angelegt."},
      {"kein Standardsatz", ohneSatz, 30,
       "success: Gegangen um " + ende +
           " Uhr. Die Projekt-Position konnte nicht angelegt werden (Für das Projekt P3 ist kein "
           "Standard-Stundensatz hinterlegt – bitte im Projekt einen Stundensatz als Standard festlegen, damit die "
           "Zeit nicht mit 0,00 € gebucht wird.); die Zeit steht im Stundenzettel."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    t.setzen(start);
    s.stempeln(s.chef, s.anna, "kommen", f.projekt);
    flashText(s.chef);
    t.setzen(start + std::chrono::minutes(f.minuten));
    s.stempeln(s.chef, s.anna, "gehen", f.projekt);
    EXPECT_EQ(flashText(s.chef), f.meldung);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries`"), 0);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `ended_at` IS NULL"), 0);
    s.db.exec("DELETE FROM `time_clock_entries`");
  }
}

TEST_P(Zeitseiten, OhneProjektrechtNurFuerSichSelbst) {
  auto& s = stand();
  // of the business, but without the right to the projects
  const int64_t uid = s.benutzer("anna", R"({"projects.zeit":true,"betriebe.unit.)" + std::to_string(s.a) + R"(":true})");
  Browser anna(s);
  ASSERT_EQ(anna.anmelden("anna").status, 303);
  s.stempeln(anna, s.bert, "kommen");
  EXPECT_EQ(flashText(anna), "error: Kein Mitarbeiter gewählt bzw. Ihrem Benutzerkonto ist kein Mitarbeiter zugeordnet.");
  EXPECT_TRUE(enthaelt(anna.get("/projects/zeit").body, "Ihrem Benutzerkonto ist kein Mitarbeiter zugeordnet."));
  s.db.exec("UPDATE `employees` SET `user_id` = ? WHERE `id` = ?", {uid, s.anna});
  s.stempeln(anna, s.bert, "kommen");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `employee_id` = ?", {s.anna}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `employee_id` = ?", {s.bert}), 0);
  EXPECT_EQ(anna.postForm("/projects/zeit/woche/freigeben", formular({{"employee_id", std::to_string(s.anna)}})).status, 403);
}

TEST_P(Zeitseiten, FreigabeUndKorrektur) {
  auto& s = stand();
  personal::Repository repo(s.db);
  repo.Kommen(s.anna, 0, "Lager", 0, personal::Wochenbeginn(uhr::jetzt()) + std::chrono::hours(7));
  const auto st = repo.Gehen(s.anna, personal::Wochenbeginn(uhr::jetzt()) + std::chrono::hours(11));
  const std::string montag = uhr::zeitText(personal::Wochenbeginn(uhr::jetzt()), "%Y-%m-%d");
  auto seite = s.chef.get("/projects/zeit/woche?mitarbeiter=" + std::to_string(s.anna));
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Stempelung korrigieren"));
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Lager\""));
  // A correction form without a note field keeps the note.
  auto r = s.chef.postForm("/projects/zeit/stempelung/" + std::to_string(st.ID) + "/edit",
                           formular({{"datum", montag}, {"beginn", "7.30"}, {"ende", "1200"}, {"break_minutes", "15"}}));
  EXPECT_EQ(flashText(s.chef), "success: Stempelung gespeichert.");
  EXPECT_EQ(r.location(), "/projects/zeit/woche?mitarbeiter=" + std::to_string(s.anna) + "&woche=" + montag);
  EXPECT_EQ(repo.Stempelung(st.ID).Note, "Lager");
  EXPECT_EQ(repo.Stempelung(st.ID).BreakMinutes, 15);
  // A break that is no whole number of minutes is refused with its label,
  // the stretch unchanged.
  for (const char* pause : {"abc", "7,5", "1e3"}) {
    s.chef.postForm("/projects/zeit/stempelung/" + std::to_string(st.ID) + "/edit",
                    formular({{"datum", montag}, {"beginn", "8:00"}, {"ende", "12:00"}, {"break_minutes", pause}}));
    EXPECT_TRUE(flashText(s.chef).starts_with(std::string("error: „Pause (Min.)“: «") + pause + "»")) << pause;
    EXPECT_EQ(repo.Stempelung(st.ID).BreakMinutes, 15);
    EXPECT_TRUE(repo.Stempelung(st.ID).StartedAt.ends_with("07:30:00")) << repo.Stempelung(st.ID).StartedAt;
  }

  r = s.chef.postForm("/projects/zeit/woche/freigeben",
                      formular({{"employee_id", std::to_string(s.anna)}, {"woche", montag}}));
  EXPECT_EQ(flashText(s.chef),
            "success: Woche freigegeben (1 Position(en)). Freigegebene Zeiten sind gegen Änderungen gesperrt.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'approve_week' AND `entity_id` = ?",
                   {std::to_string(s.anna) + " " + montag}),
            1);
  s.chef.postForm("/projects/zeit/stempelung/" + std::to_string(st.ID) + "/edit", formular({{"aktion", "loeschen"}}));
  EXPECT_EQ(flashText(s.chef), "error: die Zeit ist freigegeben – bitte zuerst die Freigabe der Woche zurücknehmen.");
  s.chef.postForm("/projects/zeit/woche/freigeben",
                  formular({{"employee_id", std::to_string(s.anna)}, {"woche", montag}, {"zuruecknehmen", "1"}}));
  EXPECT_EQ(flashText(s.chef), "success: Freigabe zurückgenommen (1 Position(en)).");
  EXPECT_EQ(s.chef.postForm("/projects/zeit/stempelung/999999/edit", formular({{"aktion", "loeschen"}})).status, 404);
}

// A stretch of no time on a project gets no entry at the clock-out; the
// correction that gives it eight hours makes the entry and links it, and a
// second correction moves that entry along.
TEST_P(Zeitseiten, KorrekturLegtFehlendePositionAn) {
  auto& s = stand();
  personal::Repository repo(s.db);
  const auto montag7 = personal::Wochenbeginn(uhr::jetzt()) + std::chrono::hours(7);
  repo.Kommen(s.anna, s.projekt, "", 0, montag7);
  const auto st = repo.Gehen(s.anna, montag7, [](db::Session&, const personal::Stempelung&) { return int64_t(0); });
  ASSERT_FALSE(repo.Stempelung(st.ID).ProjectEntryID);
  const std::string montag = uhr::zeitText(personal::Wochenbeginn(uhr::jetzt()), "%Y-%m-%d");
  EXPECT_TRUE(enthaelt(s.chef.get("/projects/zeit/woche?mitarbeiter=" + std::to_string(s.anna)).body,
                       "Position nicht angelegt"));
  auto korrektur = [&](const char* ende) {
    s.chef.postForm("/projects/zeit/stempelung/" + std::to_string(st.ID) + "/edit",
                    formular({{"datum", montag}, {"beginn", "7:00"}, {"ende", ende}, {"break_minutes", "0"}}));
    return flashText(s.chef);
  };
  EXPECT_EQ(korrektur("15:00"), "success: Stempelung gespeichert; ihre Projekt-Position ist jetzt angelegt.");
  const auto eintrag = repo.Stempelung(st.ID).ProjectEntryID;
  ASSERT_TRUE(eintrag);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ? AND `project_id` = ? AND `quantity` = 8 "
                   "AND `amount` = 480 AND `employee_id` = ? AND `entry_date` = ? AND `start_time` = '07:00' AND "
                   "`end_time` = '15:00'",
                   {*eintrag, s.projekt, s.anna, montag}),
            1);
  EXPECT_FALSE(enthaelt(s.chef.get("/projects/zeit/woche?mitarbeiter=" + std::to_string(s.anna)).body,
                        "Position nicht angelegt"));
  EXPECT_EQ(korrektur("13:00"), "success: Stempelung und ihre Projekt-Position gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {s.projekt}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ? AND `quantity` = 6 AND `amount` = 360",
                   {*eintrag}),
            1);
}

// A clock entry or an employee that does not exist is a 404; a database
// that fails while one is read is no missing record: 500, its text stays in
// the log, nothing is written.
TEST_P(Zeitseiten, DatenbankfehlerIstKeinFehlenderEintrag) {
  auto& s = stand();
  personal::Repository repo(s.db);
  repo.Kommen(s.anna, 0, "Lager", 0, personal::Wochenbeginn(uhr::jetzt()) + std::chrono::hours(7));
  const auto st = repo.Gehen(s.anna, personal::Wochenbeginn(uhr::jetzt()) + std::chrono::hours(11));
  auto abwesenheit = [&](int64_t ma) {
    return formular({{"employee_id", std::to_string(ma)}, {"kind", "urlaub"}, {"date_from", "2026-03-02"}});
  };
  const struct {
    std::string tabelle, spalte, ziel, koerper, unbekannt, unbekanntKoerper;
  } faelle[] = {{"time_clock_entries", "note", "/projects/zeit/stempelung/" + std::to_string(st.ID) + "/edit",
                 formular({{"aktion", "loeschen"}}), "/projects/zeit/stempelung/999999/edit",
                 formular({{"aktion", "loeschen"}})},
                {"employees", "cost_center", "/projects/mitarbeiter/abwesenheiten/new", abwesenheit(s.anna),
                 "/projects/mitarbeiter/abwesenheiten/new", abwesenheit(999999)}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    EXPECT_EQ(s.chef.postForm(f.unbekannt, f.unbekanntKoerper).status, 404);
    testbasis::erwarteDatenbankfehler(s.db, f.tabelle, f.spalte, [&] { return s.chef.postForm(f.ziel, f.koerper); });
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `time_clock_entries` WHERE `id` = ?", {st.ID}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employee_absences`"), 0);
}

// The employee choice of the week page: every active employee in the
// list's order, the one shown selected, names escaped as everywhere in the
// page's text.
TEST_P(Zeitseiten, WochenwahlMitMaskiertenNamen) {
  auto& s = stand();
  personal::Repository repo(s.db);
  const std::map<std::string, std::string> maskiert = {{"Anna", "Anna"},
                                                       {"Bert", "Bert"},
                                                       {"Zoë & Co <GmbH>", "Zoë &amp; Co &lt;GmbH&gt;"},
                                                       {"O'Neil \"Bob\" C+D", "O&#39;Neil &#34;Bob&#34; C&#43;D"},
                                                       {std::string("Nul\0Byte", 8), "Nul\xEF\xBF\xBD" "Byte"}};
  personal::EmployeeInput in;
  for (const std::string name : {std::string("Zoë & Co <GmbH>"), std::string("O'Neil \"Bob\" C+D"),
                                 std::string("Nul\0Byte", 8)}) {
    in.Name = name;
    repo.Save(0, in);
  }
  in.Name = "Ausgeschieden";
  in.IsActive = false;
  repo.Save(0, in);
  const auto seite = s.chef.get("/projects/zeit/woche?mitarbeiter=" + std::to_string(s.bert));
  ASSERT_EQ(seite.status, 200);
  const std::string auf = "id=\"woche-mitarbeiter\" data-sofort>";
  const size_t von = seite.body.find(auf), bis = seite.body.find("</select>", von);
  ASSERT_NE(von, std::string::npos);
  ASSERT_NE(bis, std::string::npos);
  std::string erwartet;
  for (const auto& e : repo.ListNamen(true))
    erwartet += "<option value=\"" + std::to_string(e.ID) + "\"" + (e.ID == s.bert ? " selected" : "") + ">" +
                maskiert.at(e.Name) + "</option>";
  EXPECT_EQ(seite.body.substr(von + auf.size(), bis - von - auf.size()), erwartet);
}

TEST(Zeitseiten, WocheAusAnfrage) {
  EXPECT_EQ(uhr::zeitText(wocheAusAnfrage("2026-03-08"), "%Y-%m-%d %H:%M"), "2026-03-02 00:00");
  EXPECT_EQ(uhr::zeitText(wocheAusAnfrage("2026-02-30"), "%Y-%m-%d"),
            uhr::zeitText(personal::Wochenbeginn(uhr::jetzt()), "%Y-%m-%d"));
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Zeitseiten, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web
