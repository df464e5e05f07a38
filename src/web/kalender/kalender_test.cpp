// The calendar pages through the router on both engines, and the pure
// pieces they are built of: filter and links, time proposals, the week and
// month grids, the spreading of appointments over days.
#include <gtest/gtest.h>

#include <tuple>

#include "common/uhr.h"
#include "personal/personal.h"
#include "testutil/datenbank.h"
#include "web/kalender/kalender.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::formular;

// A plain byte search that minds case. Pages are searched in their raw HTML, so the expected text
// must be escaped as the page escapes it, e.g. "&amp;amp;" in links. An empty t is found in every
// s.
bool enthaelt(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// The filter is read from query values, then turned back into links. What is checked is the exact
// string, so the order of the parameters counts: date, mitarbeiter, project, q, and for the search
// view at the end.
TEST(kalenderFilter, AusDerAnfrageUndLinks) {
  // The date carries blanks that must be trimmed, project comes twice and the first value counts,
  // and "offen" is not taken as a status, which leaves Status empty and its text at "alle
  // Termine".
  httpd::Values q{{"date", {" 2026-03-09 "}}, {"mitarbeiter", {"3"}}, {"project", {"12", "99"}},
                  {"q", {"Dach Rinne"}},    {"status", {"offen"}},    {"zeigen", {"termine"}}};
  auto f = kalenderFilterAus(q, "week", "2026-01-01");
  EXPECT_EQ(f.Status, "");
  EXPECT_EQ(f.StatusText(), "alle Termine");
  // The links expected below carry no such parameter, so the field is emptied before they are
  // built.
  f.Zeigen.clear();
  EXPECT_EQ(f.WocheLink("2026-03-09"), "/calendar/week?date=2026-03-09&mitarbeiter=3&project=12&q=Dach+Rinne");
  EXPECT_EQ(f.MonatLink(2026, 3), "/calendar?view=month&year=2026&month=3&mitarbeiter=3&project=12&q=Dach+Rinne");
  EXPECT_EQ(f.SucheLink(), "/calendar/search?date=2026-03-09&mitarbeiter=3&project=12&q=Dach+Rinne&view=week");
  // Leaving out one parameter keeps the others. "alle" further down drops employee, project and
  // keyword together, but keeps the view and the date, so the user stays on the same page of the
  // calendar.
  EXPECT_EQ(f.OhneLink("q"), "/calendar/week?date=2026-03-09&mitarbeiter=3&project=12");
  f.Ansicht = "month";
  EXPECT_EQ(f.OhneLink("alle"), "/calendar?view=month&date=2026-03-09");
  EXPECT_TRUE(f.passtText({"Flachdach", "Rinnen"}));  // across the border of two texts
  EXPECT_TRUE(f.Aktiv());

  // Each value here is unusable: 31 February falls back to the date handed in as last argument, a
  // negative project and a non-numeric employee become 0 (no filter), and a keyword of 150 letters
  // is cut to 100.
  const auto leer = kalenderFilterAus({{"date", {"2026-02-31"}}, {"project", {"-4"}}, {"mitarbeiter", {"x"}},
                                       {"q", {std::string(150, 'a')}}},
                                      "week", "2026-01-01");
  EXPECT_EQ(leer.Datum, "2026-01-01");
  EXPECT_EQ(leer.ProjectID, 0);
  EXPECT_EQ(leer.Mitarbeiter, 0);
  EXPECT_EQ(leer.Q.size(), 100u);
  // A filter with nothing but view and date must not drag empty parameters into its links.
  kalenderFilter ohne;
  ohne.Ansicht = "week";
  ohne.Datum = "2026-03-09";
  EXPECT_EQ(ohne.WocheLink("2026-03-09"), "/calendar/week?date=2026-03-09");
  EXPECT_EQ(ohne.SucheLink(), "/calendar/search?date=2026-03-09&view=week");
  // The keyword ignores case: MEIER is found in Meier, but not in Müller.
  ohne.Q = "MEIER";
  EXPECT_TRUE(ohne.passtText({"Montage", "Meier"}));
  EXPECT_FALSE(ohne.passtText({"Montage", "Müller"}));
}

// The colour ends up inside a style attribute of the pages, so anything but # and six hex digits
// is replaced by the default grey.
TEST(kalenderFilter, FarbeNurAlsSechsstelligesHex) {
  EXPECT_EQ(kalenderFarbe("#A1b2C3"), "#A1b2C3");
  // Two of these have the right length of seven characters and still fail, "#12\"x;}" and
  // "#zzzzzz": a check of the length alone would let them through. The spelling of a valid colour
  // is kept as given, upper and lower case.
  for (const char* boese : {"#12345", "red", "#1234567", "#12\"x;}", "#zzzzzz", ""})
    EXPECT_EQ(kalenderFarbe(boese), "#64748b") << boese;
}

// Three helpers for times of day: rounding the current time to a quarter, proposing an end to it,
// and fitting a stored time to the quarter hours of the form.
TEST(KalenderZeiten, VorschlaegeUndRaster) {
  // 14:53 is seven minutes from 15:00 and eight from 14:45, so it goes up; 14:52 goes down. 23:53
  // wraps to 00:00. An hour after 23:15 would pass midnight, so the end stops at 23:30 of the same
  // day.
  struct {
    int h, m;
    const char *von, *bis;
  } jetzt[] = {{14, 53, "15:00", "16:00"}, {14, 52, "14:45", "15:45"}, {23, 20, "23:15", "23:30"},
               {22, 50, "22:45", "23:45"}, {23, 53, "00:00", "01:00"}, {10, 7, "10:00", "11:00"}};
  for (const auto& f : jetzt) {
    const std::string von = roundedQuarter(f.h, f.m);
    EXPECT_EQ(von, f.von);
    EXPECT_EQ(oneHourAfter(von), f.bis) << von;
  }
  // So late that no later quarter is left before midnight: the end equals the start. A start that
  // cannot be read gives the fixed end 10:00.
  EXPECT_EQ(oneHourAfter("23:50"), "23:50");
  EXPECT_EQ(oneHourAfter("kaputt"), "10:00");
  // Minutes go to the nearest quarter, but the hour is never raised: 18:55 becomes 18:45, although
  // 19:00 is nearer. Single digits are padded, 9:7 becoming 09:00. An hour outside the day or no
  // number gives two empty strings.
  struct {
    const char *t, *h, *m;
  } raster[] = {{"07:10", "07", "15"}, {"08:05", "08", "00"}, {"18:55", "18", "45"},
                {"24:00", "", ""},     {"9:7", "09", "00"},   {"x:00", "", ""}};
  for (const auto& f : raster) {
    const auto [h, m] = snapTimeGrid(f.t);
    EXPECT_EQ(h + ":" + m, std::string(f.h) + ":" + f.m) << f.t;
  }
}

TEST(KalenderRaster, WochenUndMonate) {
  // 15 March 2026 is a Sunday and still belongs to the week begun on the 9th. A Monday is its own
  // answer, and the week of 1 January begins in the old year.
  EXPECT_EQ(calendarMondayOf("2026-03-15", ""), "2026-03-09");
  EXPECT_EQ(calendarMondayOf("2026-03-09", ""), "2026-03-09");
  EXPECT_EQ(calendarMondayOf("2026-01-01", ""), "2025-12-29");
  // An ISO week belongs to the year of its Thursday: that of 29 December 2025 is 1 January 2026,
  // hence week 1. That of 28 December 2026 is the 31st, hence week 53.
  EXPECT_EQ(isoKW("2025-12-29"), 1);
  EXPECT_EQ(isoKW("2026-12-28"), 53);
  // March 2026 begins on a Sunday and ends on a Tuesday, so the full weeks around it need six
  // rows, from 23 February to 5 April.
  const auto maerz = buildMonthGrid(2026, 3);
  ASSERT_EQ(maerz.Zeilen.size(), 6u);
  EXPECT_EQ(maerz.Zeilen.front().front(), "2026-02-23");
  EXPECT_EQ(maerz.Zeilen.back().back(), "2026-04-05");
  EXPECT_EQ(isoKW(maerz.Zeilen.front().front()), 9);
  // The other extreme: February 2027 begins on a Monday and has 28 days, which fills exactly four
  // rows with no day of a neighbouring month.
  const auto feb = buildMonthGrid(2027, 2);
  ASSERT_EQ(feb.Zeilen.size(), 4u);
  EXPECT_EQ(feb.Zeilen.front().front(), "2027-02-01");
  // 1 January 2027 is a Friday, so the first row of that month starts on 28 December 2026 and
  // carries the last week number of the old year.
  EXPECT_EQ(isoKW(buildMonthGrid(2027, 1).Zeilen.front().front()), 53);
  // Which day the week view opens when coming from a month: the last argument if it lies in that
  // month, else the chosen day, else the first of the month. In the third case 20 May therefore
  // beats 17 May.
  EXPECT_EQ(calendarWeekDateForMonth(2026, 5, "2026-05-17", true, "2026-12-01"), "2026-05-17");
  EXPECT_EQ(calendarWeekDateForMonth(2026, 5, "", false, "2026-12-01"), "2026-05-01");
  EXPECT_EQ(calendarWeekDateForMonth(2026, 5, "2026-05-17", true, "2026-05-20"), "2026-05-20");

  // The appointment runs from the 5th to the 12th and the window from the 9th to the 15th: the
  // days are cut to the window on the left and end with the appointment on the right.
  calendar::Appointment a;
  a.StartAt = "2026-03-05 08:00:00";
  a.EndAt = "2026-03-12 17:00:00";
  EXPECT_EQ(appointmentDaySpan("2026-03-09", "2026-03-15", a),
            (std::vector<std::string>{"2026-03-09", "2026-03-10", "2026-03-11", "2026-03-12"}));
  a.EndAt = "2026-03-01 10:00:00";  // end before start: its start day alone
  EXPECT_EQ(appointmentDaySpan("2026-03-01", "2026-03-31", a), std::vector<std::string>{"2026-03-05"});
  // The start day comes back even when it lies outside the window, so a caller must not take every
  // returned day as one of the window.
  EXPECT_EQ(appointmentDaySpan("2026-04-01", "2026-04-30", a), std::vector<std::string>{"2026-03-05"});
  // The range holds 500 days, 365 of 2026 and 135 of 2027, but the list stops at 400. This bounds
  // the work for an appointment with an absurd end.
  EXPECT_EQ(tageZwischen("2026-01-01", "2027-05-15", "2026-01-01", "2027-05-15").size(), 400u);
  // An empty end means a single day.
  EXPECT_EQ(tageZwischen("2026-03-10", "", "2026-03-09", "2026-03-15"), std::vector<std::string>{"2026-03-10"});
  EXPECT_EQ(tageZwischen("2026-03-01", "2026-03-10", "2026-03-09", "2026-03-15"),
            (std::vector<std::string>{"2026-03-09", "2026-03-10"}));
}

// Builds an appointment in memory, without a database. An empty bis leaves EndAt as it was
// constructed, which is how an appointment without an end is expressed here.
calendar::Appointment termin(int64_t id, const std::string& von, const std::string& bis, bool ganztag = false) {
  calendar::Appointment a;
  a.ID = id;
  a.Title = "T" + std::to_string(id);
  a.StartAt = von;
  if (!bis.empty()) a.EndAt = bis;
  a.AllDay = ganztag;
  return a;
}

// plantafelZellen makes one cell per day for one employee and hands the planned hours back through
// its last argument.
TEST(Plantafel, KonflikteSpannenUndStunden) {
  const std::vector<std::string> tage = {"2026-03-02", "2026-03-03", "2026-03-04"};
  // Overlap from 11:30 to 12:00 marks both appointments, and the hours are simply added: 4 + 1.5 =
  // 5.5. Appointments that touch at 12:00 do not collide, even when given out of order. An all-day
  // one neither collides with a timed one nor adds hours.
  const struct {
    std::vector<calendar::Appointment> termine;
    std::vector<bool> konflikt;  // per appointment of the first day, sorted
    double stunden;
  } faelle[] = {
      {{termin(1, "2026-03-02 08:00:00", "2026-03-02 12:00:00"), termin(2, "2026-03-02 11:30:00", "2026-03-02 13:00:00")},
       {true, true},
       5.5},
      {{termin(1, "2026-03-02 12:00:00", "2026-03-02 13:00:00"), termin(2, "2026-03-02 08:00:00", "2026-03-02 12:00:00")},
       {false, false},
       5},
      {{termin(1, "2026-03-02 10:00:00", "2026-03-02 11:00:00"), termin(2, "2026-03-02 00:00:00", "", true)},
       {false, false},
       1},
  };
  for (const auto& f : faelle) {
    // The cells are built from pointers, so the appointments have to outlive the call; here they
    // live in the table of cases.
    std::vector<const calendar::Appointment*> z;
    for (const auto& a : f.termine) z.push_back(&a);
    double h = 0;
    const auto zellen = plantafelZellen(tage, z, nullptr, {}, h);
    ASSERT_EQ(zellen[0].Termine.size(), f.konflikt.size());
    for (size_t i = 0; i < f.konflikt.size(); ++i) EXPECT_EQ(zellen[0].Termine[i].Konflikt, f.konflikt[i]);
    // Within a case the flags of the appointments are equal, so the first one also tells what the
    // cell as a whole must show.
    EXPECT_EQ(zellen[0].Konflikt, f.konflikt[0]);
    EXPECT_DOUBLE_EQ(h, f.stunden);
  }
  // Monday 08:00 to Wednesday 16:00: the times on the first and last day, no planned hours.
  const auto lang = termin(7, "2026-03-02 08:00:00", "2026-03-04 16:00:00");
  // Absent on the middle day of the three, while the long appointment covers it.
  personal::Absence urlaub;
  urlaub.DateFrom = urlaub.DateTo = "2026-03-03";
  urlaub.Kind = "urlaub";
  // Half a day off is enough for a conflict, and the label of the cell says so.
  urlaub.HalfDay = true;
  const std::vector<personal::Absence> abw = {urlaub};
  double h = 0;
  const auto zellen = plantafelZellen(tage, {&lang}, &abw, {{"2026-03-04", "Tag X"}}, h);
  EXPECT_EQ(zellen[0].Termine[0].Zeit, "08:00–");
  EXPECT_EQ(zellen[1].Termine[0].Zeit, "–");
  EXPECT_EQ(zellen[2].Termine[0].Zeit, "–16:00");
  EXPECT_DOUBLE_EQ(h, 0);
  EXPECT_EQ(zellen[1].Abwesend, "Urlaub (½ Tag)");
  EXPECT_TRUE(zellen[1].Konflikt);  // planned on a day of absence
  EXPECT_FALSE(zellen[0].Konflikt);
  EXPECT_EQ(zellen[2].Feiertag, "Tag X");
}

// The common ground of the page tests: two businesses and three signed-in users. chef may do
// everything, nurA has the same rights but is tied to business a, and leser may only look.
struct KalenderStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  // One browser per user, so the three sign-ins exist side by side and a test can send the same
  // request under different rights.
  Browser chef{*this}, nurA{*this}, leser{*this};
  explicit KalenderStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // Must come first: the businesses and users below are written to whichever database is then in
    // use.
    if (mariadb) aufMariaDB(*mariadb, "kh_kalenderseiten");
    a = betrieb("Dach GmbH");
    b = betrieb("Keller GmbH");
    benutzer("chef", R"({"*":true})");
    // EXPECT and not ASSERT, because the fatal macros of gtest return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    const int64_t u = benutzer("nura", R"({"*":true})");
    // The rights of this user equal those of chef; this row alone makes the difference between the
    // two.
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, a});
    EXPECT_EQ(nurA.anmelden("nura").status, 303);
    benutzer("leser", R"({"projects.view":true,"betriebe":true})");
    EXPECT_EQ(leser.anmelden("leser").status, 303);
  }
  // Project and rate refer to each other: the rate needs the id of the project, the project the id
  // of its default rate. Hence two inserts and an update. No business is set, tests that need one
  // add it themselves.
  int64_t projekt(const std::string& nr, double satz) {
    const int64_t p = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `default_tax_rate`) VALUES (?, ?, "
                              "19)",
                              {nr, "Dachsanierung " + nr})
                          .lastInsertId;
    const int64_t r =
        db.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) VALUES (?, 'Meister', ?)",
                {p, satz})
            .lastInsertId;
    db.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {r, p});
    return p;
  }
  // Writes the row directly and not through the form, so nothing that saving a form brings with it
  // takes place. A betrieb of 0 and an empty ende are stored as NULL.
  int64_t termin(int64_t betrieb, const std::string& titel, const std::string& start, const std::string& ende,
                 const std::string& status = "planned") {
    return db
        .exec("INSERT INTO `erp_appointments` (`betrieb_id`, `title`, `start_at`, `end_at`, `status`) VALUES (?, ?, "
              "?, ?, ?)",
              {betrieb > 0 ? db::Value(betrieb) : db::Value(), titel, start, ende.empty() ? db::Value() : db::Value(ende),
               status})
        .lastInsertId;
  }
  // The name of a table cannot be bound as a parameter, so it is put into the statement; callers
  // pass literals.
  int64_t anzahl(const char* tabelle) {
    return db.queryRow(std::string("SELECT COUNT(*) FROM `") + tabelle + "`").get<int64_t>(0);
  }
};

// Each TEST_P below runs once per database, on the KalenderStand that stand() returns.
class Kalenderseiten : public AufBeidenDatenbanken<KalenderStand> {};

// One appointment through its whole life. The steps build on each other: the id found after saving
// is used for marking done, for the refused edits and for the deletion.
TEST_P(Kalenderseiten, TerminAnlegenAendernErledigenLoeschen) {
  uhr::FesteZeit zeit("2026-03-10 13:53:00");  // 14:53 in Berlin
  KalenderStand& s = stand();
  auto neu = s.chef.get("/calendar/appointments/new?date=2026-03-10");
  ASSERT_EQ(neu.status, 200);
  // The pure rule of roundedQuarter seen in the page: 14:53 in Berlin is offered as 15:00, with an
  // hour added for the end.
  EXPECT_TRUE(enthaelt(neu.body, "name=\"time_from\" id=\"t-von\" value=\"15:00\""));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"time_to\" id=\"t-bis\" value=\"16:00\""));
  // a new appointment is still to come
  EXPECT_TRUE(enthaelt(neu.body, "<option value=\"planned\" selected>geplant</option>"));

  // A rate of 60 an hour, from which the amount of the entry is checked further down.
  const int64_t p = s.projekt("P-0007", 60);
  auto r = s.chef.postForm("/calendar/appointments/new",
                           formular({{"title", "Dach prüfen"}, {"status", "planned"}, {"date", "2026-03-10"},
                                     {"time_from", "09:00"}, {"time_to", "11:00"}, {"zuordnung", "1"},
                                     {"project_id", std::to_string(p)}, {"location", "Hauptstr. 5, 12345 Berlin"},
                                     {"betrieb_id", std::to_string(s.a)}}));
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/calendar?date=2026-03-10");
  EXPECT_EQ(testbasis::flashText(s.chef),
            "success: Termin gespeichert. Die Zeitposition im Projekt entsteht, sobald der Termin als „erledigt“ "
            "markiert ist.");
  const int64_t t = s.db.queryRow("SELECT MAX(`id`) FROM `erp_appointments`").get<int64_t>(0);
  // The project was created without an address. Saving the appointment took the town out of
  // "Hauptstr. 5, 12345 Berlin" and filled it in.
  EXPECT_EQ(s.db.queryRow("SELECT `project_city` FROM `erp_projects` WHERE `id` = ?", {p}).get<std::string>(0),
            "Berlin");

  auto woche = s.chef.get("/calendar?date=2026-03-10");
  ASSERT_EQ(woche.status, 200);
  EXPECT_TRUE(enthaelt(woche.body, "KW 11 · 09.03. – 15.03.2026"));
  EXPECT_TRUE(enthaelt(woche.body, "P-0007 – Dachsanierung P-0007"));
  EXPECT_TRUE(enthaelt(woche.body, "/calendar/appointments/" + std::to_string(t) + "/erledigt"));

  // Marking it done: the time lands in the project; "//x" is no return target.
  r = s.chef.postForm("/calendar/appointments/" + std::to_string(t) + "/erledigt", "zurueck=%2F%2Fx");
  ASSERT_EQ(r.status, 303);
  // A browser reads a target with two leading slashes as another host, so the answer goes to the
  // day of the appointment instead.
  EXPECT_EQ(r.location(), "/calendar?date=2026-03-10");
  EXPECT_EQ(testbasis::flashText(s.chef),
            "success: Termin „Dach prüfen“ als erledigt markiert. Die Zeit ist im Projekt erfasst.");
  // 09:00 to 11:00 are two hours, at a rate of 60 that makes 120. The entry is tied to the
  // appointment by its id.
  EXPECT_EQ(s.db.queryRow("SELECT `amount` FROM `erp_project_entries` WHERE `appointment_id` = ?", {t})
                .get<double>(0),
            120);
  // Creating and marking done together leave one row in the log. Its entity_id is compared as
  // text, hence the to_string.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'appointment' AND `entity_id` = ?",
                          {std::to_string(t)})
                .get<int64_t>(0),
            1);
  woche = s.chef.get("/calendar/week?date=2026-03-10");
  EXPECT_TRUE(enthaelt(woche.body, "2 h"));  // the day's billable hours

  // An invalid day, a status of no list, a business that is not there: the
  // form again naming the field, the input kept, nothing changes.
  for (const auto& [feld, wert, meldung] : std::initializer_list<std::tuple<std::string, std::string, std::string>>{
           {"date", "2026-02-31", "„Datum“: «2026-02-31» ist kein gültiges Datum"},
           {"date_to", "abc", "„Enddatum“: «abc» ist kein gültiges Datum"},
           {"status", "gibtsnicht", "„Status“: «gibtsnicht» ist keiner der möglichen Werte"},
           {"betrieb_id", "987654", "„Betrieb“: «987654» gibt es nicht."}}) {
    // A form that would be accepted as it is. Each round spoils one field, so the message can come
    // from that field alone.
    std::vector<std::pair<std::string, std::string>> felder = {
        {"title", "Neu"}, {"date", "2026-03-10"}, {"time_from", "09:00"}, {"time_to", "10:00"}, {"status", "planned"}};
    for (auto& f : felder)
      if (f.first == feld) f.second = wert;
    // These two are not among the fields above, so the loop cannot replace them and they are
    // appended.
    if (feld == "date_to" || feld == "betrieb_id") felder.emplace_back(feld, wert);
    r = s.chef.postForm("/calendar/appointments/" + std::to_string(t) + "/edit", formular(felder));
    EXPECT_EQ(r.status, 200) << feld;
    EXPECT_TRUE(enthaelt(r.body, meldung)) << feld;
    EXPECT_TRUE(enthaelt(r.body, "aria-invalid=\"true\"")) << feld;
  }
  // Every refused form carried the title "Neu"; the old title proves that none of them was saved
  // in part.
  EXPECT_EQ(s.db.queryRow("SELECT `title` FROM `erp_appointments` WHERE `id` = ?", {t}).get<std::string>(0),
            "Dach prüfen");

  // A vanished appointment: 404, nothing written.
  r = s.chef.postForm("/calendar/appointments/99999/edit",
                      formular({{"title", "X"}, {"date", "2026-03-10"}, {"time_from", "09:00"}, {"time_to", "10:00"},
                                {"zuordnung", "1"}}));
  EXPECT_EQ(r.status, 404);
  // The employees are kept in a table of their own, so this checks that no assignment was written
  // for an id without an appointment.
  EXPECT_EQ(s.anzahl("appointment_employees"), 0);

  auto edit = s.chef.get("/calendar/appointments/" + std::to_string(t) + "/edit");
  ASSERT_EQ(edit.status, 200);
  EXPECT_TRUE(enthaelt(edit.body, "Termin bearbeiten"));
  EXPECT_TRUE(enthaelt(edit.body, "data-confirm=\"Diesen Termin löschen?\""));

  // Deleting takes the time entry along: one was there after marking done, and both tables are
  // empty afterwards.
  r = s.chef.postForm("/calendar/appointments/" + std::to_string(t) + "/delete");
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/calendar?date=2026-03-10");
  EXPECT_EQ(s.anzahl("erp_appointments"), 0);
  EXPECT_EQ(s.anzahl("erp_project_entries"), 0);
}

// The proposal of a new appointment is saved as it stands, also late in the
// evening, when the hour after the start runs into the next day.
TEST_P(Kalenderseiten, VorschlagSpaetAbendsSpeicherbar) {
  KalenderStand& s = stand();
  // 22:20 UTC is 23:20 in Berlin, rounded to 23:15, and the end stays on the day at 23:30. From
  // 23:45 the end is 00:45 and needs the next day as its end date, on 31 March even in the next
  // month. 23:53 rounds to 00:00, and both times lie on one day again.
  struct {
    const char *utc, *von, *bis, *bisTag;
  } faelle[] = {{"2026-03-10 13:53:00", "15:00", "16:00", ""},  // Berlin: UTC+1, from 29 March UTC+2
                {"2026-03-10 22:20:00", "23:15", "23:30", ""},
                {"2026-03-10 22:46:00", "23:45", "00:45", "2026-03-11"},
                {"2026-03-31 21:50:00", "23:45", "00:45", "2026-04-01"},
                {"2026-03-10 22:53:00", "00:00", "01:00", ""}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.utc);
    uhr::FesteZeit zeit(f.utc);
    // Signed in at the fixed time: the session of the case before lies hours away.
    Browser chef{s};
    ASSERT_EQ(chef.anmelden("chef").status, 303);
    // The first ten characters are the UTC date. It is also the date in Berlin, as no case passes
    // midnight there.
    const std::string tag = std::string(f.utc).substr(0, 10);
    const auto neu = chef.get("/calendar/appointments/new?date=" + tag);
    ASSERT_EQ(neu.status, 200);
    EXPECT_TRUE(enthaelt(neu.body, std::string("name=\"time_from\" id=\"t-von\" value=\"") + f.von + "\""));
    EXPECT_TRUE(enthaelt(neu.body, std::string("name=\"time_to\" id=\"t-bis\" value=\"") + f.bis + "\""));
    EXPECT_TRUE(enthaelt(neu.body, std::string("name=\"date_to\" id=\"t-datum-bis\" value=\"") + f.bisTag + "\""));
    // Sends back exactly what the form proposed, including an empty end date, so a proposal the
    // server itself would refuse shows up here.
    const auto r = chef.postForm("/calendar/appointments/new",
                                   formular({{"title", std::string("Spät ") + f.utc}, {"status", "planned"}, {"date", tag},
                                             {"date_to", f.bisTag}, {"time_from", f.von}, {"time_to", f.bis},
                                             {"betrieb_id", std::to_string(s.a)}}));
    ASSERT_EQ(r.status, 303);
    // rfind from position 0 tests the beginning only, so a remark after the first sentence does
    // not matter.
    EXPECT_EQ(testbasis::flashText(chef).rfind("success: Termin gespeichert.", 0), 0u);
  }
}

// What a user may not see or change is answered with 403, and the counts of rows show that the
// refusal came before any writing.
TEST_P(Kalenderseiten, RechteBetriebeUndCSRF) {
  KalenderStand& s = stand();
  const int64_t fremd = s.termin(s.b, "Kellerabdichtung", "2026-03-10 08:00:00", "2026-03-10 09:00:00");
  const int64_t eigen = s.termin(s.a, "Dachrinne", "2026-03-10 10:00:00", "2026-03-10 11:00:00");
  const std::string f = std::to_string(fremd), e = std::to_string(eigen);
  // The appointment belongs to business b: reading, deleting and marking done are refused alike,
  // and below it is missing from the week and the search as well.
  EXPECT_EQ(s.nurA.get("/calendar/appointments/" + f + "/edit").status, 403);
  EXPECT_EQ(s.nurA.postForm("/calendar/appointments/" + f + "/delete").status, 403);
  EXPECT_EQ(s.nurA.postForm("/calendar/appointments/" + f + "/erledigt").status, 403);
  EXPECT_EQ(s.nurA.get("/calendar/appointments/" + e + "/edit").status, 200);
  auto woche = s.nurA.get("/calendar/week?date=2026-03-10");
  EXPECT_TRUE(enthaelt(woche.body, "Dachrinne"));
  EXPECT_FALSE(enthaelt(woche.body, "Kellerabdichtung"));
  auto suche = s.nurA.get("/calendar/search?q=&view=week&date=2026-03-10");
  EXPECT_TRUE(enthaelt(suche.body, "Dachrinne"));
  EXPECT_FALSE(enthaelt(suche.body, "Kellerabdichtung"));

  // Reading rights do not change anything; neither does a post without token.
  EXPECT_EQ(s.leser.get("/calendar/appointments/" + e + "/edit").status, 200);
  EXPECT_EQ(s.leser.postForm("/calendar/appointments/" + e + "/delete").status, 403);
  // post sends the body as it is, whereas postForm is used where the request should be accepted.
  // Even the user with every right gets 403 here.
  EXPECT_EQ(s.chef.post("/calendar/appointments/" + e + "/delete", "").status, 403);
  EXPECT_EQ(s.chef.post("/calendar/appointments/new", formular({{"title", "X"}, {"date", "2026-03-10"}})).status, 403);
  EXPECT_EQ(s.anzahl("erp_appointments"), 2);

  // A project of the other business: no appointment, no entry, no address.
  const int64_t fremdesProjekt = s.projekt("P-B", 50);
  // The helper sets no business, so the project is moved to b here. It gets a town and nothing
  // else of an address.
  s.db.exec("UPDATE `erp_projects` SET `betrieb_id` = ?, `project_city` = 'Köln' WHERE `id` = ?", {s.b, fremdesProjekt});
  // Status "done" on purpose: had the request gone through, it could have left a time entry
  // besides the appointment, so both tables are counted.
  EXPECT_EQ(s.nurA.postForm("/calendar/appointments/new",
                            formular({{"title", "Fremd"}, {"status", "done"}, {"date", "2026-03-10"},
                                      {"time_from", "09:00"}, {"time_to", "10:00"},
                                      {"project_id", std::to_string(fremdesProjekt)}}))
                .status,
            403);
  EXPECT_EQ(s.anzahl("erp_appointments"), 2);
  EXPECT_EQ(s.anzahl("erp_project_entries"), 0);
  // The suggestion would give away the address of the project, so it follows the same rule as the
  // appointments. For chef the town stands alone, without commas for the missing parts.
  EXPECT_EQ(s.nurA.get("/calendar/location-suggestion?project=" + std::to_string(fremdesProjekt)).status, 403);
  EXPECT_EQ(s.chef.get("/calendar/location-suggestion?project=" + std::to_string(fremdesProjekt)).body,
            R"({"location":"Köln"})");

  const int64_t abgesagt = s.termin(0, "Abgesagt", "2026-03-11 08:00:00", "2026-03-11 09:00:00", "cancelled");
  auto r = s.chef.postForm("/calendar/appointments/" + std::to_string(abgesagt) + "/erledigt",
                           "zurueck=%2Fcalendar%2Fweek%3Fdate%3D2026-03-09");
  // A path with a single leading slash is accepted as return target, also when the action itself
  // is refused.
  EXPECT_EQ(r.location(), "/calendar/week?date=2026-03-09");
  EXPECT_EQ(testbasis::flashText(s.chef), "error: Ein abgesagter Termin kann nicht als erledigt markiert werden.");
  EXPECT_EQ(s.db.queryRow("SELECT `status` FROM `erp_appointments` WHERE `id` = ?", {abgesagt}).get<std::string>(0),
            "cancelled");
  // An id that is no number is treated like one that does not exist.
  EXPECT_EQ(s.chef.get("/calendar/appointments/abc/edit").status, 404);
}

TEST_P(Kalenderseiten, MonatSucheUndOrtsvorschlag) {
  uhr::FesteZeit zeit("2026-03-10 10:00:00");
  KalenderStand& s = stand();
  // Five appointments at 00:00 to 04:00 of one day: the cell shows three of them and counts the
  // other two.
  for (int i = 0; i < 5; ++i) s.termin(0, "Termin " + std::to_string(i), "2026-03-18 0" + std::to_string(i) + ":00:00", "");
  s.termin(0, "Lang", "2026-03-30 08:00:00", "2026-04-02 12:00:00");
  // This day stands in the first row of the March grid but belongs to February. The count of the
  // month leaves it out: five plus "Lang" make 6.
  s.termin(0, "Februar", "2026-02-23 08:00:00", "2026-02-23 09:00:00");
  auto monat = s.chef.get("/calendar?view=month&year=2026&month=3");
  ASSERT_EQ(monat.status, 200);
  EXPECT_TRUE(enthaelt(monat.body, "März 2026"));
  EXPECT_TRUE(enthaelt(monat.body, "+2 mehr"));
  EXPECT_TRUE(enthaelt(monat.body, "<span id=\"kal-anzahl\">6</span>"));
  EXPECT_TRUE(enthaelt(monat.body, "title=\"Woche 9 öffnen\""));
  // A year out of range falls back to the current month, here that of the fixed time. "Month" with
  // a capital letter is not the month view, so the week is shown.
  EXPECT_TRUE(enthaelt(s.chef.get("/calendar?view=month&year=1899&month=5").body, "März 2026"));
  EXPECT_TRUE(enthaelt(s.chef.get("/calendar?view=Month").body, "KW 11"));

  auto suche = s.chef.get("/calendar/search?q=Termin+3&view=month&date=2026-03-01");
  ASSERT_EQ(suche.status, 200);
  EXPECT_TRUE(enthaelt(suche.body, "Termin 3"));
  EXPECT_FALSE(enthaelt(suche.body, "Termin 4"));
  // A hit leads back to the view the search came from, but to the day of the appointment and not
  // to the date in the query.
  EXPECT_TRUE(enthaelt(suche.body, "/calendar?view=month&amp;date=2026-03-18"));
  EXPECT_TRUE(enthaelt(s.chef.get("/calendar/search?q=nichts").body, "Keine Termine gefunden für „nichts“."));

  const int64_t p = s.projekt("P-1", 50);
  s.db.exec("UPDATE `erp_projects` SET `project_street` = 'Hauptstr.', `project_house_number` = '5', `project_zip` = "
            "'12345', `project_city` = 'Berlin' WHERE `id` = ?",
            {p});
  auto json = s.chef.get("/calendar/location-suggestion?project=" + std::to_string(p));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.body, R"({"location":"Hauptstr. 5, 12345 Berlin"})");
  // An unusable project id is no error for the form's script: it gets the same JSON with an empty
  // location.
  EXPECT_EQ(s.chef.get("/calendar/location-suggestion?project=abc").body, R"({"location":""})");
  // From here on the local name hides the helper formular() used by the other tests, so no form
  // can be built with it further down in this test.
  auto formular = s.chef.get("/calendar/appointments/new?project=" + std::to_string(p));
  EXPECT_TRUE(enthaelt(formular.body, "value=\"Hauptstr. 5, 12345 Berlin\""));
  EXPECT_TRUE(enthaelt(formular.body, "Vorschlag aus dem Projekt bzw. der Kundenadresse – frei überschreibbar."));
}

TEST_P(Kalenderseiten, AbwesenheitenFeiertageUndWarnung) {
  KalenderStand& s = stand();
  personal::Repository pers(s.db);
  // The same input is used for both employees; whatever must differ has to be set again before the
  // next Save. Id 0 creates an employee and returns the new id.
  personal::EmployeeInput in;
  in.Name = "Anna";
  in.BetriebID = s.a;
  in.Color = "#10b981";
  const int64_t anna = pers.Save(0, in);
  in.Name = "Bert";
  in.BetriebID = s.b;
  const int64_t bert = pers.Save(0, in);
  pers.SaveAbsenceHalb(anna, "2026-03-10", "2026-03-11", "urlaub", false, "Ski", 0);
  // An empty end makes it a single day, here half of one.
  pers.SaveAbsenceHalb(bert, "2026-03-10", "", "krank", true, "", 0);
  s.db.exec("UPDATE `betriebe` SET `holiday_state` = 'BY' WHERE `id` = ?", {s.a});

  auto w = s.chef.get("/calendar/week?date=2026-03-10").body;
  EXPECT_TRUE(enthaelt(w, "title=\"Anna: Urlaub – Ski\"")) << w;
  EXPECT_TRUE(enthaelt(w, "Bert · Krank (½ Tag)"));
  // A user of business A sees only its employees; the keyword filter applies.
  EXPECT_FALSE(enthaelt(s.nurA.get("/calendar/week?date=2026-03-10").body, "Bert · Krank"));
  // The keyword also looks into the note of an absence, "ski" finding "Ski". Bert has no note and
  // drops out.
  w = s.chef.get("/calendar/week?date=2026-03-10&q=ski").body;
  EXPECT_TRUE(enthaelt(w, "Anna · Urlaub"));
  EXPECT_FALSE(enthaelt(w, "Bert · Krank"));
  EXPECT_TRUE(enthaelt(s.chef.get("/calendar?view=month&year=2026&month=3").body, "Anna · Urlaub"));
  // The region is that of the first business with a state.
  EXPECT_TRUE(enthaelt(s.chef.get("/calendar/week?date=2026-01-06").body, "Heilige Drei Könige"));

  // Anna is away on the 10th and 11th, Bert on the 10th only. So the 11th names Anna, the 9th to
  // 10th both, as any day of the span counts, and the 12th nobody.
  const struct {
    const char *datum, *bis;
    std::string warnung;
  } faelle[] = {
      {"2026-03-11", "", " Achtung, abwesend: Anna (Urlaub)."},
      {"2026-03-09", "2026-03-10", " Achtung, abwesend: Anna (Urlaub), Bert (Krank (½ Tag))."},
      {"2026-03-12", "", ""},
  };
  for (const auto& f : faelle) {
    // An absence warns but does not prevent saving. The key employee_ids is sent twice, once per
    // employee.
    s.chef.postForm("/calendar/appointments/new",
                    formular({{"title", "Montage"}, {"status", "done"}, {"date", f.datum}, {"date_to", f.bis},
                              {"time_from", "09:00"}, {"time_to", "10:00"}, {"zuordnung", "1"},
                              {"employee_ids", std::to_string(anna)}, {"employee_ids", std::to_string(bert)},
                              {"betrieb_id", std::to_string(s.a)}}));
    EXPECT_EQ(testbasis::flashText(s.chef), "success: Termin gespeichert." + f.warnung) << f.datum;
  }
}

// The planning board from database to page: rows of the employees, hours, conflicts and the row of
// project appointments nobody is assigned to.
TEST_P(Kalenderseiten, PlantafelZeilenOffeneTermineUndKonflikte) {
  KalenderStand& s = stand();
  personal::Repository pers(s.db);
  personal::EmployeeInput in;
  in.Name = "Anna";
  in.BetriebID = s.a;
  in.PositionTitle = "Dachdeckerin";
  const int64_t anna = pers.Save(0, in);
  pers.SaveAbsenceHalb(anna, "2026-03-04", "", "urlaub", false, "", 0);
  const int64_t t1 = s.termin(s.a, "Dach", "2026-03-02 08:00:00", "2026-03-02 12:00:00");
  const int64_t t2 = s.termin(s.a, "Rinne", "2026-03-02 11:30:00", "2026-03-02 13:00:00");
  const int64_t t3 = s.termin(s.a, "Im Urlaub", "2026-03-04 08:00:00", "2026-03-04 09:00:00");
  const int64_t weg = s.termin(s.a, "Abgesagt", "2026-03-03 08:00:00", "2026-03-03 09:00:00", "cancelled");
  const int64_t fremd = s.termin(s.b, "Fremdtermin", "2026-03-03 08:00:00", "2026-03-03 09:00:00");
  // The cancelled and the foreign appointment are assigned to Anna too, so it is status and
  // business that keep them off the board, not a missing assignment.
  for (int64_t t : {t1, t2, t3, weg, fremd})
    s.db.exec("INSERT INTO `appointment_employees` (`appointment_id`, `employee_id`) VALUES (?, ?)", {t, anna});
  const int64_t p = s.projekt("P-0100", 50);
  const int64_t offen = s.termin(s.a, "Ohne Leute", "2026-03-05 10:00:00", "2026-03-05 11:00:00");
  s.db.exec("UPDATE `erp_appointments` SET `project_id` = ? WHERE `id` = ?", {p, offen});

  const auto r = s.nurA.get("/calendar/plantafel?woche=2026-03-08");  // a Sunday: the week ending on it
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "Plantafel KW 10"));
  // Conflicts are counted per day: the overlap on Monday is one though it involves two
  // appointments, the appointment during the leave on Wednesday is the other.
  EXPECT_TRUE(enthaelt(r.body, "2 Konflikt(e): eingeplant trotz Abwesenheit")) << r.body;
  // 4 + 1.5 + 1 hours. The cancelled, the foreign and the unassigned appointment add nothing.
  EXPECT_TRUE(enthaelt(r.body, "6,50 Std. geplant"));
  EXPECT_TRUE(enthaelt(r.body, "Dachdeckerin"));
  EXPECT_TRUE(enthaelt(r.body, "<div class=\"small pt-abwesend\">Urlaub</div>"));
  EXPECT_FALSE(enthaelt(r.body, "Abgesagt"));
  EXPECT_FALSE(enthaelt(r.body, "Fremdtermin"));
  // Looks only behind the heading, so the link is found in that row and not elsewhere on the
  // board. If the heading were missing, substr would throw and the test would fail.
  const auto offenZeile = r.body.substr(r.body.find("Projekttermine ohne Mitarbeiter"));
  EXPECT_TRUE(enthaelt(offenZeile, "/calendar/appointments/" + std::to_string(offen) + "/edit"));
  EXPECT_TRUE(enthaelt(r.body, "href=\"?woche=2026-02-23\""));
  EXPECT_EQ(s.leser.get("/calendar/plantafel").status, 200);
}

// Each row takes the holidays of its employee's business: 6 January is one in
// Bavaria, not in Berlin; an employee without a business keeps the default.
TEST_P(Kalenderseiten, PlantafelFeiertageJeBetrieb) {
  KalenderStand& s = stand();
  s.db.exec("UPDATE `betriebe` SET `holiday_state` = 'BY' WHERE `id` = ?", {s.a});
  s.db.exec("UPDATE `betriebe` SET `holiday_state` = 'BE' WHERE `id` = ?", {s.b});
  personal::Repository pers(s.db);
  personal::EmployeeInput in;
  // Two employees of the same business show that the second row takes over its region as the first
  // one does, and not that of the row before another business.
  const struct {
    const char* name;
    int64_t betrieb;  // 0: none
    bool feiertag;
  } faelle[] = {{"Anna Bayern", s.a, true}, {"Bert Berlin", s.b, false}, {"Carl Berlin", s.b, false},
                {"Dora Ohne", 0, true}};
  for (const auto& f : faelle) {
    in.Name = f.name;
    in.BetriebID = f.betrieb;
    pers.Save(0, in);
  }
  // The week from 5 to 11 January, which contains the holiday.
  const auto r = s.chef.get("/calendar/plantafel?woche=2026-01-05");
  ASSERT_EQ(r.status, 200);
  for (const auto& f : faelle) {
    const auto ab = r.body.find(f.name);
    ASSERT_NE(ab, std::string::npos) << f.name;
    // Cuts out the table row from the name to its end, so that a holiday in the row of another
    // employee is not counted.
    const auto zeile = r.body.substr(ab, r.body.find("</tr>", ab) - ab);
    EXPECT_EQ(enthaelt(zeile, "Gesetzlicher Feiertag: Heilige Drei Könige"), f.feiertag) << f.name;
  }
}

// What a cell of the month and a day of the week show of each appointment:
// the first three items of a cell (appointments first, then time entries),
// the count of the others, the day of a longer appointment, its employees.
TEST_P(Kalenderseiten, ZellenUndTageDerTermine) {
  uhr::FesteZeit zeit("2026-03-10 10:00:00");
  KalenderStand& s = stand();
  personal::Repository pers(s.db);
  personal::EmployeeInput in;
  in.Name = "Anna";
  in.BetriebID = s.a;
  in.Color = "#10b981";
  const int64_t anna = pers.Save(0, in);
  const int64_t lang = s.termin(0, "Lang", "2026-03-30 08:00:00", "2026-04-02 12:00:00");
  s.db.exec("INSERT INTO `appointment_employees` (`appointment_id`, `employee_id`) VALUES (?, ?)", {lang, anna});
  s.termin(0, "Morgens", "2026-03-18 07:00:00", "");
  s.termin(0, "Mittags", "2026-03-18 12:00:00", "");
  const int64_t p = s.projekt("P-7", 50);
  // Two appointments and these two entries are four items for a cell with three places: "Aufmass"
  // still fits, "Abnahme" goes into the "+1 mehr".
  for (const char* titel : {"Aufmass", "Abnahme"})
    s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_date`, `title`, `quantity`) VALUES (?, "
              "'2026-03-18', ?, 1.5)",
              {p, titel});

  const auto monat = s.chef.get("/calendar?view=month&year=2026&month=3").body;
  // A cell is found by its link for a new appointment on that day and reaches to the closing td.
  // If the link were missing, substr would throw and the test would fail.
  const auto zelle = [&](const std::string& tag) {
    const size_t a = monat.find("/calendar/appointments/new?date=" + tag);
    return monat.substr(a, monat.find("</td>", a) - a);
  };
  const auto mittwoch = zelle("2026-03-18");
  EXPECT_TRUE(enthaelt(mittwoch, "07:00 Morgens")) << mittwoch;
  EXPECT_TRUE(enthaelt(mittwoch, "12:00 Mittags"));
  EXPECT_TRUE(enthaelt(mittwoch, "1,50 h Aufmass"));
  EXPECT_FALSE(enthaelt(mittwoch, "Abnahme"));
  EXPECT_TRUE(enthaelt(mittwoch, "+1 mehr"));
  // The appointment runs from 30 March to 2 April, four days, and this is the second. As a
  // following day it has a class of its own, and the colour comes from the employee.
  const auto dienstag = zelle("2026-03-31");
  EXPECT_TRUE(enthaelt(dienstag, "title=\"Lang · Anna · Tag 2 von 4\"")) << dienstag;
  EXPECT_TRUE(enthaelt(dienstag, "kal-folgetag"));
  EXPECT_TRUE(enthaelt(dienstag, "style=\"background:#10b981\""));
  EXPECT_FALSE(enthaelt(dienstag, "mehr"));

  // The week shows the same four days: the start time on the first, the end time on the last, the
  // day count in between.
  const auto woche = s.chef.get("/calendar/week?date=2026-03-30").body;
  EXPECT_TRUE(enthaelt(woche, "Tag 2/4 · bis 02.04.2026")) << woche;
  EXPECT_TRUE(enthaelt(woche, "<span title=\"Anna\"><span class=\"kal-punkt\" style=\"background:#10b981\">"));
  EXPECT_TRUE(enthaelt(woche, "ab 08:00"));
  EXPECT_TRUE(enthaelt(woche, "bis 12:00"));
}

// An appointment that does not exist is a 404; a database that fails while
// it is read is no missing appointment: 500, its text stays in the log.
TEST_P(Kalenderseiten, DatenbankfehlerIstKeinFehlenderTermin) {
  KalenderStand& s = stand();
  const int64_t id = s.termin(s.a, "Dachrinne", "2026-03-10 10:00:00", "2026-03-10 11:00:00");
  const std::string t = std::to_string(id);
  const struct {
    std::string methode, pfad;
  } faelle[] = {{"GET", "/calendar/appointments/" + t + "/edit"},
                {"POST", "/calendar/appointments/" + t + "/erledigt"}};
  // Sends a case by its method, so that one loop can cover reading and writing.
  auto senden = [&](const std::string& methode, const std::string& pfad) {
    return methode == "GET" ? s.chef.get(pfad) : s.chef.postForm(pfad);
  };
  EXPECT_EQ(s.chef.get("/calendar/appointments/99999/edit").status, 404);
  EXPECT_EQ(s.chef.postForm("/calendar/appointments/99999/erledigt").status, 404);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.pfad);
    // The request is handed over as a callable, so that the helper decides when it is sent.
    testbasis::erwarteDatenbankfehler(s.db, "erp_appointments", "title", [&] { return senden(f.methode, f.pfad); });
  }
  // After the failures the same page opens again, so the 500 came from the database and not from
  // the appointment. The failed marking has left the status untouched.
  EXPECT_EQ(s.chef.get(faelle[0].pfad).status, 200);
  EXPECT_EQ(s.db.queryRow("SELECT `status` FROM `erp_appointments` WHERE `id` = ?", {id}).get<std::string>(0),
            "planned");
}

// Supplies the parameter of the TEST_P bodies: two values, one run for each, named by
// datenbankName. Without it they would have nothing to run with.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Kalenderseiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
