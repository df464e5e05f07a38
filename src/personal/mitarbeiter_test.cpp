// Employees, payroll fields, absences, the payroll-month lock, holiday
// regions and vacation accounts on both engines.
#include <thread>

#include "personal/fixture_test.h"
#include "testutil/datenbank.h"

namespace kh::personal::testing {
namespace {

using testutil::zahl;

// Saving is lenient with some fields and strict with others. The first half feeds values that are
// quietly tidied on the way in, the second half values that make the save fail with a message and
// leave no row.
TEST_P(DialektTest, SpeichernNormalisiertUndPrueft) {
  EmployeeInput in;
  in.Name = "  Anna Berg ";
  in.Color = "#abc";
  // Given out of order on purpose: the stored text is sorted ascending, and the numbers run from 1
  // for Monday to 7 for Sunday, so {7, 1} becomes "1,7" and reads "Mo, So".
  in.WorkWeekdays = {7, 1};
  in.EmploymentType = "unbekannt";
  const int64_t id = repo->Save(0, in);
  const Employee e = repo->Get(id);
  EXPECT_EQ(e.Name, "Anna Berg");
  // The three-digit colour is dropped instead of expanded or refused. The field stays empty and
  // only Farbe() puts the default grey in its place, so code reading Color directly must cope with
  // an empty string.
  EXPECT_EQ(e.Color, "");
  EXPECT_EQ(e.Farbe(), "#64748b");
  EXPECT_EQ(e.WorkWeekdays, "1,7");
  EXPECT_EQ(e.ArbeitstageKurz(), "Mo, So");
  EXPECT_EQ(e.EmploymentType, "vollzeit");
  // Fields left out of the input come back without a value, not as 0. The account below relies on
  // that: without vacation days there is no entitlement at all.
  EXPECT_FALSE(e.VacationDays.has_value());
  EXPECT_FALSE(e.WeeklyHours.has_value());
  EXPECT_FALSE(repo->Urlaub(2026, lokal("2026-06-01 12:00:00"), e).HatAnspruch);

  struct Fall {
    std::function<void(EmployeeInput&)> aendern;
    std::string meldung;
  };
  // Each case starts from a fresh input that is valid but for the one change made by its lambda,
  // so the message can only come from that change. 2026-02-30 is well formed but no calendar day,
  // and 60.5 lies just above the upper limit of 60.
  for (const auto& f : std::vector<Fall>{
           {[](EmployeeInput& x) { x.Name = " "; }, "bitte den Namen angeben"},
           {[](EmployeeInput& x) { x.CostRate = -1; }, "der Kostensatz darf nicht negativ sein"},
           {[](EmployeeInput& x) { x.EntryDate = "2026-02-30"; }, "bitte ein gültiges Ein- bzw. Austrittsdatum angeben"},
           {[](EmployeeInput& x) {
              x.EntryDate = "2026-03-01";
              x.ExitDate = "2026-02-01";
            },
            "der Austritt liegt vor dem Eintritt"},
           {[](EmployeeInput& x) { x.VacationDays = 60.5; }, "der Urlaubsanspruch muss zwischen 0 und 60 Tagen liegen"},
       }) {
    EmployeeInput x;
    x.Name = "Bert";
    f.aendern(x);
    EXPECT_EQ(fehlerVon([&] { repo->Save(0, x); }), f.meldung);
  }
  // Still just the first employee: none of the refused saves may leave a row behind.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employees`"), 1);
}

// ListKurz must agree with List in rows, order and the fields compared here. A field that callers
// start to read from the short list belongs in this comparison too.
TEST_P(DialektTest, KurzeListeWieDieVolle) {
  const int64_t b = betrieb(db, "nord");
  struct Fall {
    const char* name;
    int64_t betrieb;
    const char *nummer, *stelle, *farbe;
    double satz;
    bool aktiv;
  };
  // The three rows differ in what can go wrong: one with every field filled, one with no business,
  // number, position or colour, and one inactive. Berta comes before Zora by name but must be
  // listed after her because she is inactive.
  for (const Fall& f : std::vector<Fall>{{"Zora", b, "7", "Meisterin", "#112233", 48.5, true},
                                         {"Anton", 0, "", "", "", 0, true},
                                         {"Berta", b, "9", "Azubi", "#445566", 12.25, false}}) {
    EmployeeInput in;
    in.Name = f.name;
    in.BetriebID = f.betrieb;
    in.PersonnelNumber = f.nummer;
    in.PositionTitle = f.stelle;
    in.Color = f.farbe;
    in.CostRate = f.satz;
    in.IsActive = f.aktiv;
    repo->Save(0, in);
  }
  for (bool nurAktive : {true, false}) {
    const auto voll = repo->List(nurAktive), kurz = repo->ListKurz(nurAktive);
    // Both sizes are asserted, not merely expected, because the loop below indexes the two lists
    // in step and would read past the end of a shorter one.
    ASSERT_EQ(kurz.size(), nurAktive ? 2u : 3u);
    ASSERT_EQ(voll.size(), kurz.size());
    for (size_t i = 0; i < voll.size(); ++i) {
      EXPECT_EQ(kurz[i].ID, voll[i].ID);
      EXPECT_EQ(kurz[i].BetriebID, voll[i].BetriebID);
      EXPECT_EQ(kurz[i].PersonnelNumber, voll[i].PersonnelNumber);
      EXPECT_EQ(kurz[i].Name, voll[i].Name);
      EXPECT_EQ(kurz[i].Anzeige(), voll[i].Anzeige());
      EXPECT_EQ(kurz[i].CostRate, voll[i].CostRate);
      EXPECT_EQ(kurz[i].Color, voll[i].Color);
      EXPECT_EQ(kurz[i].IsActive, voll[i].IsActive);
    }
  }
  // Fixed values on top of the comparison, since two lists that were wrong in the same way would
  // still agree. The order is Anton, Zora, Berta: active by name first, then the inactive one.
  const auto alle = repo->ListKurz(false);
  EXPECT_EQ(alle.front().Name, "Anton");
  EXPECT_EQ(alle.back().Name, "Berta");
  EXPECT_EQ(alle[1].Anzeige(), "Zora (Meisterin)");
  EXPECT_EQ(alle[1].CostRate, 48.5);
  EXPECT_EQ(alle[1].BetriebID, b);
  // The business was saved as 0, which is read back as no value and not as a business with the
  // number 0.
  EXPECT_FALSE(alle.front().BetriebID.has_value());
}

// The name index must not change the lists' order: each engine's own order
// of the name column (bytes on SQLite, the table's collation on MariaDB),
// active employees first, the same as when the engine sorts without it.
TEST_P(DialektTest, NamensreihenfolgeMitUndOhneIndex) {
  // The names mix upper case, lower case and umlauts so that the two orders really differ. Exactly
  // eight are active, a count that the cut further down depends on.
  for (const auto& [name, aktiv] : std::vector<std::pair<std::string, bool>>{{"Zoe Ast", true},
                                                                            {"alex Ufer", true},
                                                                            {"Ärmel Öl", true},
                                                                            {"Anton Bär", true},
                                                                            {"Özlem Kaya", true},
                                                                            {"Oskar Ott", true},
                                                                            {"Ute", true},
                                                                            {"Ülker", true},
                                                                            {"bea", false},
                                                                            {"Bernd Alt", false}}) {
    EmployeeInput in;
    in.Name = name;
    in.IsActive = aktiv;
    repo->Save(0, in);
  }
  // In bytes, capitals come before small letters and umlauts after both, as their UTF-8 starts
  // with 0xC3: "Zoe Ast", "alex Ufer", "Ärmel Öl". The collation ignores case and sorts an umlaut
  // with its base letter, so "Ülker" precedes "Ute" because l comes before t. Active rows lead in
  // both lists.
  const std::vector<std::string> erwartet =
      maria() ? std::vector<std::string>{"alex Ufer", "Anton Bär", "Ärmel Öl", "Oskar Ott", "Özlem Kaya", "Ülker",
                                         "Ute", "Zoe Ast", "bea", "Bernd Alt"}
              : std::vector<std::string>{"Anton Bär", "Oskar Ott", "Ute", "Zoe Ast", "alex Ufer", "Ärmel Öl",
                                         "Özlem Kaya", "Ülker", "Bernd Alt", "bea"};
  auto namen = [](const std::vector<Employee>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.Name);
    return out;
  };
  std::vector<std::string> ohneIndex;
  // The reference order comes straight from the engine with the index ruled out, each engine
  // having its own syntax for that. MariaDB rejects an IGNORE INDEX that names an unknown index,
  // so renaming the index means changing this text as well.
  for (const auto& r : db.query(std::string("SELECT `name` FROM `employees` ") +
                                (maria() ? "IGNORE INDEX (`idx_employees_active_name`)" : "NOT INDEXED") +
                                " ORDER BY `is_active` DESC, `name`"))
    ohneIndex.push_back(r.get<std::string>(0));
  EXPECT_EQ(ohneIndex, erwartet);
  // The first eight entries are the active employees. Adding or removing an active name above
  // means changing this number, or the lists of active employees are compared with the wrong
  // slice.
  const std::vector<std::string> aktive(erwartet.begin(), erwartet.begin() + 8);
  for (bool nurAktive : {true, false}) {
    const auto& soll = nurAktive ? aktive : erwartet;
    EXPECT_EQ(namen(repo->ListNamen(nurAktive)), soll);
    EXPECT_EQ(namen(repo->ListKurz(nurAktive)), soll);
    EXPECT_EQ(namen(repo->List(nurAktive)), soll);
  }
}

// A user account may be linked to one active employee at a time. The check looks at the active
// state, so deactivating the holder frees the account without the link being removed by hand.
TEST_P(DialektTest, BenutzerkontoNurEinmalAktiv) {
  // The display name is a single blank, which counts as missing: the employee's UserName must then
  // fall back to the login name "anna". The role is looked up because the account needs an
  // existing one.
  const int64_t user = db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) VALUES ('anna', 'anna@example.org', 'x', ' ', (SELECT MIN(`id`) FROM `roles`))")
                           .lastInsertId;
  EmployeeInput in;
  in.Name = "Anna";
  in.UserID = user;
  const int64_t a = repo->Save(0, in);
  EXPECT_EQ(repo->Get(a).UserName, "anna");
  EXPECT_EQ(repo->ForUser(user)->ID, a);
  // The input still carries the same UserID, so this second save collides with the first employee.
  in.Name = "Zweite";
  EXPECT_EQ(fehlerVon([&] { repo->Save(0, in); }), "dieses Benutzerkonto ist bereits einem anderen Mitarbeiter zugeordnet");
  // An inactive employee no longer holds the link.
  in.Name = "Anna";
  in.IsActive = false;
  repo->Save(a, in);
  in.Name = "Zweite";
  in.IsActive = true;
  // The input is reused, so IsActive had to be set back to true above. A greater id shows that a
  // new employee was created and the old one not overwritten.
  EXPECT_GT(repo->Save(0, in), a);
}

TEST_P(DialektTest, Lohnfelder) {
  const int64_t b = betrieb(db, "nord");
  const int64_t a = mitarbeiter(*repo, "Anna", b), c = mitarbeiter(*repo, "Carl", b);
  const int64_t ohne = mitarbeiter(*repo, "Ohne");
  // The payroll number is trimmed and loses its leading zeros, so " 00042 " is stored as "42". The
  // hourly wage of 0 is stored as no value, while the salary of 3000 is kept.
  repo->LohnSpeichern(a, " 00042 ", "gehalt", 0, 3000, " K1 ");
  Employee e = repo->Get(a);
  EXPECT_EQ(e.PayrollNumber, "42");
  EXPECT_EQ(e.PayType, "gehalt");
  EXPECT_FALSE(e.HourlyWage.has_value());
  EXPECT_EQ(e.MonthlySalary, 3000);
  EXPECT_EQ(e.CostCenter, "K1");
  struct Fall {
    int64_t id;
    std::string nr, kst, meldung;
  };
  // All cases try to change Carl, who shares a business with Anna. "042" is refused only because
  // it is reduced to 42 before the search for duplicates; a comparison of the raw texts would let
  // it through. The long cost centre has 21 characters, one more than allowed.
  for (const auto& f : std::vector<Fall>{
           {c, "100000", "", "die Personalnummer im Lohnprogramm muss eine Zahl von 1 bis 99999 sein"},
           {c, "12a", "", "die Personalnummer im Lohnprogramm muss eine Zahl von 1 bis 99999 sein"},
           {c, "042", "", "die Personalnummer 42 ist im Betrieb bereits vergeben"},
           {c, "7", "123456789012345678901", "die Kostenstelle darf höchstens 20 Zeichen haben"},
           {c, "7", "A;B", "die Kostenstelle darf kein Zeichen „;“ enthalten"},
           {c, "7", "A\"B", "die Kostenstelle darf kein Zeichen Anführungszeichen enthalten"},
           {c, "7", "A\nB", "die Kostenstelle darf kein Zeichen Zeilenumbruch enthalten"},
       })
    EXPECT_EQ(fehlerVon([&] { repo->LohnSpeichern(f.id, f.nr, "", 15, 0, f.kst); }), f.meldung) << f.nr << f.kst;
  // The refused calls must not have stored anything, not even those where the number 7 was fine
  // and only the cost centre was wrong.
  EXPECT_TRUE(repo->Get(c).PayrollNumber.empty());
  // Another group (no business) may use the same number; 000 clears it.
  repo->LohnSpeichern(ohne, "42", "", 15, 0, "");
  EXPECT_EQ(repo->Get(ohne).PayrollNumber, "42");
  // Negative zero compares equal to zero and so passes the check that refuses -1 below. The empty
  // pay type is stored as "stundenlohn", replacing the "gehalt" saved before.
  repo->LohnSpeichern(a, "000", "", -0.0, 0, "");
  EXPECT_TRUE(repo->Get(a).PayrollNumber.empty());
  EXPECT_EQ(repo->Get(a).PayType, "stundenlohn");
  EXPECT_EQ(fehlerVon([&] { repo->LohnSpeichern(a, "1", "", -1, 0, ""); }), "Lohn und Gehalt dürfen nicht negativ sein");
}

// Eight threads save the same number for eight employees of one business. Looking for a duplicate
// and then writing is not enough here, since several threads could look before any has written;
// exactly one save may succeed.
TEST_P(DialektTest, ZweiSpeicherungenEinerNummerEineGewinnt) {
  const int64_t b = betrieb(db, "nord");
  std::vector<int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(mitarbeiter(*repo, "M" + std::to_string(i), b));
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates. That is why no lock is needed around the results.
  std::vector<std::string> fehler(ids.size());
  std::vector<std::thread> t;
  for (size_t i = 0; i < ids.size(); ++i)
    t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->LohnSpeichern(ids[i], "77", "", 0, 0, ""); }); });
  // All threads must be joined before the results are read and before the vectors they hold by
  // reference go out of scope.
  for (auto& x : t) x.join();
  int ok = 0;
  // An empty text means the save went through. The losers must get the ordinary duplicate message,
  // so a raw database error such as a deadlock or a constraint violation would fail here.
  for (const auto& f : fehler) {
    if (f.empty()) ++ok;
    else EXPECT_EQ(f, "die Personalnummer 77 ist im Betrieb bereits vergeben");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employees` WHERE `payroll_number` = '77'"), 1);
}

// Delete returns true when the row is really gone and false when the employee was only made
// inactive. Recorded working time decides: Anna has clocked in and is kept, while Bert has just an
// absence and an appointment link, which are removed with him.
TEST_P(DialektTest, LoeschenMitUndOhneZeiten) {
  const int64_t a = mitarbeiter(*repo, "Anna"), b = mitarbeiter(*repo, "Bert");
  repo->SaveAbsenceHalb(b, "2026-03-02", "", "krank", false, "", 0);
  db.exec("INSERT INTO `appointment_employees` (`appointment_id`, `employee_id`) VALUES (1, ?)", {b});
  repo->Kommen(a, 0, "", 0, lokal("2026-03-02 07:00:00"));
  EXPECT_FALSE(repo->Delete(a));
  EXPECT_FALSE(repo->Get(a).IsActive);
  EXPECT_TRUE(repo->Delete(b));
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employee_absences`"), 0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `appointment_employees`"), 0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employees`"), 1);
}

TEST_P(DialektTest, AbwesenheitenUndLohnsperre) {
  const int64_t b = betrieb(db, "nord"), anders = betrieb(db, "sued");
  const int64_t a = mitarbeiter(*repo, "Anna", b);
  struct Fall {
    std::string von, bis;
    bool halb;
    std::string meldung;
  };
  // The second case shows that dates need two-digit months and days: "2026-3-2" is refused and not
  // read as 2 March.
  for (const auto& f : std::vector<Fall>{
           {"2026-03-02", "2026-03-03", true, "ein halber Tag geht nur bei einer eintägigen Abwesenheit"},
           {"2026-3-2", "", false, "bitte ein gültiges Anfangsdatum angeben"},
           {"2026-03-02", "2026-03-01", false, "das Enddatum liegt vor dem Anfangsdatum"},
       })
    EXPECT_EQ(fehlerVon([&] { repo->SaveAbsenceHalb(a, f.von, f.bis, "urlaub", f.halb, "", 0); }), f.meldung);
  EXPECT_EQ(fehlerVon([&] { repo->SaveAbsenceHalb(0, "2026-03-02", "", "urlaub", false, "", 0); }),
            "bitte einen Mitarbeiter wählen");
  // a kind not on the list is refused, not filed as another
  EXPECT_EQ(fehlerVon([&] { repo->SaveAbsenceHalb(a, "2026-03-02", "", "quatsch", false, "", 0); }),
            "„Art“: «quatsch» ist keine der möglichen Abwesenheitsarten");
  // Blank input is filled in here: an empty end date becomes the start date, an empty kind becomes
  // "sonstiges" and a blank note is stored as NULL. The row must exist before the month is closed,
  // because it later serves to test deletion in a locked month.
  repo->SaveAbsenceHalb(a, "2026-03-02", "", "", false, " ", 5);
  auto l = repo->ListAbsences("2026-03-01", "2026-03-31", a);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].DateTo, "2026-03-02");
  EXPECT_EQ(l[0].Kind, "sonstiges");
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employee_absences` WHERE `note` IS NULL"), 1);

  // March is closed for the other business first, to show that a close does not reach employees of
  // a different one.
  abschluss(db, anders, "2026-03");
  EXPECT_EQ(repo->Lohnsperre(a, "2026-03-05", "2026-03-05"), "");
  abschluss(db, b, "2026-03");
  const std::string sperre = "der Lohnmonat 03/2026 ist abgeschlossen und an die Lohnabrechnung übergeben";
  // The range runs from February into April with only March closed. One locked month anywhere in
  // the range is enough, and the message names that month.
  EXPECT_EQ(repo->Lohnsperre(a, "2026-02-20", "2026-04-02"), sperre);
  EXPECT_EQ(fehlerVon([&] { repo->SaveAbsenceHalb(a, "2026-03-10", "", "urlaub", false, "", 0); }),
            sperre + " – die Abwesenheit kann nicht mehr eingetragen werden");
  EXPECT_EQ(fehlerVon([&] { repo->DeleteAbsence(l[0].ID); }), sperre + " – die Abwesenheit kann nicht mehr gelöscht werden");
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employee_absences`"), 1);
  // An employee without a business is locked by any business's close.
  const int64_t ohne = mitarbeiter(*repo, "Ohne");
  EXPECT_EQ(repo->Lohnsperre(ohne, "2026-03-01", "2026-03-01"), sperre);
  // Revoking the export lifts the lock without the row being deleted, so the status has to be part
  // of the lock's query. The deletion refused above then goes through.
  db.exec("UPDATE `payroll_exports` SET `status` = 'revoked'");
  EXPECT_EQ(repo->Lohnsperre(a, "2026-03-01", "2026-03-31"), "");
  repo->DeleteAbsence(l[0].ID);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `employee_absences`"), 0);
}

// The week reads one employee's absences without the join to the employee:
// the same absences in the same order (by begin, ties by id) with his name
// and colour, as the joined read gives.
TEST_P(DialektTest, AbwesenheitenEinesMitarbeitersWieMitJoin) {
  // The name has a comma and umlauts and the colour is set, so that the name and colour taken from
  // the passed employee can be told apart from defaults.
  EmployeeInput in;
  in.Name = "Ärger, Ülla";
  in.Color = "#aabbcc";
  const int64_t u = repo->Save(0, in);
  const int64_t z = mitarbeiter(*repo, "Zoë"), o = mitarbeiter(*repo, "anna Öz");
  std::vector<int64_t> ids;
  // Overlapping rows as stored before the form refused overlaps: the reads
  // list every row.
  auto neu = [&](int64_t m, const char* von, const char* bis, const char* art, bool halb = false) {
    ids.push_back(db.exec("INSERT INTO `employee_absences` (`employee_id`, `date_from`, `date_to`, `kind`, `note`, "
                          "`half_day`) VALUES (?, ?, ?, ?, 'Notiz', ?)",
                          {m, von, bis, art, halb ? 1 : 0})
                      .lastInsertId);
  };
  // The range read below is 10 to 15 March, both days included. Rows 3 and 6 miss it by one day on
  // either side, row 5 reaches in from before, and rows 0 and 2 begin on the same day to test the
  // tie.
  neu(u, "2026-03-10", "2026-03-20", "urlaub");       // 0
  neu(z, "2026-03-10", "2026-03-10", "krank");        // 1
  neu(u, "2026-03-10", "2026-03-10", "krank", true);  // 2: same begin, ends sooner
  neu(u, "2026-03-01", "2026-03-09", "urlaub");       // 3: ends the day before the range
  neu(o, "2026-03-09", "2026-03-11", "sonstiges");    // 4
  neu(u, "2026-03-02", "2026-03-12", "sonstiges");    // 5: begins before the range
  neu(u, "2026-03-16", "2026-03-16", "urlaub");       // 6: after the range
  // The same range is read through both overloads: the one given an id joins the employee table,
  // the one given the employee takes name and colour from that object.
  for (int64_t m : {u, z, o}) {
    const Employee e = repo->Get(m);
    const auto mitJoin = repo->ListAbsences("2026-03-10", "2026-03-15", m);
    const auto ohne = repo->ListAbsences("2026-03-10", "2026-03-15", e);
    ASSERT_EQ(ohne.size(), mitJoin.size()) << e.Name;
    for (size_t i = 0; i < ohne.size(); ++i) {
      EXPECT_EQ(ohne[i].ID, mitJoin[i].ID) << e.Name;
      EXPECT_EQ(ohne[i].EmployeeID, mitJoin[i].EmployeeID);
      EXPECT_EQ(ohne[i].EmployeeName, mitJoin[i].EmployeeName);
      EXPECT_EQ(ohne[i].Color, mitJoin[i].Color);
      EXPECT_EQ(ohne[i].DateFrom, mitJoin[i].DateFrom);
      EXPECT_EQ(ohne[i].DateTo, mitJoin[i].DateTo);
      EXPECT_EQ(ohne[i].Kind, mitJoin[i].Kind);
      EXPECT_EQ(ohne[i].Note, mitJoin[i].Note);
      EXPECT_EQ(ohne[i].HalfDay, mitJoin[i].HalfDay);
    }
  }
  const auto l = repo->ListAbsences("2026-03-10", "2026-03-15", repo->Get(u));
  std::vector<int64_t> reihe;
  for (const auto& a : l) reihe.push_back(a.ID);
  // Row 5 begins on 2 March and comes first. Rows 0 and 2 both begin on 10 March, so the id
  // decides, even though row 2 ends sooner.
  EXPECT_EQ(reihe, (std::vector<int64_t>{ids[5], ids[0], ids[2]}));
  EXPECT_EQ(l[0].EmployeeName, "Ärger, Ülla");
  EXPECT_EQ(l[0].Color, "#aabbcc");
  // Without a colour the field stays empty; the default grey is not filled in at this level.
  EXPECT_EQ(repo->ListAbsences("2026-03-10", "2026-03-15", repo->Get(z)).at(0).Color, "");
}

TEST_P(DialektTest, FeiertagsRegion) {
  const int64_t b = betrieb(db, "nord");
  EXPECT_EQ(fehlerVon([&] { repo->FeiertagsRegionSpeichern(b, "XX", {}); }), "unbekanntes Bundesland \"XX\"");
  // The state code is trimmed and put in upper case, and an extra holiday that is not known is
  // dropped silently, whereas an unknown state is refused.
  repo->FeiertagsRegionSpeichern(b, " by ", {"mariae_himmelfahrt", "unbekannt"});
  const auto r = repo->FeiertagsRegion(b);
  EXPECT_EQ(r.Bundesland, "BY");
  EXPECT_EQ(r.ZusaetzeText(), "mariae_himmelfahrt");
  // An employee without a business takes the first business with a state.
  EXPECT_EQ(repo->RegionFuer(nullptr).Bundesland, "BY");
  // A business without state has no region; one that cannot be read is a
  // failure, not a year without holidays.
  EXPECT_FALSE(repo->FeiertagsRegion(betrieb(db, "leer")).Bekannt());
  // Renaming the table makes every read of it fail, which an empty result could not imitate. The
  // error has to reach the caller through all three calls below, Urlaub included, since it needs
  // the region to count days.
  db.exec("ALTER TABLE `betriebe` RENAME TO `betriebe_weg`");
  EXPECT_THROW(repo->FeiertagsRegion(b), std::exception);
  EXPECT_THROW(repo->RegionFuer(nullptr), std::exception);
  Employee e = repo->Get(mitarbeiter(*repo, "Anna", b));
  EXPECT_THROW(repo->Urlaub(2026, lokal("2026-04-06 10:00:00"), e), std::exception);
  db.exec("ALTER TABLE `betriebe_weg` RENAME TO `betriebe`");
}

TEST_P(DialektTest, Urlaubskonto) {
  const int64_t b = betrieb(db, "nord", "NW");
  EmployeeInput in;
  in.Name = "Anna";
  in.BetriebID = b;
  in.VacationDays = 30;
  in.EntryDate = "2026-03-02";
  const int64_t a = repo->Save(0, in);
  const auto stich = lokal("2026-04-06 10:00:00");
  // Only full months of employment count. Entry on 2 March leaves April to December: 30 × 9 / 12 =
  // 22.5. Entry on 1 March, tested next, adds March itself: 30 × 10 / 12 = 25.
  EXPECT_DOUBLE_EQ(repo->Urlaub(2026, stich, repo->Get(a)).Anspruch, 22.5);
  in.EntryDate = "2026-03-01";
  repo->Save(a, in);
  EXPECT_DOUBLE_EQ(repo->Urlaub(2026, stich, repo->Get(a)).Anspruch, 25);
  in.EntryDate = "2026-06-01";
  in.VacationDays = 25;
  repo->Save(a, in);
  // June to December are seven months: 25 × 7 / 12 = 14.58, which ends up at the half day 14.5.
  EXPECT_DOUBLE_EQ(repo->Urlaub(2026, stich, repo->Get(a)).Anspruch, 14.5);
  // An empty entry date removes the reduction, so the account below starts from the full 30 days.
  in.EntryDate = "";
  in.VacationDays = 30;
  repo->Save(a, in);
  // Friday 3 April (Good Friday) to Monday 6 April (Easter Monday) and
  // Tuesday 7 April: only the Tuesday counts; a half day on the reference
  // day counts as taken.
  repo->SaveAbsenceHalb(a, "2026-04-03", "2026-04-07", "urlaub", false, "", 0);
  // A sick day on Easter Monday gives nothing back, because the holiday did not use up a vacation
  // day in the first place.
  repo->SaveAbsenceHalb(a, "2026-04-06", "", "krank", false, "", 0);
  repo->SaveAbsenceHalb(a, "2026-04-08", "", "urlaub", true, "", 0);
  repo->SaveAbsenceHalb(a, "2026-04-10", "2026-04-13", "urlaub", false, "", 0);
  // Taken are Tuesday the 7th and the half day on the 8th, 1 + 0.5 = 1.5. Planned are Friday the
  // 10th and Monday the 13th, 2 days without the weekend. That leaves 30 - 1.5 - 2 = 26.5.
  const auto k = repo->Urlaub(2026, lokal("2026-04-08 09:00:00"), repo->Get(a));
  EXPECT_DOUBLE_EQ(k.Anspruch, 30);
  EXPECT_DOUBLE_EQ(k.Genommen, 1.5);
  EXPECT_DOUBLE_EQ(k.Geplant, 2);
  EXPECT_DOUBLE_EQ(k.Rest(), 26.5);
}

// An absence that overlaps another of the employee is refused naming it,
// except a full sick day in a vacation, which gives the vacation day back,
// and two half days of one day; whatever the order, each day counts once
// (vacation 11.–15.01.2027, Monday to Friday, counts 5 days).
TEST_P(DialektTest, UeberschneidungenZaehlenEinenTagEinmal) {
  const int64_t b = betrieb(db, "nord", "NW");
  EmployeeInput in;
  in.Name = "Anna";
  in.BetriebID = b;
  in.VacationDays = 30;
  const int64_t a = repo->Save(0, in);
  repo->SaveAbsenceHalb(a, "2027-01-11", "2027-01-15", "urlaub", false, "", 0);
  const std::string urlaub = "die Abwesenheit überschneidet sich mit „Urlaub“ vom 11.01.2027 bis 15.01.2027 – ein Tag "
                             "zählt nur einmal; bitte jene zuerst ändern oder löschen";
  struct Fall {
    const char *von, *bis, *art;
    bool halb;
    std::string meldung;  // "" = accepted
    // For a refused case this is the unchanged 5. For an accepted one it is the count while the
    // row exists: sickness from the 8th to the 12th gives back Monday and Tuesday, so 5 - 2 = 3.
    double genommen;      // vacation days taken with it
  } faelle[] = {
      {"2027-01-12", "", "urlaub", true, urlaub, 5},
      {"2027-01-13", "", "urlaub", false, urlaub, 5},
      {"2027-01-13", "", "krank", false, "", 4},
      {"2027-01-13", "", "krank", true, urlaub, 5},
      {"2027-01-14", "", "sonstiges", false, urlaub, 5},
      {"2027-01-08", "2027-01-12", "krank", false, "", 3},  // Friday over the weekend to Tuesday
      {"2027-01-15", "2027-01-18", "sonderurlaub", false, urlaub, 5},
      {"2027-01-18", "2027-01-19", "urlaub", false, "", 7},
  };
  // The reference day lies after every absence used here, so all of them count as taken and none
  // as planned.
  const auto stich = lokal("2027-02-01 10:00:00");
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.art) + " " + f.von);
    EXPECT_EQ(fehlerVon([&] { repo->SaveAbsenceHalb(a, f.von, f.bis, f.art, f.halb, "", 0); }), f.meldung);
    EXPECT_DOUBLE_EQ(repo->Urlaub(2027, stich, repo->Get(a)).Genommen, f.genommen);
    // An accepted absence is removed again so that each case meets the original vacation alone.
    // The highest id is the row just saved; a refused case saved none, and deleting there would
    // remove the vacation itself.
    if (f.meldung.empty())
      repo->DeleteAbsence(zahl(db, "SELECT MAX(`id`) FROM `employee_absences`"));
  }
  // Two half days make one day; a third half is refused.
  repo->SaveAbsenceHalb(a, "2027-01-20", "", "schulung", true, "", 0);
  repo->SaveAbsenceHalb(a, "2027-01-20", "", "urlaub", true, "", 0);
  // Only the vacation half counts against the account, the training half does not: 5 + 0.5 = 5.5.
  EXPECT_DOUBLE_EQ(repo->Urlaub(2027, stich, repo->Get(a)).Genommen, 5.5);
  EXPECT_NE(fehlerVon([&] { repo->SaveAbsenceHalb(a, "2027-01-20", "", "urlaub", true, "", 0); }), "");
  // The sickness first, the vacation over it after: the same count.
  repo->SaveAbsenceHalb(a, "2027-01-25", "", "krank", false, "", 0);
  repo->SaveAbsenceHalb(a, "2027-01-25", "2027-01-26", "urlaub", false, "", 0);
  // Monday the 25th stays a sick day although the vacation covers it, so just Tuesday is added:
  // 5.5 + 1 = 6.5.
  EXPECT_DOUBLE_EQ(repo->Urlaub(2027, stich, repo->Get(a)).Genommen, 6.5);
  // The timesheet of that week shows each day once, the sick day as sick.
  const auto w = repo->Woche(a, lokal("2027-01-25 09:00:00"));
  EXPECT_EQ(w.Tage[0].Abwesend, "Krank");
  EXPECT_EQ(w.Tage[1].Abwesend, "Urlaub");
  // Both days reduce the week's target time, one as sickness and one as vacation. Counting the
  // Monday for both absences would give 3.
  EXPECT_EQ(w.SollAbzuege, 2);
}

// A list's vacation accounts are read together, each by the holidays of
// its own business (or the first business with a state, for one without
// business or without state), in two statements for any number.
TEST_P(DialektTest, UrlaubskontenEinerListeJeBetrieb) {
  // The order matters: the business in BY is created first and is therefore the first one with a
  // state. The expected values for the employees without a region of their own rest on this, hence
  // the assertion that follows.
  const int64_t sued = betrieb(db, "sued", "BY"), nord = betrieb(db, "nord", "NW"), ohneLand = betrieb(db, "leer");
  ASSERT_EQ(repo->RegionFuer(nullptr).Bundesland, "BY");
  std::vector<Employee> liste;
  for (const auto& [name, b] : std::vector<std::pair<std::string, int64_t>>{
           {"Nord", nord}, {"Sued", sued}, {"Ohne", 0}, {"Leer", ohneLand}}) {
    EmployeeInput in;
    in.Name = name;
    in.BetriebID = b;
    in.VacationDays = 30;
    const int64_t id = repo->Save(0, in);
    // Monday to Wednesday around Epiphany, a holiday in BY, not in NW
    repo->SaveAbsenceHalb(id, "2026-01-05", "2026-01-07", "urlaub", false, "", 0);
    liste.push_back(repo->Get(id));
  }
  std::map<int64_t, Urlaubskonto> konten;
  uint64_t anweisungen = 0;
  {
    // The observer lives only in this block, around the one call being measured, so the saves and
    // reads that prepared the list are not counted. Reading the account or region per employee
    // would push the number above two.
    db::AnweisungenBeobachten z([&](std::string_view, const db::Params&) { ++anweisungen; });
    konten = repo->Urlaube(2026, lokal("2026-02-02 10:00:00"), liste);
  }
  EXPECT_EQ(anweisungen, 2u);
  ASSERT_EQ(konten.size(), liste.size());
  // Monday to Wednesday are three days in NW. In BY the Tuesday, 6 January, is a holiday and
  // leaves two, and the employees without a business or with one lacking a state are counted by BY
  // too.
  const std::map<std::string, double> genommen = {{"Nord", 3}, {"Sued", 2}, {"Ohne", 2}, {"Leer", 2}};
  for (const auto& e : liste) {
    EXPECT_DOUBLE_EQ(konten.at(e.ID).Genommen, genommen.at(e.Name)) << e.Name;
    EXPECT_DOUBLE_EQ(konten.at(e.ID).Anspruch, 30) << e.Name;
  }
}

}  // namespace
}  // namespace kh::personal::testing
