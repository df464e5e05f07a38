// The time clock and the weekly timesheet on both engines.
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "personal/fixture_test.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

namespace kh::personal::testing {
namespace {

using testutil::zahl;

// Pause is a toggle: the call returns true when it starts a break and false when it ends one. Each
// break is rounded to the nearest minute and added to the total of the stretch.
TEST_P(DialektTest, KommenPauseGehen) {
  const int64_t a = mitarbeiter(*repo, "Anna");
  EXPECT_EQ(fehlerVon([&] { repo->Gehen(a, lokal("2026-03-02 07:00:00")); }), "es läuft keine Stempelung");
  // The blanks around the note are deliberate: it must come back trimmed below.
  repo->Kommen(a, 0, " Baustelle ", 3, lokal("2026-03-02 07:30:00"));
  EXPECT_EQ(fehlerVon([&] { repo->Kommen(a, 0, "", 3, lokal("2026-03-02 07:45:00")); }),
            "es läuft bereits eine Stempelung seit 07:30 Uhr");
  EXPECT_TRUE(repo->Pause(a, lokal("2026-03-02 12:00:00")));
  EXPECT_TRUE(repo->Laufend(a)->InPause());
  // 29 minutes 31 seconds count as 30. The second break of 29 minutes 29 seconds counts as 29, so
  // the total is 59; cutting off seconds would give 58, rounding up 60.
  EXPECT_FALSE(repo->Pause(a, lokal("2026-03-02 12:29:31")));
  EXPECT_EQ(repo->Laufend(a)->BreakMinutes, 30);
  // Clocking out during a break ends the break first.
  EXPECT_TRUE(repo->Pause(a, lokal("2026-03-02 15:00:00")));
  const Stempelung s = repo->Gehen(a, lokal("2026-03-02 15:29:29"));
  EXPECT_EQ(s.BreakMinutes, 59);
  EXPECT_EQ(s.EndedAt, "2026-03-02 15:29:29");
  EXPECT_EQ(s.Note, "Baustelle");
  // Read back from the database, so the break total and the cleared break start are checked as
  // stored, not just in the object that Gehen returned.
  const Stempelung g = repo->Stempelung(s.ID);
  EXPECT_TRUE(g.BreakStartedAt.empty());
  EXPECT_EQ(g.BreakMinutes, 59);
  EXPECT_FALSE(repo->Laufend(a).has_value());
  // One row only: the refused second clock-in left nothing behind.
  EXPECT_EQ(repo->Stempelungen(a, "2026-03-01", 10).size(), 1u);
}

// A break whose end lies before its begin, here by an hour, adds 0 minutes and not -60, so a clock
// set back can't lengthen the working time.
TEST_P(DialektTest, PauseVorDemBeginnZaehltNichts) {
  const int64_t a = mitarbeiter(*repo, "Anna");
  repo->Kommen(a, 0, "", 0, lokal("2026-03-02 07:00:00"));
  repo->Pause(a, lokal("2026-03-02 12:00:00"));
  repo->Pause(a, lokal("2026-03-02 11:00:00"));
  EXPECT_EQ(repo->Laufend(a)->BreakMinutes, 0);
}

TEST_P(DialektTest, AchtMalKommenEineStempelungLaeuft) {
  const int64_t a = mitarbeiter(*repo, "Anna");
  // Sized before the threads start and never grown: each thread writes only its own element,
  // through its own copy of i, so the vector needs no lock.
  std::vector<std::string> fehler(8);
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->Kommen(a, 0, "", 0, lokal("2026-03-02 07:30:00")); }); });
  // The results may be read only after every thread has ended.
  for (auto& x : t) x.join();
  int ok = 0;
  for (const auto& f : fehler) {
    // An empty text means that the call threw nothing, so this thread's clock-in won. The others
    // must get the ordinary refusal and not a raw database error such as a deadlock.
    if (f.empty()) ++ok;
    else EXPECT_EQ(f, "es läuft bereits eine Stempelung seit 07:30 Uhr");
  }
  EXPECT_EQ(ok, 1);
  // Counted in the table as well, since the messages alone would not reveal a second open row.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries` WHERE `ended_at` IS NULL"), 1);
}

// A stretch that made a project entry: its correction changes the entry's
// date, times, hours, amount and cost; a billed, reserved or approved entry
// refuses it and leaves both as they were.
TEST_P(DialektTest, KorrekturErreichtDieProjektposition) {
  const int64_t b = betrieb(db, "nord");
  const int64_t a = mitarbeiter(*repo, "Anna", b);
  const int64_t p = projekt(db, "Dach", b);
  repo->Kommen(a, 0, "", 0, lokal("2026-03-02 07:00:00"));
  const int64_t id = repo->Laufend(a)->ID;
  repo->Gehen(a, lokal("2026-03-02 15:00:00"));
  const int64_t e = zeit(db, p, a, "2026-03-02", "07:00", "15:00", 8, 0);
  // Sets the rates that the correction must carry on: 58 per hour for the amount, and 280 for 8
  // hours, which is 35 per hour, for the cost.
  db.exec("UPDATE `erp_project_entries` SET `unit_price` = 58, `amount` = 464, `cost_amount` = 280 WHERE `id` = ?", {e});
  // Links the stretch to its project entry; the corrections below reach the entry through this
  // link.
  repo->PositionVermerken(id, e);

  // 7:30 to 16:00 is 8.5 hours, less the 30 minute break 8 hours. Quantity, amount and cost
  // therefore stay the same while date, times and break change.
  repo->StempelungKorrigieren(id, "2026-03-03", "7:30", "16:00", 30, "");
  auto r = db.queryRow("SELECT `entry_date`, `start_time`, `end_time`, `break_minutes`, `quantity`, `amount`, "
                       "`cost_amount` FROM `erp_project_entries` WHERE `id` = ?",
                       {e});
  // Only the leading characters of date and times are compared, so a time part or seconds behind
  // them make no difference.
  EXPECT_EQ(r.get<std::string>(0).substr(0, 10), "2026-03-03");
  EXPECT_EQ(r.get<std::string>(1).substr(0, 5), "07:30");
  EXPECT_EQ(r.get<std::string>(2).substr(0, 5), "16:00");
  EXPECT_EQ(r.get<int64_t>(3), 30);
  EXPECT_DOUBLE_EQ(r.get<double>(4), 8);
  EXPECT_DOUBLE_EQ(r.get<double>(5), 464);
  EXPECT_DOUBLE_EQ(r.get<double>(6), 280);
  // Now the hours change: 4.5 hours give 4.5 × 58 = 261 and a cost of 4.5 × 35 = 157.5.
  repo->StempelungKorrigieren(id, "2026-03-03", "7:30", "12:00", 0, "");
  r = db.queryRow("SELECT `quantity`, `amount`, `cost_amount` FROM `erp_project_entries` WHERE `id` = ?", {e});
  EXPECT_DOUBLE_EQ(r.get<double>(0), 4.5);
  EXPECT_DOUBLE_EQ(r.get<double>(1), 261);
  EXPECT_DOUBLE_EQ(r.get<double>(2), 157.5);

  struct Fall {
    std::string sql, meldung;
  };
  for (const auto& f : std::vector<Fall>{
           {"UPDATE `erp_project_entries` SET `billed` = 1",
            "die Projekt-Position der Stempelung ist bereits abgerechnet – die Stempelung kann nicht mehr geändert "
            "werden"},
           {"UPDATE `erp_project_entries` SET `approved_at` = '2026-03-05 10:00:00'",
            "die Projekt-Position der Stempelung ist freigegeben – bitte zuerst die Freigabe der Woche zurücknehmen"},
       }) {
    // Clears both marks first, so that each case is refused for its own reason and not for the one
    // left by the case before.
    db.exec("UPDATE `erp_project_entries` SET `billed` = 0, `approved_at` = NULL");
    db.exec(f.sql);
    EXPECT_EQ(fehlerVon([&] { repo->StempelungKorrigieren(id, "2026-03-04", "8:00", "9:00", 0, ""); }), f.meldung);
    // The start of the last successful correction must still stand. A value of 4 March, 8:00 would
    // mean that the stretch was written although its entry refused the change.
    EXPECT_EQ(repo->Stempelung(id).StartedAt, "2026-03-03 07:30:00");
  }
}

TEST_P(DialektTest, KorrekturUndLoeschen) {
  const int64_t b = betrieb(db, "nord");
  const int64_t a = mitarbeiter(*repo, "Anna", b);
  repo->Kommen(a, 0, "alt", 0, lokal("2026-03-02 07:00:00"));
  const int64_t id = repo->Laufend(a)->ID;
  EXPECT_EQ(fehlerVon([&] { repo->StempelungKorrigieren(id, "2026-03-02", "7", "8", 0, ""); }), "die Stempelung läuft noch");
  repo->Gehen(a, lokal("2026-03-02 16:00:00"));
  struct Fall {
    std::string datum, beginn, ende;
    int pause;
    std::string meldung;
  };
  // 30 February doesn't exist, and digits without a separator need all four places: "730" is
  // refused, while "0600" is accepted further down. Equal begin and end count as no working time,
  // not as 24 hours.
  for (const auto& f : std::vector<Fall>{
           {"2026-02-30", "7.30", "16:00", 0, "bitte ein gültiges Datum angeben"},
           {"2026-03-03", "730", "16:00", 0, "bitte Beginn und Ende als Uhrzeit angeben (z. B. 7:30)"},
           {"2026-03-03", "", "16:00", 0, "bitte Beginn und Ende als Uhrzeit angeben (z. B. 7:30)"},
           {"2026-03-03", "08:00", "08:00", 0, "Beginn, Ende und Pause ergeben keine Arbeitszeit"},
       })
    EXPECT_EQ(fehlerVon([&] { repo->StempelungKorrigieren(id, f.datum, f.beginn, f.ende, f.pause, "x"); }), f.meldung);
  // Every refused call carried the note "x"; the old note shows that none of them wrote anything.
  EXPECT_EQ(repo->Stempelung(id).Note, "alt");
  // An end before the begin falls on the next day, so 22:00 to 06:00 ends on 4 March. A negative
  // break is stored as 0, and a point serves as separator too.
  repo->StempelungKorrigieren(id, "2026-03-03", "22.00", "0600", -5, " neu ");
  Stempelung s = repo->Stempelung(id);
  EXPECT_EQ(s.StartedAt, "2026-03-03 22:00:00");
  EXPECT_EQ(s.EndedAt, "2026-03-04 06:00:00");
  EXPECT_EQ(s.BreakMinutes, 0);
  EXPECT_EQ(s.Note, "neu");
  EXPECT_EQ(fehlerVon([&] { repo->StempelungKorrigieren(999999, "2026-03-03", "7:00", "8:00", 0, ""); }),
            "Stempelung nicht gefunden");

  // Closed months: neither into nor out of them.
  abschluss(db, b, "2026-04");
  const std::string sperre = "der Lohnmonat 04/2026 ist abgeschlossen und an die Lohnabrechnung übergeben";
  // The stretch itself lies in March, still open here: the closed month of the new date is enough
  // to refuse the move.
  EXPECT_EQ(fehlerVon([&] { repo->StempelungKorrigieren(id, "2026-04-01", "7:00", "8:00", 0, ""); }),
            sperre + " – die Stempelung kann nicht mehr geändert werden");
  abschluss(db, b, "2026-03");
  EXPECT_EQ(fehlerVon([&] { repo->StempelungLoeschen(id); }),
            "der Lohnmonat 03/2026 ist abgeschlossen und an die Lohnabrechnung übergeben – die Stempelung kann nicht "
            "mehr gelöscht werden");
  // Lifts the month locks, so the refusals that follow come from the project link and the approval
  // alone.
  db.exec("UPDATE `payroll_exports` SET `status` = 'revoked'");

  // The stored reference is enough to block the deletion; this test creates no project entry for
  // it.
  repo->PositionVermerken(id, 12);
  EXPECT_EQ(fehlerVon([&] { repo->StempelungLoeschen(id); }),
            "aus der Stempelung ist eine Projekt-Position entstanden – bitte die Position im Projekt ändern");
  // Removes the link in the same step as it sets the approval, leaving the approval as the only
  // obstacle.
  db.exec("UPDATE `time_clock_entries` SET `project_entry_id` = NULL, `approved_at` = '2026-03-05 10:00:00'");
  EXPECT_EQ(fehlerVon([&] { repo->StempelungLoeschen(id); }),
            "die Zeit ist freigegeben – bitte zuerst die Freigabe der Woche zurücknehmen");
  db.exec("UPDATE `time_clock_entries` SET `approved_at` = NULL");
  repo->StempelungLoeschen(id);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries`"), 0);
}

TEST_P(DialektTest, WocheSollFeiertageUndEinsatzort) {
  // Business in Lower Saxony; the week of 1 June 2026: Whit Monday 25 May
  // is the week before, so take the week of 1 June with Corpus Christi
  // (Thursday 4 June, a holiday in Bavaria but not in Lower Saxony).
  const int64_t b = betrieb(db, "nord", "NI");
  const int64_t a = mitarbeiter(*repo, "Anna", b, 40);
  const int64_t heim = projekt(db, "Heim", b), bayern = projekt(db, "Muenchen", b, "BY");
  // 11 hours less 45 minutes are 10.25. The break meets the 45 minutes needed above 9 hours, so
  // the daily limit is the only violation expected on Monday.
  zeit(db, heim, a, "2026-06-01", "07:00", "18:00", 10.25, 45);
  zeit(db, bayern, a, "2026-06-04", "08:00", "12:00", 4);
  repo->SaveAbsenceHalb(a, "2026-06-05", "", "urlaub", true, "", 0);
  zeit(db, heim, a, "2026-06-05", "08:00", "10:00", 2);
  repo->Kommen(a, 0, "Lager", 0, lokal("2026-06-02 06:00:00"));
  repo->Gehen(a, lokal("2026-06-02 10:00:00"));
  // Sunday noon still belongs to the week that began on Monday, 1 June.
  const Woche w = repo->Woche(a, lokal("2026-06-07 12:00:00"));
  EXPECT_EQ(w.Beginn, "2026-06-01");
  EXPECT_EQ(w.Ende, "2026-06-07");
  EXPECT_EQ(w.Bundesland, "Niedersachsen");
  ASSERT_EQ(w.Tage.size(), 7u);
  EXPECT_EQ(w.Tage[0].Verstoesse, std::vector<std::string>{"10.25 h – mehr als 10 Stunden am Tag (§ 3 ArbZG)"});
  // Monday ended 18:00, Tuesday began 06:00: 12 hours of rest, no violation.
  EXPECT_TRUE(w.Tage[1].Verstoesse.empty());
  ASSERT_EQ(w.Tage[1].Zeilen.size(), 1u);
  EXPECT_EQ(w.Tage[1].Zeilen[0].Titel, "Anwesenheit (Stempeluhr): Lager");
  // The holiday comes from the state of the project, not of the business. It leads to a notice for
  // the day but doesn't lower the target hours.
  EXPECT_EQ(w.Tage[3].EinsatzFeiertag, "Fronleichnam (Bayern)");
  ASSERT_FALSE(w.Tage[3].Hinweise.empty());
  // rfind with position 0 tests for a prefix, so the legal references after it may change.
  EXPECT_EQ(w.Tage[3].Hinweise[0].rfind("Feiertagsarbeit („Fronleichnam“)", 0), 0u);
  EXPECT_EQ(w.Tage[4].Abwesend, "Urlaub (½ Tag)");
  // Half a day off is enough: any work on a day with an absence counts as a violation, even the 2
  // hours here.
  EXPECT_EQ(w.Tage[4].Verstoesse, std::vector<std::string>{"Arbeitszeit an einem Tag mit Abwesenheit („Urlaub (½ Tag)“)"});
  // 40 hours over five days are 8 a day; the half vacation day takes off 4. SollAbzuege counts
  // days and not fractions, hence 1.
  EXPECT_DOUBLE_EQ(w.Sollstunden, 36);
  EXPECT_EQ(w.SollAbzuege, 1);
  EXPECT_DOUBLE_EQ(w.Stunden, 20.25);
  // The projects stand in the order of their first row in the week: Heim on Monday, the clock
  // stretch without a project on Tuesday, Muenchen on Thursday.
  ASSERT_EQ(w.Projekte.size(), 3u);
  EXPECT_EQ(w.Projekte[0].ProjectID, heim);
  EXPECT_DOUBLE_EQ(w.Projekte[0].Summe, 12.25);
  EXPECT_EQ(w.Projekte[1].Label, "ohne Projekt");
  EXPECT_FALSE(w.Freigegeben);
  EXPECT_FALSE(w.Teilweise);
}

TEST_P(DialektTest, WocheMitFeiertagMontagUndHalbemFreitag) {
  // Easter Monday 6 April 2026 and a half vacation day on Friday 10 April.
  const int64_t b = betrieb(db, "nord", "NW");
  const int64_t a = mitarbeiter(*repo, "Anna", b, 40);
  repo->SaveAbsenceHalb(a, "2026-04-10", "", "urlaub", true, "", 0);
  const Woche w = repo->Woche(a, lokal("2026-04-08 12:00:00"));
  // 40 hours less 8 for Easter Monday and 4 for the half Friday.
  EXPECT_DOUBLE_EQ(w.Sollstunden, 28);
  EXPECT_EQ(w.SollAbzuege, 2);
  EXPECT_EQ(w.Tage[0].Feiertag, "Ostermontag");
}

TEST_P(DialektTest, FreigabeUndRuecknahme) {
  const int64_t b = betrieb(db, "nord");
  const int64_t a = mitarbeiter(*repo, "Anna", b);
  const int64_t p = projekt(db, "Heim", b);
  zeit(db, p, a, "2026-03-02", "08:00", "12:00", 4);
  // Lies in the following week and must stay untouched by the approval.
  zeit(db, p, a, "2026-03-09", "08:00", "12:00", 4);
  repo->Kommen(a, 0, "", 0, lokal("2026-03-03 08:00:00"));
  repo->Gehen(a, lokal("2026-03-03 12:00:00"));
  repo->Kommen(a, 0, "", 0, lokal("2026-03-04 08:00:00"));  // still running: not approved
  const auto t = lokal("2026-03-04 12:00:00");
  // Counts the changed rows: the entry of 2 March and the finished stretch of 3 March. A repeated
  // call finds nothing open and returns 0.
  EXPECT_EQ(repo->Freigeben(a, t, 7, false), 2);
  EXPECT_EQ(repo->Freigeben(a, t, 7, false), 0);
  // The running stretch doesn't prevent this, because the timesheet takes in finished stretches
  // only.
  EXPECT_TRUE(repo->Woche(a, t).Freigegeben);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `approved_by` = 7"), 1);
  // An entry added after the approval is open, which turns the week from approved into partly
  // approved.
  const int64_t spaeter = zeit(db, p, a, "2026-03-05", "", "", 1);
  EXPECT_TRUE(repo->Woche(a, t).Teilweise);
  db.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {spaeter});
  abschluss(db, b, "2026-03");
  EXPECT_EQ(fehlerVon([&] { repo->Freigeben(a, t, 7, true); }),
            "der Lohnmonat 03/2026 ist abgeschlossen und an die Lohnabrechnung übergeben – die Freigabe kann nicht "
            "zurückgenommen werden");
  // The refused withdrawal must leave the approval of the stretch in place.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries` WHERE `approved_at` IS NOT NULL"), 1);
  db.exec("UPDATE `payroll_exports` SET `status` = 'revoked'");
  EXPECT_EQ(repo->Freigeben(a, t, 7, true), 2);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `approved_at` IS NOT NULL"), 0);
}


}  // namespace
}  // namespace kh::personal::testing

namespace kh::personal::testing {
namespace {

// The second process of the test below: clocks the employee in once;
// skipped in an ordinary run.
TEST(ZweiterProzess, Kind) {
  // KommenAusZweitemProzess sets both variables, so their names must be the same in both tests.
  const char* name = std::getenv("KH_PERSONAL_KIND_DB");
  const char* ma = std::getenv("KH_PERSONAL_KIND_MA");
  if (!name || !ma) GTEST_SKIP() << "nur als Kindprozess";
  KH_REQUIRE_MARIADB(srv);
  db::DB db = db::openMariaDB(srv.host, srv.port, name, srv.user, srv.password, "utf8mb4");
  const std::string f = fehlerVon([&] { Repository(db).Kommen(std::stoll(ma), 0, "", 0, lokal("2026-03-02 07:30:00")); });
  // Either process may win the race, so success and the ordinary refusal are both right. Any other
  // error fails this test, and the parent sees it in the exit status.
  EXPECT_TRUE(f.empty() || f == "es läuft bereits eine Stempelung seit 07:30 Uhr") << f;
}

// Eight threads and a second process clock one employee in at once on
// MariaDB: exactly one stretch runs.
TEST_P(DialektTest, KommenAusZweitemProzess) {
  if (!maria()) GTEST_SKIP() << "der zweite Prozess braucht den MariaDB-Server";
  const int64_t a = mitarbeiter(*repo, "Anna");
  // The child opens its own connection, so it needs the name of the database this test runs on.
  const std::string name = db.queryRow("SELECT DATABASE()").get<std::string>(0);
  // The first argument names the test above; renaming that one means changing it here too. The
  // child starts before the threads so that its clock-in can coincide with theirs.
  const pid_t kind = testutil::kindStarten("ZweiterProzess.Kind",
                                           {"KH_PERSONAL_KIND_DB=" + name, "KH_PERSONAL_KIND_MA=" + std::to_string(a)});
  std::vector<std::thread> t;
  // The threads' results are dropped, because the winner may be the child and then all eight are
  // refused.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] { fehlerVon([&] { repo->Kommen(a, 0, "", 0, lokal("2026-03-02 07:30:00")); }); });
  for (auto& x : t) x.join();
  // Waiting for the child before the count makes sure that its clock-in is finished too.
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  const int status = testutil::kindErwarten(kind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `time_clock_entries` WHERE `ended_at` IS NULL"), 1);
}

}  // namespace
}  // namespace kh::personal::testing
