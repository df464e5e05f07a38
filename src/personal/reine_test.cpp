// The pure functions: working days, daily target, colours, clock times,
// week start and the working-time-law check.
#include <gtest/gtest.h>

#include <tuple>

#include "personal/fixture_test.h"
#include "personal/personal.h"

namespace kh::personal {
namespace {

// Checks the personnel functions that need no database by feeding them literal texts, dates and
// rows and comparing exact results, down to the German wording of the messages. The working-time
// cases build their rows with zeile() and read the notes and violations of ArbZGPruefen;
// ArbZGVerstoss is then held against the same check so that the two cannot drift apart. Where a
// function needs the current time, the case passes its own local time, so no result depends on
// when the tests run. The cases share no changing state and can run in any order.
TEST(Arbeitstage, LesenUndKurzform) {
  struct Fall {
    std::string text, kurz;
  };
  // Entries outside 1 to 7 and texts that are no number are dropped, and a list left empty falls
  // back to Monday to Friday, as "x,9" shows. Sunday is 7 and sorts last, so "7, 1" reads "Mo,
  // So".
  for (const auto& f : std::vector<Fall>{{"", "Mo–Fr"}, {"x,9", "Mo–Fr"}, {"7, 1", "Mo, So"}, {"1,2,3,4,5,6", "Mo, Di, Mi, Do, Fr, Sa"}}) {
    Employee e;
    e.WorkWeekdays = f.text;
    EXPECT_EQ(e.ArbeitstageKurz(), f.kurz) << f.text;
  }
  EXPECT_EQ(ArbeitstageText({7, 1, 7}), "1,7");
  // 0 is not taken as Sunday when a list is written: {0, 9} leaves nothing and gives the default
  // week.
  EXPECT_EQ(ArbeitstageText({0, 9}), "1,2,3,4,5");
  Employee e;
  e.WorkWeekdays = "1,7";
  EXPECT_TRUE(e.HatArbeitstag(7));
  // A stored 7 answers to both 7 and 0, because Arbeitstage() counts Sunday as 0 while the column
  // holds 7.
  EXPECT_TRUE(e.HatArbeitstag(0));
  EXPECT_FALSE(e.HatArbeitstag(2));
}

TEST(Tagessoll, SechsTageUndOhneStunden) {
  Employee e;
  e.WorkWeekdays = "1,2,3,4,5,6";
  e.WeeklyHours = 40;
  // 40 hours over 6 days are 6.666…, kept at four decimals. Rounding to cents here would make six
  // days add up to 40.02.
  EXPECT_DOUBLE_EQ(e.Tagessoll(), 6.6667);
  // Without weekly hours the target is 0; no default week is assumed.
  e.WeeklyHours.reset();
  EXPECT_DOUBLE_EQ(e.Tagessoll(), 0);
}

TEST(Mitarbeiter, FarbeAnzeigeBeschaeftigt) {
  Employee e;
  e.Name = "Anna";
  e.Color = "#abc";
  // The three-digit short form is not accepted as a colour and gives the neutral default.
  EXPECT_EQ(e.Farbe(), "#64748b");
  e.Color = "#112233";
  EXPECT_EQ(e.Farbe(), "#112233");
  EXPECT_EQ(e.Anzeige(), "Anna");
  e.PositionTitle = "Meisterin";
  EXPECT_EQ(e.Anzeige(), "Anna (Meisterin)");
  e.EmploymentType = "azubi";
  EXPECT_EQ(e.BeschaeftigungLabel(), "Auszubildende/r");
  e.EntryDate = "2026-03-02";
  e.ExitDate = "2026-06-30";
  // Entry and exit day both count as employed; the days just outside do not.
  EXPECT_FALSE(e.Beschaeftigt("2026-03-01"));
  EXPECT_TRUE(e.Beschaeftigt("2026-03-02"));
  EXPECT_TRUE(e.Beschaeftigt("2026-06-30"));
  EXPECT_FALSE(e.Beschaeftigt("2026-07-01"));
}

TEST(Uhrzeit, Eingaben) {
  struct Fall {
    std::string ein;
    std::optional<std::string> aus;
  };
  // Without a separator four digits are needed, so "0730" passes and "730" does not. Empty text
  // comes back as empty text, not as nullopt, so a caller that requires a time has to test for
  // both.
  for (const auto& f : std::vector<Fall>{{"7.30", "07:30"},
                                         {"0730", "07:30"},
                                         {" 7:05 ", "07:05"},
                                         {"", ""},
                                         {"730", std::nullopt},
                                         {"24:00", std::nullopt},
                                         {"12:60", std::nullopt},
                                         {"ab:cd", std::nullopt}})
    EXPECT_EQ(Uhrzeit(f.ein), f.aus) << f.ein;
}

TEST(StundenAusZeiten, Faelle) {
  // The end lies before the begin, so it belongs to the next day: 8 hours less 30 minutes.
  EXPECT_EQ(StundenAusZeiten("22:00", "06:00", 30), 7.5);
  EXPECT_EQ(StundenAusZeiten("07:00", "16:00", 30), 8.5);
  // Equal times mean no working time, not a full 24 hours.
  EXPECT_EQ(StundenAusZeiten("08:00", "08:00", 0), std::nullopt);
  // 20 minutes less a break of 30 would be negative, which is refused and not cut to 0.
  EXPECT_EQ(StundenAusZeiten("08:00", "08:20", 30), std::nullopt);
  EXPECT_EQ(StundenAusZeiten("8:00", "x", 0), std::nullopt);
}

TEST(Stempelung, StundenUndPause) {
  Stempelung s;
  s.StartedAt = "2026-03-02 07:00:00";
  s.EndedAt = "2026-03-02 16:00:00";
  s.BreakMinutes = 30;
  // Two hours after the end: a finished stretch must not count up to now.
  const auto jetzt = testing::lokal("2026-03-02 18:00:00");
  EXPECT_DOUBLE_EQ(s.Stunden(jetzt), 8.5);
  // 600 minutes of break exceed the 540 minutes of the stretch; the result stops at 0.
  s.BreakMinutes = 600;
  EXPECT_DOUBLE_EQ(s.Stunden(jetzt), 0);
  // A running stretch in a break counts up to now less the break so far.
  s.EndedAt.clear();
  s.BreakMinutes = 0;
  s.BreakStartedAt = "2026-03-02 12:00:00";
  // 07:00 to 12:30 are 330 minutes; the break running since 12:00 takes 30 of them, leaving 300.
  EXPECT_DOUBLE_EQ(s.Stunden(testing::lokal("2026-03-02 12:30:00")), 5);
  EXPECT_EQ(s.Beginn(), "07:00");
  EXPECT_EQ(s.Ende(), "");
}

TEST(Wochenbeginn, SonntagUndMontag) {
  // 8 March 2026 is a Sunday and closes the week begun on 2 March; it does not open a new one.
  const auto so = Wochenbeginn(testing::lokal("2026-03-08 15:00:00"));
  EXPECT_EQ(uhr::zeitText(so, "%Y-%m-%d %H:%M:%S"), "2026-03-02 00:00:00");
  const auto mo = Wochenbeginn(testing::lokal("2026-03-02 00:00:00"));
  EXPECT_EQ(uhr::zeitText(mo, "%Y-%m-%d %H:%M:%S"), "2026-03-02 00:00:00");
  // Over the change to summer time (29 March 2026) the Monday stays 00:00.
  const auto sommer = Wochenbeginn(testing::lokal("2026-03-29 23:00:00"));
  EXPECT_EQ(uhr::zeitText(sommer, "%Y-%m-%d %H:%M:%S"), "2026-03-23 00:00:00");
}

TEST(TagText, ZiffernUndRueckweg) {
  using namespace std::chrono;
  // Years are padded to four digits, which keeps the texts comparable as strings, and a fifth
  // digit is not cut off.
  for (const auto& [tag, text] : std::vector<std::pair<year_month_day, std::string>>{
           {2026y / March / 9d, "2026-03-09"},
           {2024y / February / 29d, "2024-02-29"},
           {year{999} / December / 31d, "0999-12-31"},
           {year{9999} / December / 31d, "9999-12-31"},
           {year{10000} / January / 1d, "10000-01-01"},
       }) {
    EXPECT_EQ(tagText(sys_days{tag}), text);
  }
  EXPECT_EQ(tagPlus("2026-02-28", 1), "2026-03-01");
  EXPECT_EQ(tagPlus("2026-12-31", 1), "2027-01-01");
  // 2024 is a leap year, so the day before 1 March is the 29th.
  EXPECT_EQ(tagPlus("2024-03-01", -1), "2024-02-29");
}

// Builds a row from what the working-time check needs. The hours are given and not derived from
// the times, so a case can set them apart; empty times stand for a row booked by hours alone.
Zeile zeile(const std::string& b, const std::string& e, double h, int pause = 0) {
  Zeile z;
  z.Beginn = b;
  z.Ende = e;
  z.Stunden = h;
  z.Pause = pause;
  return z;
}

TEST(ArbZG, Tagesgrenzen) {
  auto [h1, v1] = ArbZGPruefen("2026-03-03", {zeile("", "", 10.25)}, {}, "", "");
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1[0], "10.25 h – mehr als 10 Stunden am Tag (§ 3 ArbZG)");
  // The daily limit needs only the hours, so it is reported even though the missing times rule out
  // the break check, which leaves a note instead.
  EXPECT_EQ(h1.back(), "Pausen nicht prüfbar – bei mindestens einer Position fehlen Beginn und Ende");
  auto [h2, v2] = ArbZGPruefen("2026-03-03", {zeile("07:00", "17:15", 9.5, 45)}, {}, "", "");
  // 07:00 to 17:15 less 45 minutes are 9.5 hours: over 8 but within 10, so a note and no
  // violation. The 45 minutes are also the break needed above 9 hours.
  EXPECT_TRUE(v2.empty());
  ASSERT_EQ(h2.size(), 1u);
  EXPECT_EQ(h2[0], "9.50 h – über 8 Stunden nur mit Ausgleich im Ausgleichszeitraum (§ 3 ArbZG)");
}

TEST(ArbZG, Pausen) {
  struct Fall {
    std::vector<Zeile> zeilen;
    std::string verstoss;
  };
  // The gap between two rows counts as a break: 11:00 to 11:20 gives 20 minutes. The gap of 10
  // minutes counts as 0, since § 4 ArbZG recognises only sections of at least 15 minutes. Both
  // days have 6.83 hours and so need 30 minutes.
  for (const auto& f : std::vector<Fall>{
           {{zeile("08:00", "15:00", 6.5, 30)}, ""},
           {{zeile("08:00", "11:00", 3), zeile("11:20", "15:10", 3.83)},
            "Ruhepause 20 Minuten, nötig sind 30 Minuten (§ 4 ArbZG)"},
           {{zeile("08:00", "11:00", 3), zeile("11:10", "15:00", 3.83)},
            "Ruhepause 0 Minuten, nötig sind 30 Minuten (§ 4 ArbZG)"},
       }) {
    auto [h, v] = ArbZGPruefen("2026-03-03", f.zeilen, {}, "", "");
    if (f.verstoss.empty()) EXPECT_TRUE(v.empty());
    else {
      ASSERT_EQ(v.size(), 1u);
      EXPECT_EQ(v[0], f.verstoss);
    }
  }
}

TEST(ArbZG, RuhezeitFeiertagSonntagAbwesenheit) {
  auto [h, v] = ArbZGPruefen("2026-03-03", {zeile("06:00", "10:00", 4)}, {zeile("15:00", "23:00", 8)}, "", "");
  ASSERT_EQ(v.size(), 1u);
  // One hour from 23:00 to midnight and six until 06:00.
  EXPECT_EQ(v[0], "Ruhezeit seit dem Vortag nur 7:00 Stunden, mindestens 11 Stunden (§ 5 ArbZG)");
  // Minutes are written with two digits.
  for (const auto& [vortag, beginn, text] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"22:55", "06:00", "7:05"}, {"23:00", "09:59", "10:59"}, {"21:50", "07:00", "9:10"}}) {
    auto [hf, vf] = ArbZGPruefen("2026-03-03", {zeile(beginn, "12:00", 2)}, {zeile("15:00", vortag, 7)}, "", "");
    ASSERT_EQ(vf.size(), 1u) << text;
    EXPECT_EQ(vf[0], std::string("Ruhezeit seit dem Vortag nur ") + text + " Stunden, mindestens 11 Stunden (§ 5 ArbZG)");
  }
  // A previous day ending past midnight counts its end as 26:00.
  auto [h2, v2] = ArbZGPruefen("2026-03-03", {zeile("08:00", "10:00", 2)}, {zeile("22:00", "02:00", 4)}, "", "");
  ASSERT_EQ(v2.size(), 1u);
  // On the scale of the previous day the work ends at 26:00 and today's 08:00 is 32:00.
  EXPECT_EQ(v2[0], "Ruhezeit seit dem Vortag nur 6:00 Stunden, mindestens 11 Stunden (§ 5 ArbZG)");
  // A previous day that runs past today's start leaves a negative rest: one sign in front.
  for (const auto& [vortagEnde, beginn, text] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"02:00", "01:30", "-0:30"}, {"03:00", "02:00", "-1:00"}, {"03:10", "01:55", "-1:15"}}) {
    auto [hn, vn] = ArbZGPruefen("2026-03-03", {zeile(beginn, "10:00", 8)}, {zeile("22:00", vortagEnde, 4)}, "", "");
    // These rows carry 8 hours without a break, so a break violation may stand before the one
    // looked for; the rest period is therefore read from the end of the list.
    ASSERT_FALSE(vn.empty()) << text;
    // 02:00 is 26:00 and today's 01:30 is 25:30, a rest of -30 minutes. Its hour part is 0 and
    // cannot carry the sign, so the sign has to be written separately.
    EXPECT_EQ(vn.back(), std::string("Ruhezeit seit dem Vortag nur ") + text + " Stunden, mindestens 11 Stunden (§ 5 ArbZG)");
  }
  auto [h3, v3] = ArbZGPruefen("2026-03-08", {zeile("08:00", "10:00", 2)}, {}, "Urlaub (½ Tag)", "");
  ASSERT_EQ(v3.size(), 1u);
  EXPECT_EQ(v3[0], "Arbeitszeit an einem Tag mit Abwesenheit („Urlaub (½ Tag)“)");
  ASSERT_EQ(h3.size(), 1u);
  // 8 March 2026 is a Sunday, which the check finds from the date alone. Sunday work is only a
  // note, while work during an absence is a violation.
  EXPECT_EQ(h3[0], "Sonntagsarbeit – nur in den Fällen des § 10 ArbZG zulässig; Ersatzruhetag nach § 11 Abs. 3 ArbZG");
  auto [h4, v4] = ArbZGPruefen("2026-05-01", {zeile("08:00", "10:00", 2)}, {}, "", "Tag der Arbeit");
  // 1 May 2026 is a Friday, so the holiday note stands alone.
  ASSERT_EQ(h4.size(), 1u);
  EXPECT_EQ(h4[0], "Feiertagsarbeit („Tag der Arbeit“) – nur in den Fällen des § 10 ArbZG zulässig; Ersatzruhetag nach "
                   "§ 11 Abs. 3 ArbZG");
}

// The payroll checks ask only whether a day breaks the law: the answer must
// be the one the timesheet's check gives with its texts.
TEST(ArbZG, VerstossOhneTexte) {
  struct Fall {
    const char* name;
    std::vector<Zeile> zeilen, vortag;
    bool abwesend;
    bool verstoss;
  };
  // The limits themselves are allowed: exactly 10 hours, exactly 6 hours without a break and
  // exactly 11 hours of rest pass. Rows without times still count towards the daily limit but
  // leave breaks and rest unchecked. A day without rows breaks nothing, even during an absence.
  for (const auto& f : std::vector<Fall>{
           {"leer trotz Abwesenheit", {}, {}, true, false},
           {"genau 10 h mit Pause", {zeile("07:00", "17:45", 10, 45)}, {}, false, false},
           {"10.01 h", {zeile("07:00", "17:46", 10.01, 45)}, {}, false, true},
           {"über 10 h ohne Uhrzeiten", {zeile("", "", 10.25)}, {}, false, true},
           {"9 h ohne Uhrzeiten", {zeile("", "", 9)}, {}, false, false},
           {"6 h ohne Pause", {zeile("08:00", "14:00", 6)}, {}, false, false},
           {"6.5 h mit 20 Minuten Lücke", {zeile("08:00", "11:00", 3), zeile("11:20", "15:10", 3.83)}, {}, false, true},
           {"9.25 h mit 30 Minuten", {zeile("07:00", "16:45", 9.25, 30)}, {}, false, true},
           {"Ruhe 7 h", {zeile("06:00", "10:00", 4)}, {zeile("15:00", "23:00", 8)}, false, true},
           {"Ruhe genau 11 h", {zeile("08:00", "10:00", 2)}, {zeile("13:00", "21:00", 8)}, false, false},
           {"Vortag ohne Uhrzeiten", {zeile("06:00", "10:00", 4)}, {zeile("", "", 8)}, false, false},
           {"Tag ohne Uhrzeiten nach kurzem Vortag", {zeile("", "", 4)}, {zeile("15:00", "23:00", 8)}, false, false},
           {"Abwesenheit", {zeile("08:00", "10:00", 2)}, {}, true, true},
       }) {
    const auto iv = intervalle(f.zeilen), vor = intervalle(f.vortag);
    EXPECT_EQ(ArbZGVerstoss(f.zeilen, iv, vor, f.abwesend), f.verstoss) << f.name;
    // A Tuesday without a holiday. Sunday and holiday work give only notes, so ArbZGVerstoss needs
    // neither the date nor the holiday.
    const auto [hinweise, verstoesse] =
        ArbZGPruefen("2026-03-03", f.zeilen, iv, vor, f.abwesend ? "Urlaub" : "", "");
    EXPECT_EQ(!verstoesse.empty(), f.verstoss) << f.name;
  }
}

TEST(Intervalle, UeberMitternacht) {
  auto iv = intervalle({zeile("22:00", "06:00", 8)});
  ASSERT_EQ(iv.liste.size(), 1u);
  // 06:00 is minute 360; past midnight 1440 are added.
  EXPECT_EQ(iv.liste[0].bis, 1800);
  // A row without its end marks the whole set as incomplete.
  EXPECT_FALSE(intervalle({zeile("08:00", "", 1)}).vollstaendig);
}

}  // namespace
}  // namespace kh::personal

namespace kh::personal {
namespace {

// Absences stored before the writer refused overlaps still count a day
// once: a full sickness alone, else the first full day, else two halves.
TEST(AbwesenheitAm, JederTagEinmal) {
  auto ab = [](const char* von, const char* bis, const char* art, bool halb = false) {
    Absence a;
    a.DateFrom = von;
    a.DateTo = bis;
    a.Kind = art;
    a.HalfDay = halb;
    return a;
  };
  // The 12th has two overlapping vacations, the 13th a sickness inside a vacation, and the 18th
  // three half days.
  const std::vector<Absence> abw = {ab("2027-01-11", "2027-01-15", "urlaub"), ab("2027-01-12", "2027-01-12", "urlaub"),
                                    ab("2027-01-13", "2027-01-13", "krank"), ab("2027-01-18", "2027-01-18", "urlaub", true),
                                    ab("2027-01-18", "2027-01-18", "schulung", true),
                                    ab("2027-01-18", "2027-01-18", "sonstiges", true)};
  struct Fall {
    const char* tag;
    std::string was;
  } faelle[] = {{"2027-01-11", "Urlaub 1"}, {"2027-01-12", "Urlaub 1"}, {"2027-01-13", "Krank 1"},
                {"2027-01-16", ""}, {"2027-01-18", "Urlaub (½ Tag) 0.5, Schulung / Berufsschule (½ Tag) 0.5"},
                {"2027-01-19", ""}};
  // On the 18th the first two halves fill the day, so the third is left out. The 16th lies between
  // the absences and yields nothing.
  for (const auto& f : faelle) {
    std::string was;
    for (const auto& z : AbwesenheitAm(abw, f.tag)) {
      char anteil[16];
      // "%g" writes 1 and 0.5 without trailing zeros, as the expected texts have them.
      std::snprintf(anteil, sizeof anteil, "%g", z.Anteil);
      was += (was.empty() ? "" : ", ") + z.Abwesenheit->Label() + " " + anteil;
    }
    EXPECT_EQ(was, f.was) << f.tag;
  }
}

}  // namespace
}  // namespace kh::personal
