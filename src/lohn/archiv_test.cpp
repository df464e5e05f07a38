// The payroll archive on both engines: close, differences, corrections,
// revocation, the stored hash, and concurrent closes and corrections.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "common/strings.h"
#include "lohn/fixture_test.h"
#include "testutil/kind.h"

namespace kh::lohn {
namespace {

// Runs once per database engine. Anna is the one employee, with 8 hours on a Monday and 2 on a
// Sunday, which gives two lines: "arbeit" with 10 hours and "sonntag" with 2.
class ArchivDB : public MonatDB {
 protected:
  void SetUp() override {
    MonatDB::SetUp();
    // without the MariaDB test server the base has skipped and opened nothing
    if (IsSkipped()) return;
    einstellen("csv");
    anna = mitarbeiter("Anna", 40, "1");
    zeit(anna, "2026-03-02", "08:00", "16:00", 8);
    zeit(anna, "2026-03-08", "08:00", "10:00", 2);  // a Sunday
    freigeben();
  }
  // Approves all entries at once, so tests call it again after adding time.
  void freigeben() { db.exec("UPDATE `erp_project_entries` SET `approved_at` = '2026-04-01 08:00:00'"); }
  void einstellen(const std::string& format) {
    lohn::Einstellungen e;
    e.BetriebID = betrieb;
    e.Format = format;
    e.Beraternummer = "1234";
    e.Mandantennummer = "42";
    repo->EinstellungenSpeichern(e);
    std::vector<Lohnart> arten;
    // Each category gets the same wage type 10, so that no format refuses a line for lack of one.
    // Vacation is counted in days, the rest in hours.
    for (const auto& k : Kategorien()) arten.push_back({k.Key, "10", k.Ausfall, k.Key == "urlaub" ? "days" : "hours"});
    repo->LohnartenSpeichern(betrieb, arten);
  }
  // After the month has ended: no finding blocks the close.
  Monat monat() { return repo->Berechnen(betrieb, "2026-03", uhr::jetzt() + std::chrono::hours(24 * 400)); }
  int64_t zahl(const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }
  int64_t anna = 0;
};

TEST_P(ArchivDB, AbschlussSperrtUndIstGespeichert) {
  const Monat vorher = monat();
  // On failure the message lists the findings that would block the close.
  ASSERT_FALSE(vorher.Fehler()) << join([&] {
    std::vector<std::string> t;
    for (const auto& b : vorher.AlleBefunde()) t.push_back(b.Text);
    return t;
  }(), " | ");
  const Export e = repo->Abschliessen(vorher, 0);
  EXPECT_EQ(e.Dateiname, "Lohndaten_202603.csv");
  // Recomputed from the content read back from the database, so it also shows that the content was
  // stored unchanged.
  EXPECT_EQ(e.Hash, sha256Hex(Bytes("csv", e.Inhalt)));
  EXPECT_EQ(e.Zeilen, 2);  // arbeit and sonntag
  EXPECT_EQ(e.Mitarbeiter, 1);
  // The Sunday hours are counted in both categories: 10 + 2 = 12, although only 10 hours were
  // worked.
  EXPECT_DOUBLE_EQ(e.Stunden, 12);
  EXPECT_EQ(e.ArtLabel(), "Monatsabschluss");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_export_lines`"), 2);
  // A month computed before the close cannot close again.
  EXPECT_EQ(testutil::fehlerText([&] { repo->Abschliessen(vorher, 0); }), "der Monat wurde inzwischen abgeschlossen");
  const Monat m = monat();
  ASSERT_TRUE(m.Abschluss);
  EXPECT_EQ(m.Abschluss->ID, e.ID);
  EXPECT_TRUE(m.Abweichungen.empty());
  // This month knows its close and is refused by the first check, before any transaction, hence a
  // text different from the one above.
  EXPECT_EQ(testutil::fehlerText([&] { repo->Abschliessen(m, 0); }),
            "der Monat März 2026 ist bereits abgeschlossen – Änderungen bitte als Korrektur übergeben");
  EXPECT_EQ(testutil::fehlerText([&] { repo->Korrektur(m, 0); }), "seit der letzten Übergabe gibt es keine Änderungen");
  // The personnel side sees the lock.
  personal::Repository p(db);
  // The absence falls into the closed month, and the next check shows that nothing was written in
  // spite of the error.
  EXPECT_EQ(testutil::fehlerText([&] { p.SaveAbsenceHalb(anna, "2026-03-20", "", "urlaub", false, "", 0); }),
            "der Lohnmonat 03/2026 ist abgeschlossen und an die Lohnabrechnung übergeben – die Abwesenheit kann nicht "
            "mehr eingetragen werden");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `employee_absences`"), 0);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Export(e.ID + 1000); }), "Übergabe nicht gefunden");
}

TEST_P(ArchivDB, AbweichungenKorrekturenUndAufheben) {
  repo->Abschliessen(monat(), 0);
  // 0.004 hours round away; 0.01 more is a difference. The Sunday row goes.
  zeit(anna, "2026-03-03", "", "", 0.004);
  EXPECT_TRUE(monat().Abweichungen.empty());
  zeit(anna, "2026-03-04", "", "", 0.01);
  // With the Sunday entry gone, its category no longer appears among the current positions, so its
  // difference comes from the archive sums alone.
  db.exec("DELETE FROM `erp_project_entries` WHERE `entry_date` = '2026-03-08'");
  freigeben();
  Monat m = monat();
  ASSERT_EQ(m.Abweichungen.size(), 2u);
  EXPECT_EQ(m.Abweichungen[0].Kategorie, "arbeit");
  EXPECT_DOUBLE_EQ(m.Abweichungen[0].Stunden, -1.99);  // 8.014 now against 10 handed over
  EXPECT_EQ(m.Abweichungen[1].Kategorie, "sonntag");
  EXPECT_DOUBLE_EQ(m.Abweichungen[1].Stunden, -2);
  // The archive lines hold no name; archivLaden has looked it up from the employee ID.
  EXPECT_EQ(m.Abweichungen[1].Name, "Anna");
  EXPECT_EQ(m.Abweichungen[1].Personalnr, "1");
  const Export k1 = repo->Korrektur(m, 0);
  EXPECT_EQ(k1.Dateiname, "Lohndaten_202603_Korrektur1.csv");
  // The total of a correction adds the signed differences: -1.99 - 2 = -3.99.
  EXPECT_DOUBLE_EQ(k1.Stunden, -3.99);
  // A second correction of the same differences is refused under the lock.
  EXPECT_EQ(testutil::fehlerText([&] { repo->Korrektur(m, 0); }),
            "die Abweichungen wurden inzwischen übergeben – bitte den Monat neu laden");
  EXPECT_TRUE(monat().Abweichungen.empty());

  // Four characters, blanks only, and three characters between blanks: each has fewer than five
  // left after trimming.
  for (const char* kurz : {"abcd", "      ", " abc "})
    EXPECT_EQ(testutil::fehlerText([&] { repo->Aufheben(k1.ID, kurz, 0); }),
              "bitte einen Grund angeben (z. B. „Datei vom Lohnbüro nicht importiert“)");
  // Exactly five characters are enough. The returned record was read before the revocation and
  // still says "active"; the stored one is checked on the next line, with the blanks gone.
  EXPECT_EQ(repo->Aufheben(k1.ID, " abcde ", 0).Status, "active");
  EXPECT_EQ(repo->Export(k1.ID).Grund, "abcde");
  m = monat();
  ASSERT_EQ(m.Abweichungen.size(), 2u);  // the revoked correction's values are open again
  const Export k2 = repo->Korrektur(m, 0);
  // The revoked first correction still counts for the numbering.
  EXPECT_EQ(k2.Dateiname, "Lohndaten_202603_Korrektur2.csv");

  // Revoking the close revokes its corrections and reopens the month.
  repo->Aufheben(m.Abschluss->ID, "nicht importiert", 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `status` = 'active'"), 0);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Aufheben(k2.ID, "nicht importiert", 0); }),
            "die Übergabe ist bereits aufgehoben");
  m = monat();
  EXPECT_FALSE(m.Abschluss);
  // Revoked files stay in the list: the close and both corrections.
  EXPECT_EQ(m.Exporte.size(), 3u);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Korrektur(m, 0); }), "der Monat ist noch nicht abgeschlossen");
  // A reopened month can be closed again, and the file name is that of the first close, since a
  // close carries no number.
  EXPECT_EQ(repo->Abschliessen(m, 0).Dateiname, "Lohndaten_202603.csv");
}

TEST_P(ArchivDB, TageOhneStundenUndKalenderDerLohnUndGehaltDatei) {
  // Without weekly hours a vacation day carries days only.
  const int64_t t = mitarbeiter("Teil", 0, "2");
  db.exec("INSERT INTO `employee_absences` (`employee_id`, `date_from`, `date_to`, `kind`, `half_day`) "
          "VALUES (?, '2026-03-10', '2026-03-10', 'urlaub', 0)",
          {t});
  // Set before the close, so that the absence goes out in the format that has no differences by
  // day.
  einstellen("datev_lug");
  repo->Abschliessen(monat(), 0);
  // The vacation day was handed over and is now gone, which leaves a difference of -1 day and 0
  // hours.
  db.exec("DELETE FROM `employee_absences`");
  const Monat m = monat();
  ASSERT_EQ(m.Abweichungen.size(), 1u);
  EXPECT_EQ(m.Abweichungen[0].Einheit, "days");
  EXPECT_DOUBLE_EQ(m.Abweichungen[0].Tage, -1);
  // The code comes from the settings of the category, as an entry from the archive sums has none
  // of its own. It is what triggers the refusal below.
  EXPECT_EQ(m.Abweichungen[0].Ausfall, "U");
  EXPECT_EQ(testutil::fehlerText([&] { repo->Korrektur(m, 0); }),
            "Teil, Urlaub: Fehlzeiten im Kalendarium bitte direkt in Lohn und Gehalt korrigieren (die Datei enthält "
            "keine tageweise Differenz)");
  // The refusal comes before anything is written, so just the close is stored.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_exports`"), 1);
  // The format is taken from the settings inside the month, so the month has to be computed again
  // after the change.
  einstellen("csv");
  const Export k = repo->Korrektur(monat(), 0);
  // The fields are category, wage type, absence code, hours and days; the day is taken back with
  // -1,00 while the hours stay at 0,00.
  EXPECT_NE(k.Inhalt.find(";\"Urlaub\";10;U;0,00;-1,00;"), std::string::npos) << k.Inhalt;
  EXPECT_DOUBLE_EQ(k.Stunden, 0);
}

TEST_P(ArchivDB, AchtAbschluesseUndZweiKorrekturenGleichzeitig) {
  // All threads get the same month from before the close, so the first check lets each of them
  // through and the one under the lock has to decide.
  const Monat m = monat();
  std::vector<std::string> fehler(8);
  std::vector<std::thread> t;
  // The index is captured by value because the loop variable moves on while the threads run. Each
  // thread writes its own element of fehler, so no mutex is needed.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] { fehler[i] = testutil::fehlerText([&] { repo->Abschliessen(m, 0); }); });
  for (auto& x : t) x.join();
  int ok = 0;
  for (const auto& f : fehler) {
    if (f.empty()) ++ok;
    else EXPECT_EQ(f, "der Monat wurde inzwischen abgeschlossen");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_exports`"), 1);
  // The lines of the refused closes must not be left behind: two lines belong to the single close.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_export_lines`"), 2);

  // One more hour gives the corrections below a difference to hand over.
  zeit(anna, "2026-03-05", "", "", 1);
  freigeben();
  const Monat geaendert = monat();
  t.clear();
  // Four corrections (odd i) compete with four revocations of the same close (even i), all with
  // the same computed month.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      fehler[i] = testutil::fehlerText([&] {
        if (i % 2) repo->Korrektur(geaendert, 0);
        else repo->Aufheben(geaendert.Abschluss->ID, "Lohnbüro hat abgelehnt", 0);
      });
    });
  for (auto& x : t) x.join();
  // Either a correction came first and the revocation took it along, or the
  // revocation came first and no correction was written: never a correction
  // on a reopened month, never two of one difference.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `status` = 'active'"), 0);
  EXPECT_LE(zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `kind` = 'correction'"), 1);
  // Losing the race is allowed, but only with one of these three refusals; a database error such
  // as a deadlock that came through would fail here.
  for (const auto& f : fehler)
    if (!f.empty())
      EXPECT_TRUE(f == "die Übergabe ist bereits aufgehoben" || f == "der Monat wurde inzwischen wieder geöffnet" ||
                  f == "die Abweichungen wurden inzwischen übergeben – bitte den Monat neu laden")
          << f;
}

// The second process of the test below: closes the month once; skipped in
// an ordinary run.
TEST(LohnZweiterProzess, Kind) {
  // The parent test sets both variables; without them this case has nothing to work on.
  const char* name = std::getenv("KH_LOHN_KIND_DB");
  const char* betrieb = std::getenv("KH_LOHN_KIND_BETRIEB");
  if (!name || !betrieb) GTEST_SKIP() << "nur als Kindprozess";
  KH_REQUIRE_MARIADB(srv);
  db::DB db = db::openMariaDB(srv.host, srv.port, name, srv.user, srv.password, "utf8mb4");
  Repository repo(db);
  // Computing and closing are two steps, so another process can close before the first or between
  // them. That is why both refusals are accepted below.
  const std::string f = testutil::fehlerText([&] {
    repo.Abschliessen(repo.Berechnen(std::stoll(betrieb), "2026-03", uhr::jetzt() + std::chrono::hours(24 * 400)), 0);
  });
  EXPECT_TRUE(f.empty() || f == "der Monat wurde inzwischen abgeschlossen" ||
              f == "der Monat März 2026 ist bereits abgeschlossen – Änderungen bitte als Korrektur übergeben")
      << f;
}

// Eight threads and a second process close one month at once on MariaDB:
// exactly one close is stored.
TEST_P(ArchivDB, AbschlussAusZweitemProzess) {
  if (GetParam() != "mariadb") GTEST_SKIP() << "der zweite Prozess braucht den MariaDB-Server";
  const Monat m = monat();
  // The child opens the same test database, so it needs the name this run was given.
  const std::string name = db.queryRow("SELECT DATABASE()").get<std::string>(0);
  // Started before the threads, so that both processes can compete for the one close.
  const pid_t kind = testutil::kindStarten(
      "LohnZweiterProzess.Kind", {"KH_LOHN_KIND_DB=" + name, "KH_LOHN_KIND_BETRIEB=" + std::to_string(betrieb)});
  std::vector<std::thread> t;
  // The results of the threads are dropped on purpose: which of them wins is open, and the stored
  // rows are counted instead.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] { testutil::fehlerText([&] { repo->Abschliessen(m, 0); }); });
  for (auto& x : t) x.join();
  const int status = testutil::kindErwarten(kind);
  // The child reports by its exit code; 0 means that its own expectations held.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `kind` = 'final'"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payroll_export_lines`"), 2);
}

// Runs a shell command and returns its output together with its error output. A non-zero exit code
// fails the test and prints both.
std::string ausgabe(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
  return out;
}

// qpdf's check, the page size and the text of one page (0: all).
std::string pdfPruefen(const std::string& bytes, int seite = 0) {
  // The directory has to live until the last tool has read the file, so it is a local of the whole
  // function.
  testutil::TempDir dir;
  const std::string f = dir.file("d.pdf");
  testutil::writeFile(f, bytes);
  ausgabe("qpdf --check '" + f + "'");
  // Landscape A4: the width is the larger value.
  EXPECT_NE(ausgabe("pdfinfo '" + f + "'").find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos);
  const std::string s = seite ? " -f " + std::to_string(seite) + " -l " + std::to_string(seite) : "";
  return ausgabe("pdftotext -layout" + s + " '" + f + "' -");
}

TEST_P(ArchivDB, UebersichtUndProtokollAlsPDF) {
  repo->Abschliessen(monat(), 0);
  // Together with the deleted Sunday entry this makes the two differences expected in the text:
  // "arbeit" goes from 10 to 9 hours and "sonntag" from 2 to none.
  zeit(anna, "2026-03-04", "", "", 1);
  db.exec("DELETE FROM `erp_project_entries` WHERE `entry_date` = '2026-03-08'");
  freigeben();
  // The name contains a letter that the PDF shows as a period, as the text expected below has it.
  // The period is literal, since find knows no patterns.
  db.exec("UPDATE `employees` SET `name` = 'Anna Łukasz' WHERE `id` = ?", {anna});
  const Monat m = monat();
  const std::string text = pdfPruefen(UebersichtPDF(m));
  EXPECT_NE(text.find("Lohnübersicht März 2026"), std::string::npos) << text;
  EXPECT_NE(text.find("2 Abweichung(en) seit dem Abschluss"), std::string::npos) << text;
  // The target is 22 working days of 8 hours, 176 in all; 8 + 1 hours are paid.
  EXPECT_NE(text.find("1 Anna .ukasz · Vollzeit, Stundenlohn · Soll 176,00 Std. (22 Arbeitstage), bezahlt 9,00 Std."), std::string::npos) << text;
  // The hint of "arbeit" has more than 44 characters: 42 and an ellipsis.
  EXPECT_NE(text.find("alle geleisteten Stunden; bei Gehaltsempfä…"), std::string::npos) << text;
  EXPECT_NE(text.find("Lohnübersicht März 2026 · Nord GmbH · Seite 1/1"), std::string::npos) << text;

  const Export k = repo->Korrektur(m, 0);
  repo->Aufheben(k.ID, "Lohnbüro hat abgelehnt", 0);
  // Loaded again, because k was read before the revocation and would give a report without the
  // note on it.
  const std::string prot = pdfPruefen(repo->ProtokollPDF(repo->Export(k.ID)));
  EXPECT_NE(prot.find("Übergabeprotokoll Lohn März 2026"), std::string::npos) << prot;
  EXPECT_NE(prot.find("Korrektur März 2026 vom"), std::string::npos) << prot;
  EXPECT_NE(prot.find(k.Hash), std::string::npos) << prot;
  EXPECT_NE(prot.find("AUFGEHOBEN am"), std::string::npos) << prot;
  EXPECT_NE(prot.find(": Lohnbüro hat abgelehnt"), std::string::npos) << prot;
  EXPECT_NE(prot.find("Sonntagsarbeit (Lohnart 10)"), std::string::npos) << prot;
  // The Sunday hours are taken back, so the report shows them with a minus sign.
  EXPECT_NE(prot.find("-2,00"), std::string::npos) << prot;
  EXPECT_NE(prot.find("Summe"), std::string::npos) << prot;
}

TEST(UebersichtPDF, SeitenUndFusszeile) {
  // Built by hand without a database, as the PDF needs nothing but the values in the month.
  Monat mo;
  mo.BetriebName = "Süd";
  mo.Periode = "2026-03";
  // Enough employees to fill three pages, so that page count and footer can be checked on a middle
  // page and on the last.
  for (int i = 1; i <= 24; ++i) {
    MitarbeiterMonat m;
    m.Mitarbeiter.Name = "Person " + std::to_string(i);
    m.Mitarbeiter.PayrollNumber = std::to_string(i);
    m.Werte["urlaub"] = {8, 1};
    // Half a day on the 9th, 4 of 8 hours; the overview shows it as "09.½".
    m.Fehltage.push_back({"2026-03-09", "urlaub", 0.5, 4});
    mo.Mitarbeiter.push_back(m);
  }
  const std::string pdf = UebersichtPDF(mo);
  const std::string s2 = pdfPruefen(pdf, 2);
  EXPECT_NE(s2.find("Lohnübersicht März 2026 · Süd · Seite 2/3"), std::string::npos) << s2;
  EXPECT_NE(s2.find("09.½"), std::string::npos) << s2;
  EXPECT_NE(pdfPruefen(pdf, 3).find("Seite 3/3"), std::string::npos);
}

// The parameter is the engine name that tests compare with GetParam().
INSTANTIATE_TEST_SUITE_P(Engines, ArchivDB, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::lohn
