// The payroll month on both engines: month texts, employees of the month,
// absences, paid holidays, surcharge hours, overtime and the order.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/strings.h"
#include "lohn/fixture_test.h"

namespace kh::lohn {
namespace {

TEST(Periode, MonateUndLabel) {
  // Three of these texts fail the length check of seven characters. "2026-13" has the right shape
  // and fails at the range check of the month.
  for (const char* falsch : {"2026-13", "2026-1", "26-01", "abc"})
    EXPECT_EQ(testutil::fehlerText([&] { Periode(falsch); }),
              std::string("ungültiger Abrechnungsmonat \"") + falsch + "\" (erwartet JJJJ-MM)");
  // Periode trims the text before it checks it, and takes the last day from the calendar: 2026 is
  // no leap year, so February ends on the 28th.
  EXPECT_EQ(Periode(" 2026-02 "), std::make_pair(std::string("2026-02-01"), std::string("2026-02-28")));
  EXPECT_EQ(MonatLabel("2026-03"), "März 2026");
  EXPECT_EQ(MonatLabel("abc"), "abc");
  // One digit is enough for the hour, and the result is minutes since midnight: 7 × 60 + 5 = 425.
  EXPECT_EQ(hhmm("7:05"), 425);
  // Hours end at 23. A shift up to midnight is written with the end 00:00, which zuschlaege moves
  // to the next day because it does not lie after the start.
  EXPECT_EQ(hhmm("24:00"), std::nullopt);
  EXPECT_EQ(hhmm(""), std::nullopt);
}

TEST_P(MonatDB, ZuschlaegeUndFeiertage) {
  const int64_t a = mitarbeiter("Anna");
  // Holiday hours on 24 December begin at 14:00, minute 840. Of the 240 minutes of this row 120
  // lie after it, so 120 × 4 / 240 = 2 hours go to feiertag_150.
  zeit(a, "2026-12-24", "12:00", "16:00", 4);  // Thursday
  // The end lies before the start, so zuschlaege adds 1440: the span runs from minute 1320 to
  // 1800, wholly inside the night window 1200 to 1800. All 7.5 hours count, although the clock
  // span is 8 hours.
  zeit(a, "2026-12-07", "22:00", "06:00", 7.5);
  // Night begins at 20:00: 180 of the 240 minutes count, which gives 180 × 4 / 240 = 3 hours.
  zeit(a, "2026-12-08", "19:00", "23:00", 4);
  zeit(a, "2026-12-25", "08:00", "11:00", 3);  // a holiday with work
  // The Sunday surcharge needs no clock times and takes the full 2 hours. The night share does
  // need them, so the row is counted in OhneUhrzeit instead.
  zeit(a, "2026-12-13", "", "", 2);            // a Sunday without clock times
  const Monat m = repo->Berechnen(betrieb, "2026-12", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 1u);
  const auto& x = m.Mitarbeiter[0];
  EXPECT_DOUBLE_EQ(x.Wert("feiertag_150").Stunden, 2 + 3);
  EXPECT_DOUBLE_EQ(x.Wert("nacht").Stunden, 7.5 + 3);
  EXPECT_DOUBLE_EQ(x.Wert("sonntag").Stunden, 2);
  EXPECT_EQ(x.OhneUhrzeit, 1);
  // Surcharge hours repeat hours already worked and do not add to the work: 4 + 7.5 + 4 + 3 + 2 =
  // 20.5.
  EXPECT_DOUBLE_EQ(x.Wert("arbeit").Stunden, 20.5);
  // 26 December is a Saturday; 1 January lies outside. 25 December was
  // worked for 3 hours: the other 5 of its 8 are paid as the holiday.
  EXPECT_DOUBLE_EQ(x.Wert("feiertag_bezahlt").Stunden, 5);
  // The share of the day is rounded to two places: 5 / 8 = 0.625 becomes 0.63.
  EXPECT_DOUBLE_EQ(x.Wert("feiertag_bezahlt").Tage, 0.63);
  // The holiday on Friday the 25th stays a working day and keeps its target hours: 23 × 8 = 184.
  // What it takes from the day comes back through feiertag_bezahlt.
  EXPECT_EQ(x.Arbeitstage, 23);
  EXPECT_DOUBLE_EQ(x.Soll, 184);
  EXPECT_EQ(m.MonatLabel(), "Dezember 2026");
  EXPECT_EQ(m.BetriebName, "Nord GmbH");
}

TEST_P(MonatDB, AbwesenheitenBezahlteFeiertageMehrarbeitReihenfolge) {
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Mehrarbeit = true;
  // Berechnen reads the settings from the database, so they must be saved before the month is
  // calculated; without Mehrarbeit no overtime is ever entered.
  repo->EinstellungenSpeichern(e);
  // The payroll numbers decide the order and are compared as numbers: 9 comes before 10, while as
  // text "10" would come first.
  const int64_t a = mitarbeiter("Zora", 40, "10"), b = mitarbeiter("Bert", 40, "9");
  personal::Repository p(db);
  // The flag true makes it half a day: 0.5 × 8 = 4 hours. Half a day off and 4 hours of work on
  // the same date fill the day together.
  p.SaveAbsenceHalb(a, "2026-04-08", "", "urlaub", true, "", 0);
  zeit(a, "2026-04-08", "08:00", "12:00", 4);
  // Unpaid leave lowers the target and adds nothing to the paid hours. kind_krank, on the next
  // day, leaves the target as it is and is likewise kept out of the paid hours.
  p.SaveAbsenceHalb(a, "2026-04-09", "", "unbezahlt", false, "", 0);
  p.SaveAbsenceHalb(a, "2026-04-10", "", "kind_krank", false, "", 0);
  // Bert works 135 hours and is paid the two holidays: below his target of
  // 176 hours, so no overtime.
  for (const char* d : {"2026-04-01", "2026-04-02", "2026-04-07", "2026-04-08", "2026-04-09", "2026-04-10", "2026-04-13",
                        "2026-04-14", "2026-04-15", "2026-04-16"})
    zeit(b, d, "", "", 13.5);
  const Monat m = repo->Berechnen(betrieb, "2026-04", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 2u);
  EXPECT_EQ(m.Mitarbeiter[0].Mitarbeiter.Name, "Bert");
  const auto& z = von(m, "Zora");
  EXPECT_DOUBLE_EQ(z.Wert("urlaub").Stunden, 4);
  EXPECT_DOUBLE_EQ(z.Wert("urlaub").Tage, 0.5);
  // Good Friday and Easter Monday are paid holidays.
  EXPECT_DOUBLE_EQ(z.Wert("feiertag_bezahlt").Tage, 2);
  EXPECT_DOUBLE_EQ(z.Wert("feiertag_bezahlt").Stunden, 16);
  // 22 working days × 8 = 176, less 8 unpaid.
  EXPECT_DOUBLE_EQ(z.Soll, 168);
  // Work, vacation and the two holidays count; the unpaid day and the kind_krank day do not.
  EXPECT_DOUBLE_EQ(z.Ist, 4 + 4 + 16);
  EXPECT_DOUBLE_EQ(z.Wert("kind_krank").Stunden, 8);
  const auto& bert = von(m, "Bert");
  EXPECT_DOUBLE_EQ(bert.Ist, 135 + 16);
  EXPECT_DOUBLE_EQ(bert.Wert("mehrarbeit").Stunden, 0);
  EXPECT_DOUBLE_EQ(m.Summe("feiertag_bezahlt").Tage, 4);
  // The rough gross pay is Ist times the hourly wage, so the paid holidays are in it.
  EXPECT_DOUBLE_EQ(bert.Entgelt, (135 + 16) * 15.0);
}

// § 2 EFZG: the hours a public holiday takes from a working day are paid,
// whatever was worked on it; only what was worked counts as work.
TEST_P(MonatDB, FeiertagslohnTrotzArbeitAmFeiertag) {
  // bezahlt and tage are what is expected for Good Friday alone; the checks below add the 8 hours
  // and one day of Easter Monday.
  struct Fall {
    const char* name;
    double gearbeitet;  // on Good Friday, 3 April 2026
    double bezahlt, tage;
  };
  // One minute of work leaves 8 - 0.02 = 7.98 hours, and 7.98 / 8 = 0.9975 rounds to a full day.
  // With 10 hours the remainder is -2, and nothing is booked for the holiday rather than a
  // negative value.
  const std::vector<Fall> faelle = {
      {"nicht gearbeitet", 0, 8, 1},
      {"eine Minute", 0.02, 7.98, 1},
      {"halber Tag", 4, 4, 0.5},
      {"ganzer Tag", 8, 0, 0},
      {"mehr als das Tagessoll", 10, 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case creates an employee with the same name and number, so those of the case before
    // must go, or the month would hold both.
    db.exec("DELETE FROM `erp_project_entries`");
    db.exec("DELETE FROM `employees`");
    const int64_t a = mitarbeiter("Stundenlohn", 40, "77");  // 15,00 € an hour
    // Without work there is no row at all, which takes the branch for an untouched holiday. The
    // clock times stay one minute in the other cases, because the paid rest is worked out from the
    // hours of the row.
    if (f.gearbeitet > 0) zeit(a, "2026-04-03", "08:00", "08:01", f.gearbeitet);
    const Monat m = repo->Berechnen(betrieb, "2026-04", uhr::jetzt());
    const auto& x = von(m, "Stundenlohn");
    // Easter Monday is paid in full besides.
    EXPECT_DOUBLE_EQ(x.Wert("feiertag_bezahlt").Stunden, f.bezahlt + 8);
    EXPECT_DOUBLE_EQ(x.Wert("feiertag_bezahlt").Tage, f.tage + 1);
    EXPECT_DOUBLE_EQ(x.Wert("arbeit").Stunden, f.gearbeitet);
    // The surcharge for work on the holiday is not part of this pay. For one minute it is (0.02 +
    // 7.98 + 8) × 15 = 240.
    EXPECT_DOUBLE_EQ(x.Entgelt, (f.gearbeitet + f.bezahlt + 8) * 15);
  }
}

TEST_P(MonatDB, MehrarbeitUndWerGehoertZumMonat) {
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Mehrarbeit = true;
  repo->EinstellungenSpeichern(e);
  // 40 hours on Monday to Friday of February 2026: 20 days, 160 target hours.
  const int64_t a = mitarbeiter("Anna");
  for (int t = 2; t <= 27; ++t) {
    char d[16];
    std::snprintf(d, sizeof d, "2026-02-%02d", t);
    // c_encoding counts from Sunday as 0, so 1 to 5 are Monday to Friday. The loop starts on a
    // Monday and ends on a Friday: 20 × 8.5 = 170 hours.
    const auto wt = std::chrono::weekday{std::chrono::sys_days{std::chrono::year{2026} / 2 / t}}.c_encoding();
    if (wt >= 1 && wt <= 5) zeit(a, d, "", "", 8.5);
  }
  // Without weekly hours the daily target is 0 and any work would lie above it; mitarbeiterMonat
  // therefore enters overtime only where there is a daily target.
  const int64_t ohne = mitarbeiter("Ohne Soll", 0);
  zeit(ohne, "2026-02-02", "", "", 9);
  personal::Repository p(db);
  personal::EmployeeInput weg;
  weg.Name = "Weg";
  weg.BetriebID = betrieb;
  // The exit lies before the month and there are no rows. A single row in the month would still
  // bring the employee in.
  weg.ExitDate = "2026-01-31";
  p.Save(0, weg);
  weg.Name = "Inaktiv";
  weg.ExitDate = "";
  // Inactive without an exit date gives no last day to go by, so without rows the employee is left
  // out although the dates alone would fit.
  weg.IsActive = false;
  p.Save(0, weg);
  const Monat m = repo->Berechnen(betrieb, "2026-02", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 2u);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Ist, 170);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Soll, 160);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Wert("mehrarbeit").Stunden, 10);
  EXPECT_DOUBLE_EQ(von(m, "Ohne Soll").Wert("mehrarbeit").Stunden, 0);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Berechnen(betrieb, "2026-13", uhr::jetzt()); }),
            "ungültiger Abrechnungsmonat \"2026-13\" (erwartet JJJJ-MM)");
}


// The prefix F or W puts the severity into the text, so that comparing one list checks severity,
// wording and order together.
std::vector<std::string> texte(const std::vector<Befund>& l) {
  std::vector<std::string> out;
  for (const auto& b : l) out.push_back(std::string(b.Fehler ? "F " : "W ") + b.Text);
  return out;
}

TEST(Befunde, ZahlenDatenLinksUndReihenfolge) {
  EXPECT_EQ(deZahl(12.823), "12,82");
  EXPECT_EQ(deZahl(1234.5), "1234,50");
  // A value that rounds to zero must not show a minus sign.
  EXPECT_EQ(deZahl(-0.001), "0,00");
  EXPECT_EQ(deDatum("2026-03-05"), "05.03.2026");
  EXPECT_EQ(deDatum("bald"), "bald");
  // 8 March 2026 is a Sunday, the last day of its week, so the link names Monday, 2 March.
  EXPECT_EQ(wochenLink(7, "2026-03-08"), "/projects/zeit/woche?mitarbeiter=7&woche=2026-03-02");
  EXPECT_EQ(wochenLink(7, "kaputt"), "");
  EXPECT_EQ(isoWoche("2026-01-14"), 3);
  EXPECT_EQ(isoWoche("2027-01-01"), 53);  // a Friday: still the last week of 2026
  Monat m;
  m.Befunde.push_back({false, "Monatswarnung", "", 0});
  MitarbeiterMonat d;
  d.Mitarbeiter.Name = "Dore Vuzu";
  d.Befunde.push_back({false, "Zeiten der KW 3 nicht freigegeben", "", 1});
  d.Befunde.push_back({true, "Dore Vuzu: schon benannt", "", 1});
  m.Mitarbeiter.push_back(d);
  EXPECT_FALSE(Monat{}.Fehler());
  EXPECT_TRUE(m.Fehler());
  // Errors come before warnings, even an employee's error before a warning of the month. The name
  // is put in front unless the text already starts with it.
  EXPECT_EQ(texte(m.AlleBefunde()), (std::vector<std::string>{"F Dore Vuzu: schon benannt", "W Monatswarnung",
                                                              "W Dore Vuzu: Zeiten der KW 3 nicht freigegeben"}));
}

TEST_P(MonatDB, BefundeDerPersonalnummernUndDoppelte) {
  const struct {
    const char* nr;
    bool befund;
  } faelle[] = {{"0", true}, {"100000", true}, {"12a", true}, {"00012", false}};
  std::vector<int64_t> ids;
  for (const auto& f : faelle) {
    const int64_t id = mitarbeiter(std::string("Nr ") + f.nr);
    db.exec("UPDATE `employees` SET `payroll_number` = ? WHERE `id` = ?", {std::string(f.nr), id});
    zeit(id, "2026-03-02", "08:00", "12:00", 4);
    ids.push_back(id);
  }
  const int64_t ohne = mitarbeiter("Ohne Nummer");
  zeit(ohne, "2026-03-02", "08:00", "12:00", 4);
  // No value in the month: no number needed.
  db.exec("UPDATE `employees` SET `entry_date` = '2026-04-01' WHERE `id` = ?", {mitarbeiter("Leer")});
  for (const char* n : {"Erste", "Zweite", "Dritte"}) {
    // The form refuses a shared number; older data may still hold one.
    const int64_t id = mitarbeiter(n);
    db.exec("UPDATE `employees` SET `payroll_number` = '7' WHERE `id` = ?", {id});
    zeit(id, "2026-03-03", "08:00", "12:00", 4);
  }
  const Monat m = repo->Berechnen(betrieb, "2026-03", uhr::jetzt());
  const std::string falsch = "die Personalnummer im Lohnprogramm muss eine Zahl von 1 bis 99999 sein";
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& x = von(m, std::string("Nr ") + faelle[i].nr);
    // Other findings may stand beside this one, so the list is searched and not compared as a
    // whole.
    const bool hat = std::any_of(x.Befunde.begin(), x.Befunde.end(), [&](const Befund& b) { return b.Text == falsch; });
    EXPECT_EQ(hat, faelle[i].befund) << faelle[i].nr;
  }
  EXPECT_EQ(texte(von(m, "Ohne Nummer").Befunde).at(0), "F keine Personalnummer im Lohnprogramm eingetragen");
  EXPECT_EQ(von(m, "Ohne Nummer").Befunde.at(0).Link, "/projects/mitarbeiter?edit=" + std::to_string(ohne));
  for (const auto& x : m.Mitarbeiter) EXPECT_NE(x.Mitarbeiter.Name, "Leer");
  std::vector<std::string> doppelt;
  // Three holders of one number give two findings, each naming two neighbours in the sorted list.
  for (const auto& b : m.Befunde)
    if (b.Text.rfind("Personalnummer 7", 0) == 0) doppelt.push_back(b.Text);
  // Sorted by name among equal numbers: Dritte, Erste, Zweite.
  EXPECT_EQ(doppelt, (std::vector<std::string>{"Personalnummer 7 doppelt vergeben (Dritte, Erste)",
                                               "Personalnummer 7 doppelt vergeben (Erste, Zweite)"}));
  // The default format LODAS without numbers, and "arbeit" without a wage type.
  const auto alle = texte(m.Befunde);
  EXPECT_EQ(alle.at(0), "F Berater- und Mandantennummer für DATEV fehlen (vom Steuerberater bzw. Lohnbüro)");
  EXPECT_EQ(alle.at(1).rfind("F Kategorie „Arbeitsstunden“ hat Werte (Nr 0, ", 0), 0u) << alle.at(1);
  EXPECT_TRUE(m.Fehler());
}

TEST_P(MonatDB, BefundeDerWochenStempelungUndGrenzen) {
  const int64_t a = mitarbeiter("Anna", 40, "1");
  // The later week is entered first: the findings must come in the order of the weeks, not of the
  // rows.
  zeit(a, "2026-01-14", "08:00", "12:00", 4);  // week 3
  zeit(a, "2026-01-05", "08:00", "12:00", 4);  // week 2
  zeit(a, "2026-01-20", "", "", 3);
  // With week 4 approved, the row of 20 January can raise no finding but the missing clock times.
  db.exec("UPDATE `erp_project_entries` SET `approved_at` = '2026-01-25 10:00:00' WHERE `entry_date` = '2026-01-20'");
  // A stretch started on the first of the next month is not this month's.
  db.exec("INSERT INTO `time_clock_entries` (`employee_id`, `started_at`) VALUES (?, '2026-02-01 07:00:00')", {a});
  const int64_t k = mitarbeiter("Krank", 40, "2");
  personal::Repository p(db);
  p.SaveAbsenceHalb(k, "2026-01-07", "2026-01-08", "krank", false, "", 0);
  zeit(k, "2026-01-08", "08:00", "20:30", 12);  // on a sick day, and more than ten hours
  db.exec("UPDATE `erp_project_entries` SET `approved_at` = '2026-01-25 10:00:00' WHERE `employee_id` = ?", {k});
  db.exec("UPDATE `employees` SET `entry_date` = '2026-01-07', `hourly_wage` = 9, `employment_type` = 'minijob' "
          "WHERE `id` = ?",
          {k});
  const int64_t azubi = mitarbeiter("Azubi", 40, "3");
  // A trainee's wage of 5 € raises no minimum-wage finding. The day after the exit is a Saturday,
  // so the target stays whole, yet the exit is still reported.
  db.exec("UPDATE `employees` SET `hourly_wage` = 5, `employment_type` = 'azubi', `exit_date` = '2026-01-30' "
          "WHERE `id` = ?",
          {azubi});
  // Now is the last day of the month: not yet ended.
  std::tm letzter{};
  // tm_year counts from 1900, and tm_mon stays 0 for January. With -1 the library itself finds out
  // whether summer time applies.
  letzter.tm_year = 126;
  letzter.tm_mday = 31;
  letzter.tm_hour = 12;
  letzter.tm_isdst = -1;
  const auto jetzt = uhr::ausLokal(letzter);
  Monat m = repo->Berechnen(betrieb, "2026-01", jetzt);
  EXPECT_EQ(texte(von(m, "Anna").Befunde),
            (std::vector<std::string>{"F Zeiten der KW 2 nicht freigegeben", "F Zeiten der KW 3 nicht freigegeben",
                                      "W 1 Position(en) ohne Beginn/Ende – Nacht- und Feiertagsanteile (24./31.12.) "
                                      "nicht ermittelbar"}));
  EXPECT_EQ(von(m, "Anna").Befunde[1].Link,
            "/projects/zeit/woche?mitarbeiter=" + std::to_string(a) + "&woche=2026-01-12");
  const auto krank = texte(von(m, "Krank").Befunde);
  // The size is asserted first, since the lines below read four entries by index.
  ASSERT_EQ(krank.size(), 4u) << join(krank, " | ");
  EXPECT_EQ(krank[0], "W Zeiten an Tagen mit ganztägiger Abwesenheit: 08.01.");
  EXPECT_EQ(krank[1], "W Hinweise nach dem Arbeitszeitgesetz am 08.01. (siehe Stundenzettel)");
  EXPECT_EQ(krank[2], "W Stundenlohn 9,00 € liegt unter dem gesetzlichen Mindestlohn 13,90 € (2026)");
  EXPECT_EQ(krank[3], "W Eintritt am 07.01.2026 – Soll und Feiertage anteilig");
  EXPECT_EQ(texte(von(m, "Azubi").Befunde),
            (std::vector<std::string>{"W Austritt am 30.01.2026 – Soll und Feiertage anteilig"}));
  EXPECT_EQ(texte(m.Befunde).back(),
            "W der Monat ist noch nicht beendet – spätere Zeiten erscheinen nach dem Abschluss als Abweichung");

  // Without the duty to approve, open weeks are warnings; a stretch running
  // since the month's last day is an error.
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.FreigabePflicht = false;
  e.Format = "csv";
  repo->EinstellungenSpeichern(e);
  // This start still lies within January, unlike the one on 1 February above.
  db.exec("INSERT INTO `time_clock_entries` (`employee_id`, `started_at`) VALUES (?, '2026-01-31 23:00:00')", {k});
  m = repo->Berechnen(betrieb, "2026-01", jetzt + std::chrono::hours(24 * 3));
  EXPECT_EQ(texte(von(m, "Anna").Befunde).at(0), "W Zeiten der KW 2 nicht freigegeben");
  EXPECT_EQ(texte(von(m, "Krank").Befunde).at(0), "F eine Stempelung läuft noch („Gehen“ fehlt)");
  // The neutral CSV needs no wage types, no DATEV numbers; the month has ended.
  EXPECT_TRUE(m.Befunde.empty()) << join(texte(m.Befunde), " | ");

  // 2028 has no known limits: no minimum-wage finding.
  zeit(k, "2028-01-10", "08:00", "12:00", 4);
  db.exec("UPDATE `erp_project_entries` SET `approved_at` = '2028-01-25 10:00:00' WHERE `entry_date` = '2028-01-10'");
  // 800 days later is April 2028, after the end of the month. The stretch left open in January
  // 2026 is still reported, as there is no lower limit for its start, while the entry date no
  // longer falls into the month.
  m = repo->Berechnen(betrieb, "2028-01", jetzt + std::chrono::hours(24 * 800));
  EXPECT_EQ(texte(von(m, "Krank").Befunde), (std::vector<std::string>{"F eine Stempelung läuft noch („Gehen“ fehlt)"}));
}

TEST_P(MonatDB, BefundeDerLohnartenJeFormat) {
  const int64_t a = mitarbeiter("Anna", 40, "1");
  personal::Repository p(db);
  p.SaveAbsenceHalb(a, "2026-03-10", "", "urlaub", false, "", 0);
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Beraternummer = "1234";
  e.Mandantennummer = "42";
  std::vector<Lohnart> arten;
  // The unit "none" keeps a category from being handed over; vacation goes in days.
  for (const auto& k : Kategorien()) arten.push_back({k.Key, "100", k.Ausfall, k.Key == "urlaub" ? "days" : "none"});
  // arten follows the order of Kategorien(), so the position found there is also the place of the
  // vacation in arten.
  arten[std::distance(Kategorien().begin(), std::find_if(Kategorien().begin(), Kategorien().end(), [](const Kategorie& k) {
                        return k.Key == "urlaub";
                      }))]
      .Nummer = "";
  repo->LohnartenSpeichern(betrieb, arten);
  const struct {
    const char* format;
    std::vector<std::string> befunde;
  } faelle[] = {
      {"csv", {}},
      {"datev_lug", {}},  // days with the absence key U go into the calendar without a wage type
      {"datev_lodas",
       {"F Kategorie „Urlaub“ hat Werte (Anna), aber keine Lohnart – Lohnart eintragen oder „nicht übertragen“ wählen",
        "F Kategorie „Urlaub“: LODAS übernimmt hier nur Stunden (Bearbeitungsschlüssel 01) – Einheit auf „Stunden“ "
        "stellen"}},
      {"lexware",
       {"F Kategorie „Urlaub“ hat Werte (Anna), aber keine Lohnart – Lohnart eintragen oder „nicht übertragen“ wählen"}},
  };
  for (const auto& f : faelle) {
    e.Format = f.format;
    repo->EinstellungenSpeichern(e);
    // The added days put now past the end of March 2026, so the warning of a month not yet ended
    // stays out of the exact lists.
    const Monat m = repo->Berechnen(betrieb, "2026-03", uhr::jetzt() + std::chrono::hours(24 * 400));
    EXPECT_EQ(texte(m.Befunde), f.befunde) << f.format;
    // Only the vacation is handed over: every other category is "none".
    const auto pos = m.Positionen();
    ASSERT_EQ(pos.size(), 1u) << f.format;
    EXPECT_EQ(pos[0].Kategorie, "urlaub");
    EXPECT_EQ(pos[0].Ausfall, "U");
    // The unit is days, so the value is 1 and not the 8 hours of the day.
    EXPECT_DOUBLE_EQ(pos[0].Wert(), 1);
    ASSERT_EQ(pos[0].Fehltage.size(), 1u);
    EXPECT_EQ(pos[0].Fehltage[0].Datum, "2026-03-10");
  }
}

// The tests on MonatDB run once per engine; the plain TEST cases need no database and run once.
INSTANTIATE_TEST_SUITE_P(Engines, MonatDB, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::lohn
