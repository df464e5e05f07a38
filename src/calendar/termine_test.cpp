/*
 * Checks the appointment store against a real database by saving through the repository and
 * reading the result back, either with the repository or with plain SQL where its joins would hide
 * rows. Every test runs once for each of the two dialects, since locking, the mark for long
 * appointments and the join order differ between them. The tests share the fixture's repo, db and
 * small helpers that build appointments, employees and projects. Some of them count rows in whole
 * tables and therefore need a database that starts without appointments.
 */
#include "calendar/fixture_test.h"
#include "common/uhr.h"
#include "testutil/testutil.h"

namespace kh::calendar::testing {
namespace {

using Termine = KalenderTest;

// One change to a valid appointment and what must come of it: either an error text or the stored
// start and end.
struct Fall {
  const char* name;
  std::function<void(AppointmentInput&)> setze;
  const char* fehler;  // "" = accepted
  const char* start;
  const char* ende;  // "" = NULL
};

TEST_P(Termine, PruefungUndNormalisierung) {
  // Each case changes only what it is about; the rest stays at 2026-03-09, 09:00 to 10:00. Bad
  // start dates and times must be refused, while an unreadable end date ("morgen", 30 February) is
  // dropped and leaves a one-day appointment.
  const Fall faelle[] = {
      {"ende gleich start", [](auto& in) { in.TimeTo = "09:00"; }, "Die Uhrzeit \"bis\" muss nach der Uhrzeit \"von\" liegen.", "", ""},
      {"folgetag früher", [](auto& in) { in.DateTo = "2026-03-10"; in.TimeTo = "08:00"; }, "", "2026-03-09 09:00:00", "2026-03-10 08:00:00"},
      {"mehrtägig rückwärts", [](auto& in) { in.DateTo = "2026-03-10"; in.TimeTo = "08:00"; in.Date = "2026-03-10"; in.TimeFrom = "09:00"; }, "Die Uhrzeit \"bis\" muss nach der Uhrzeit \"von\" liegen.", "", ""},
      {"enddatum davor", [](auto& in) { in.DateTo = "2026-03-08"; }, "Das Enddatum darf nicht vor dem Startdatum liegen.", "", ""},
      {"ganztags ein tag", [](auto& in) { in.AllDay = true; in.DateTo = "2026-03-09"; in.TimeFrom = in.TimeTo = ""; }, "", "2026-03-09 00:00:00", ""},
      {"ganztags mehrtägig", [](auto& in) { in.AllDay = true; in.DateTo = "2026-03-11"; }, "", "2026-03-09 00:00:00", "2026-03-11 23:59:59"},
      {"morgen", [](auto& in) { in.DateTo = "morgen"; }, "", "2026-03-09 09:00:00", "2026-03-09 10:00:00"},
      {"kein titel", [](auto& in) { in.Title = "  "; }, "Bitte einen Titel für den Termin angeben.", "", ""},
      {"31. februar", [](auto& in) { in.Date = "2026-02-31"; }, "Bitte ein gültiges Datum angeben.", "", ""},
      {"monat 13", [](auto& in) { in.Date = "2026-13-01"; }, "Bitte ein gültiges Datum angeben.", "", ""},
      {"datum mit blank", [](auto& in) { in.Date = " 2026-03-09"; }, "Bitte ein gültiges Datum angeben.", "", ""},
      {"stunde 25", [](auto& in) { in.TimeFrom = "25:00"; }, "Bitte eine Uhrzeit \"von\" angeben.", "", ""},
      {"bis leer", [](auto& in) { in.TimeTo = ""; }, "Bitte eine Uhrzeit \"bis\" angeben.", "", ""},
      {"enddatum 30. februar", [](auto& in) { in.DateTo = "2026-02-30"; }, "", "2026-03-09 09:00:00", "2026-03-09 10:00:00"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto in = termin("2026-03-09", "09:00", "10:00");
    f.setze(in);
    // Taken anew for every case, because the accepted cases before it have left their rows in the
    // table.
    const int64_t vorher = zahl("SELECT COUNT(*) FROM `erp_appointments`");
    int64_t id = 0;
    const std::string fehler = testutil::fehlerText([&] { id = repo->SaveWithID(0, in); });
    EXPECT_EQ(fehler, f.fehler);
    // A refused input must leave no row behind; there is no id to read back, so the case ends
    // here.
    if (*f.fehler) {
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_appointments`"), vorher);
      continue;
    }
    const auto a = repo->Get(id);
    EXPECT_EQ(a.StartAt, f.start);
    EXPECT_EQ(a.EndAt.value_or(""), f.ende);
    // Without a stored end, EndDate has to fall back to the start day.
    if (!*f.ende) EXPECT_EQ(a.EndDate(), "2026-03-09");
  }
}

TEST_P(Termine, StatusUndAnfahrtsbetrag) {
  struct {
    const char* status;
    bool gesetzt;
    double betrag;
    const char* erwStatus;
    std::optional<double> erwBetrag;
  } faelle[] = {{"erledigt", true, 12.345, "planned", 12.35},
                {"", true, 1.005, "planned", 1.00},
                {"cancelled", false, 7, "cancelled", std::nullopt},
                {"done", true, 0, "done", 0.0}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.status);
    auto in = termin("2026-03-09", "07:30", "08:00", 0, f.status);
    in.TravelCostSet = f.gesetzt;
    in.TravelCost = f.betrag;
    const auto a = repo->Get(repo->SaveWithID(0, in));
    EXPECT_EQ(a.Status, f.erwStatus);
    EXPECT_EQ(a.TravelCost, f.erwBetrag);
    EXPECT_EQ(a.StartTime(), "07:30");
  }
  // An all-day appointment of one day needs no clock times, and as it has no stored end its
  // EndTime is empty.
  auto ganz = termin("2026-03-09", "", "");
  ganz.AllDay = true;
  EXPECT_EQ(repo->Get(repo->SaveWithID(0, ganz)).EndTime(), "");
  // The status is checked before any SQL runs, so it does not matter whether appointment 1 exists.
  EXPECT_EQ(testutil::fehlerText([&] { repo->StatusSetzen(1, "erledigt"); }), "unbekannter Terminstatus");
}

TEST_P(Termine, ZuordnungErsetzt) {
  const int64_t id = repo->SaveWithID(0, termin("2026-03-09", "09:00", "10:00"));
  repo->MitarbeiterSetzen(id, {7, 8});
  // The second call must remove 7 and 8 and keep only 3 and 5 of its own list: 0 and -1 are no
  // ids, and the second 3 is a repeat.
  repo->MitarbeiterSetzen(id, {3, 0, 3, -1, 5});
  // Read straight from the table: no employees are created here, and the join in
  // MitarbeiterDerTermine would hide assignments without one.
  const auto rows = db.query("SELECT `employee_id` FROM `appointment_employees` WHERE `appointment_id` = ? ORDER BY 1",
                             {id});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<int64_t>(0), 3);
  EXPECT_EQ(rows[1].get<int64_t>(0), 5);
}

TEST_P(Termine, MitarbeiterUndFahrzeugeVielerTermine) {
  const int64_t t1 = repo->SaveWithID(0, termin("2026-03-09", "09:00", "10:00"));
  const int64_t t2 = repo->SaveWithID(0, termin("2026-03-10", "09:00", "10:00"));
  // Bernd is created before Anna, so an order by id would put him first; the checks below expect
  // Anna first and thus prove the order by name.
  const int64_t b = mitarbeiter("Bernd", 28), a = mitarbeiter("Anna", 30);
  db.exec("UPDATE `employees` SET `color` = '#112233' WHERE `id` = ?", {a});
  const int64_t betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('b', 'B')").lastInsertId;
  const int64_t v = db.exec("INSERT INTO `betrieb_vehicles` (`betrieb_id`, `name`, `license_plate`) VALUES (?, "
                            "'Sprinter', 'B-KH 1')",
                            {betrieb})
                        .lastInsertId;
  repo->MitarbeiterSetzen(t1, {b, a, 999});
  repo->MitarbeiterSetzen(t2, {b});
  repo->FahrzeugeSetzen(t1, {v});
  auto m = repo->MitarbeiterDerTermine({t1, t2});
  ASSERT_EQ(m[t1].size(), 2u);  // the vanished employee 999 does not show
  EXPECT_EQ(m[t1][0].Name, "Anna");
  EXPECT_EQ(m[t1][0].Farbe, "#112233");
  EXPECT_EQ(m[t1][0].Kosten, 30);
  EXPECT_EQ(m[t2].size(), 1u);
  EXPECT_EQ(repo->FahrzeugeDerTermine({t1})[t1].at(0).Name, "Sprinter · B-KH 1");
  EXPECT_EQ(repo->TerminMitarbeiterIDs(t1), (std::vector<int64_t>{a, b}));
  EXPECT_TRUE(repo->MitarbeiterDerTermine({}).empty());
}

TEST_P(Termine, ZeitraumUndSuche) {
  // Starts on the evening before the day asked for and ends at 02:00 on it, so it must be found by
  // its end although its start lies outside.
  auto vortag = termin("2026-03-08", "22:00", "02:00");
  vortag.DateTo = "2026-03-09";
  vortag.Title = "Nachtschicht";
  const int64_t n = repo->SaveWithID(0, vortag);
  auto ganz = termin("2026-03-09", "", "");
  ganz.AllDay = true;
  const int64_t g = repo->SaveWithID(0, ganz);
  repo->SaveWithID(0, termin("2026-03-10", "09:00", "10:00"));
  repo->SaveWithID(0, termin("2026-03-07", "09:00", "10:00"));
  // The range starts at 2026-03-09 00:00:00 and reads starts from the 8th on. That takes in the
  // night shift and the all-day appointment; the one on the 10th starts too late and the one on
  // the 7th ends too early.
  const auto tag = repo->ListRange("2026-03-09", "2026-03-09");
  ASSERT_EQ(tag.size(), 2u);
  EXPECT_EQ(tag[0].ID, n);
  EXPECT_EQ(tag[1].ID, g);

  const int64_t p = projekt("P-77");
  // 201 matches are one more than the search returns. They lie on consecutive days from 1 January,
  // and those with an odd i, 100 in all, belong to the project.
  for (int i = 0; i < 201; ++i) {
    auto in = termin("2026-04-01", "08:00", "09:00", i % 2 ? p : 0);
    in.Date = uhr::isoDatum(std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} +
                                                        std::chrono::days{i}});
    in.Title = "Wartung " + std::to_string(i);
    repo->SaveWithID(0, in);
  }
  auto [treffer, gekappt] = repo->Search("Wartung", 0);
  EXPECT_EQ(treffer.size(), 200u);
  EXPECT_TRUE(gekappt);
  EXPECT_GE(treffer.front().StartAt, treffer.back().StartAt);
  // The newest comes first: i = 200 is 1 January plus 200 days, 20 July. The one cut off is the
  // oldest.
  EXPECT_EQ(treffer.front().StartAt, "2026-07-20 08:00:00");
  // The titles do not contain "P-77", so these matches come from the number and name of the
  // project. 100 rows stay below the limit, and the flag stays false.
  auto [imProjekt, nichtGekappt] = repo->Search("P-77", p);
  EXPECT_EQ(imProjekt.size(), 100u);
  EXPECT_FALSE(nichtGekappt);
  EXPECT_EQ(imProjekt[0].ProjectLabel.value_or(""), "P-77 – Projekt P-77");
}

// The range read in two halves: those starting at most a day before the
// range and the longer ones by their end. Each appointment touching the
// week comes once, in start order; none ending before or starting after it.
TEST_P(Termine, ZeitraumMitMehrtaegigenTerminen) {
  // The cases sit around the seam at 2026-03-08 00:00:00. "zwei Tage ab Samstag" starts before it
  // and is found only as a long appointment, by its end. "zwei Tage ab Sonntag" is long as well
  // but starts after the seam, so it would come twice if the halves overlapped. "Montag danach"
  // begins one second after the range ends.
  struct {
    const char *titel, *von, *bis;  // "YYYY-MM-DD HH:MM"; "" bis: all day, one day
  } faelle[] = {
      {"drei Wochen bis Montag", "2026-02-20 08:00", "2026-03-09 10:00"},
      {"endet Sonntag davor", "2026-02-20 08:00", "2026-03-08 23:00"},
      {"über die ganze Woche", "2026-03-01 08:00", "2026-03-20 17:00"},
      {"Nacht vor zwei Tagen", "2026-03-07 22:00", "2026-03-08 02:00"},
      {"Nacht in den Montag", "2026-03-08 22:00", "2026-03-09 02:00"},
      {"zwei Tage ab Samstag", "2026-03-07 09:00", "2026-03-09 08:00"},
      {"zwei Tage ab Sonntag", "2026-03-08 09:00", "2026-03-10 08:00"},
      {"letzte Nacht", "2026-03-15 23:00", "2026-03-16 01:00"},
      {"Montag danach", "2026-03-16 00:00", "2026-03-16 01:00"},
      {"ganztags am Sonntag davor", "2026-03-08 00:00", ""},
  };
  for (const auto& f : faelle) {
    // The texts are split at fixed places: the first ten characters are the date, the clock time
    // starts at index 11.
    auto in = termin(std::string(f.von).substr(0, 10), std::string(f.von).substr(11), "");
    in.Title = f.titel;
    if (*f.bis) {
      in.DateTo = std::string(f.bis).substr(0, 10);
      in.TimeTo = std::string(f.bis).substr(11);
    } else {
      in.AllDay = true;
    }
    repo->SaveWithID(0, in);
  }
  // stored by hand, outside the form and its checks: six weeks long
  db.exec("INSERT INTO `erp_appointments` (`title`, `start_at`, `end_at`) VALUES ('von Hand', '2026-02-01 07:00:00', "
          "'2026-03-12 07:00:00')");
  std::vector<std::string> titel;
  for (const auto& a : repo->ListRange("2026-03-09", "2026-03-15")) titel.push_back(a.Title);
  // Comparing the whole list checks three things at once: nothing is missing, nothing comes twice,
  // and the two halves are merged in order of start.
  EXPECT_EQ(titel, (std::vector<std::string>{"von Hand", "drei Wochen bis Montag", "über die ganze Woche",
                                             "zwei Tage ab Samstag", "zwei Tage ab Sonntag", "Nacht in den Montag",
                                             "letzte Nacht"}));
}

TEST_P(Termine, AenderungEinesVerschwundenenTerminsSchreibtNichts) {
  const int64_t e = mitarbeiter("Anna");
  // The employee is real and the input valid, so the missing appointment 4711 is the only reason
  // to fail.
  EXPECT_THROW(repo->Speichern(4711, termin("2026-03-09", "09:00", "10:00"), std::vector<int64_t>{e},
                               std::vector<int64_t>{}, 1),
               NotFound);
  // No assignment may remain for an appointment that is not there, and the update must not turn
  // into an insert.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `appointment_employees`"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_appointments`"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialekte, Termine, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::calendar::testing
