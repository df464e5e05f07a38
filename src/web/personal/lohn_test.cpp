// The payroll pages through the router on both engines: the month page,
// the confirmed close with its audit entry, the archived download matching
// its hash, the protocol PDF, revocation, trial files, the settings, and
// the refusals for missing rights and foreign businesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/strings.h"
#include "finance/report_testhilfe.h"
#include "geheim/geheim.h"
#include "lohn/lohn.h"
#include "odswriter/testhilfe.h"
#include "pdfgen/testhilfe.h"
#include "personal/personal.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/ods_blaetter.h"
#include "web/personal/personal.h"
#include "web/web_testbasis.h"
#include "zertifikat/testmaterial.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// Builds the data the tests share: businesses a and b, an administrator logged in as chef, and one
// employee of a with eight approved hours in March 2026. The tests expect exact counts and sums
// from it, so another entry here changes their expected numbers.
struct LohnStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, anna = 0, fremd = 0;
  Browser chef{*this};
  explicit LohnStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // Switching to MariaDB comes before the first insert, since the rows below must land in the
    // database the test then uses. With the default nullptr the switch is left out.
    if (mariadb) aufMariaDB(*mariadb, "kh_lohnseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    lohn::Repository l(db);
    lohn::Einstellungen e;
    e.BetriebID = a;
    // The configured format matters later: a trial file asked for in an unknown format is expected
    // to come as this csv.
    e.Format = "csv";
    l.EinstellungenSpeichern(e);
    personal::Repository p(db);
    personal::EmployeeInput in;
    in.Name = "Anna";
    in.BetriebID = a;
    in.WeeklyHours = 40;
    anna = p.Save(0, in);
    // Payroll number 7 and an hourly wage of 15, without pay type, salary or cost centre. The 7
    // comes back as the second column of the csv row.
    p.LohnSpeichern(anna, "7", "", 15, 0, "");
    const int64_t projekt =
        db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', 'Dach', ?)", {a})
            .lastInsertId;
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `approved_at`) VALUES (?, 'time', '2026-03-02', 'Arbeit', 8, ?, '2026-03-09 08:00:00')",
            {projekt, anna});
    // An archived file of the other business.
    fremd = db.exec("INSERT INTO `payroll_exports` (`betrieb_id`, `period`, `format`, `file_name`, `file_content`, "
                    "`file_hash`) VALUES (?, '2026-02', 'csv', 'Lohndaten_202602.csv', 'x', 'h')",
                    {b})
                .lastInsertId;
  }
  // Creates and logs in a user limited to business a. The parameter rechte is a piece of JSON
  // without braces: "payroll.view":true becomes {"payroll.view":true,"betriebe.unit.1":true} if a
  // has the id 1.
  Browser nurA(const std::string& name, const std::string& rechte) {
    const int64_t id = benutzer(name, "{" + rechte + ",\"betriebe.unit." + std::to_string(a) + "\":true}");
    // The limited user gets the business twice, as a right in the JSON above and as a row in this
    // table.
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {id, a});
    Browser x(*this);
    EXPECT_EQ(x.anmelden(name).status, 303);
    return x;
  }
  // Posts the close form for business a and March 2026. An empty bestaetigt stands for the box
  // left unticked, an empty art for the ordinary close, and "korrektur" asks for a correction of a
  // month already closed.
  testbasis::Antwort abschliessen(Browser& x, const std::string& bestaetigt, const std::string& art = "") {
    return x.postForm("/projects/lohn/abschliessen", formular({{"betrieb", std::to_string(a)},
                                                              {"monat", "2026-03"},
                                                              {"bestaetigt", bestaetigt},
                                                              {"art", art}}));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

// The Bool parameter of the suite picks the database, so each TEST_P below runs once per engine,
// with its data reached through stand().
class Lohnseiten : public AufBeidenDatenbanken<LohnStand> {};

// The steps build on each other and cannot be reordered: the refusals need an open month, the
// downloads need the id from the close, and the revocation needs a month that is closed.
TEST_P(Lohnseiten, AbschlussArchivDownloadProtokollAufheben) {
  auto& s = stand();
  const std::string monat = "/projects/lohn?betrieb=" + std::to_string(s.a) + "&monat=2026-03";
  auto r = s.chef.get(monat);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("offen, abschlussbereit"), std::string::npos);
  EXPECT_NE(r.body.find("Noch keine Übergaben."), std::string::npos);

  // Without the confirmation the user returns to the plain month page, not to the archive anchor
  // that a successful close leads to.
  r = s.abschliessen(s.chef, "");
  EXPECT_EQ(r.location(), monat);
  EXPECT_EQ(flashText(s.chef), "error: Bitte bestätigen, dass die Werte geprüft sind.");
  r = s.abschliessen(s.chef, "1", "korrektur");
  EXPECT_EQ(flashText(s.chef), "error: der Monat ist noch nicht abgeschlossen");
  // Counted after both refusals, so neither the unconfirmed close nor the early correction may
  // have left a row. The filter on a is needed because the fixture already stored a file for b.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a}), 0);

  r = s.abschliessen(s.chef, "1");
  EXPECT_EQ(r.location(), monat + "#archiv");
  // One line and 8,00 hours are the single approved entry of the fixture.
  EXPECT_EQ(flashText(s.chef), "success: Monatsabschluss März 2026 erstellt: Lohndaten_202603.csv (1 Zeilen, 8,00 Std.). "
                               "Die Datei steht unten im Archiv zum Herunterladen.");
  const int64_t id = s.zahl("SELECT MAX(`id`) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a});
  // The audit log keeps the entity id as text, hence the conversion before the comparison.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payroll_close' AND `entity_id` = ?",
                   {std::to_string(id)}),
            1);
  EXPECT_NE(s.chef.get(monat).body.find("Lohndaten_202603.csv"), std::string::npos);

  r = s.chef.get("/projects/lohn/export/" + std::to_string(id) + "/datei");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Lohndaten_202603.csv\"");
  EXPECT_EQ(r.header.get("Cache-Control"), "no-store");
  // The file opens with the UTF-8 byte order mark, in keeping with the charset in the header. The
  // mark is part of the body and so goes into the hash compared next.
  EXPECT_EQ(r.body.substr(0, 3), "\xEF\xBB\xBF");
  // The hash is computed afresh over the bytes received and compared with the stored one. A single
  // byte added or converted on the way out would make the two differ.
  EXPECT_EQ(sha256Hex(r.body), s.db.queryRow("SELECT `file_hash` FROM `payroll_exports` WHERE `id` = ?", {id}).get<std::string>(0));
  // Exactly one entry after one download: opening the month page and closing the month must not
  // count as downloads.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'download'"), 1);

  r = s.chef.get("/projects/lohn/export/" + std::to_string(id) + "/protokoll.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "application/pdf");
  // The protocol takes the complete name of the archived file, its .csv included, and adds .pdf.
  // It is shown inline, while the data file is sent as an attachment.
  EXPECT_EQ(r.header.get("Content-Disposition"), "inline; filename=\"Uebergabeprotokoll_Lohndaten_202603.csv.pdf\"");
  EXPECT_EQ(r.body.substr(0, 5), "%PDF-");
  // The overview is addressed by business and month, not by the id of a handover.
  r = s.chef.get("/projects/lohn/uebersicht.pdf?betrieb=" + std::to_string(s.a) + "&monat=2026-03");
  EXPECT_EQ(r.header.get("Content-Disposition"), "inline; filename=\"Lohnuebersicht_202603.pdf\"");

  // A closed month cannot close again.
  r = s.abschliessen(s.chef, "1");
  EXPECT_EQ(flashText(s.chef),
            "error: der Monat März 2026 ist bereits abgeschlossen – Änderungen bitte als Korrektur übergeben");
  const std::string aufheben = "/projects/lohn/export/" + std::to_string(id) + "/aufheben";
  // Four characters are too short for a reason. The refusal leaves the month closed, which the
  // accepted second attempt depends on.
  s.chef.postForm(aufheben, formular({{"grund", "abcd"}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte einen Grund angeben (z. B. „Datei vom Lohnbüro nicht importiert“)");
  r = s.chef.postForm(aufheben, formular({{"grund", "nicht importiert"}}));
  EXPECT_EQ(r.location(), monat + "#archiv");
  EXPECT_EQ(flashText(s.chef), "success: Monatsabschluss aufgehoben – der Monat ist wieder offen. Bitte das Lohnbüro "
                               "informieren, falls die Datei schon importiert ist.");
  // Revoking keeps the archived row and only marks it, with the reason beside it, so the handover
  // stays traceable.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `id` = ? AND `status` = 'revoked' AND "
                   "`revoke_reason` = 'nicht importiert'",
                   {id}),
            1);
  // Two attempts, one entry: the one refused for its short reason is not logged.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payroll_revoke'"), 1);
}

// The archive lists the newest 24 handovers of all months: by month, within
// a month the later one first, whatever order they were written in.
TEST_P(Lohnseiten, ArchivZeigtDieNeuesten24) {
  auto& s = stand();
  // Turns k, the months since February 2025, and the running number n into a file name. k = 0
  // gives 2025 and 1 % 12 + 1 = 2, so 202502; k = 11 gives 2025 + 12 / 12 = 2026 and 0 + 1 = 1, so
  // 202601; k = 12 gives 202602.
  auto name = [](int k, int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Lohndaten_%04d%02d_%d.csv", 2025 + (k + 1) / 12, (k + 1) % 12 + 1, n);
    return std::string(buf);
  };
  // 13 months from February 2025, two handovers each, the months out of order
  for (int k : {12, 0, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6})
    for (int n : {1, 2}) {
      const std::string datei = name(k, n);
      // The period is cut out of the name: "Lohndaten_" is ten characters long, so the year starts
      // at 10 and the month at 14, and 202502 becomes "2025-02". Name and period therefore cannot
      // disagree.
      s.db.exec("INSERT INTO `payroll_exports` (`betrieb_id`, `period`, `format`, `file_name`, `file_content`, "
                "`file_hash`) VALUES (?, ?, 'csv', ?, 'x', 'h')",
                {s.a, datei.substr(10, 4) + "-" + datei.substr(14, 2), datei});
    }
  // The page is opened for March 2026, a month without a handover, which shows that the archive
  // does not depend on the month selected.
  const auto r = s.chef.get("/projects/lohn?betrieb=" + std::to_string(s.a) + "&monat=2026-03");
  ASSERT_EQ(r.status, 200);
  size_t pos = 0, zeilen = 0;
  // Runs through the expected order, newest month first and handover 2 before 1. Each name must
  // stand further down the page than the one before it, so a swapped pair fails even when all
  // names are present.
  for (int k = 12; k >= 1; --k)
    for (int n : {2, 1}) {
      const size_t p = r.body.find(name(k, n));
      ASSERT_NE(p, std::string::npos) << name(k, n);
      EXPECT_GT(p, pos) << name(k, n);
      pos = p;
      ++zeilen;
    }
  EXPECT_EQ(zeilen, 24u);
  // Thirteen months with two files each make 26. The two of February 2025 are the oldest and fall
  // outside the 24.
  EXPECT_EQ(r.body.find(name(0, 1)), std::string::npos);
  EXPECT_EQ(r.body.find(name(0, 2)), std::string::npos);
  EXPECT_EQ(r.body.find("Lohndaten_202602.csv"), std::string::npos);  // the other business's
}

TEST_P(Lohnseiten, RechteFremderBetriebProbedateiUndEinstellungen) {
  auto& s = stand();
  // This user may look at payroll but not change it: the pages open, while closing the month and
  // saving settings give 403.
  Browser leser = s.nurA("leser", R"("payroll.view":true)");
  EXPECT_EQ(leser.get("/projects/lohn?betrieb=" + std::to_string(s.a)).status, 200);
  EXPECT_EQ(s.abschliessen(leser, "1").status, 403);
  // A file that exists in a foreign business gives 403, an id that does not exist gives 404.
  auto r = leser.get("/projects/lohn/export/" + std::to_string(s.fremd) + "/datei");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(leser.get("/projects/lohn/export/999999/datei").status, 404);
  // Refused and failed downloads leave no entry in the audit log.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'download'"), 0);
  EXPECT_EQ(leser.get("/projects/lohn?betrieb=" + std::to_string(s.b)).status, 403);
  // The projects right alone does not open the payroll page, even for the user's own business.
  Browser ohne = s.nurA("ohne", R"("projects":true)");
  EXPECT_EQ(ohne.get("/projects/lohn").status, 403);

  // A trial file in an unknown format comes in the configured one; LODAS as Windows-1252.
  r = leser.get("/projects/lohn/datei?betrieb=" + std::to_string(s.a) + "&monat=2026-03&format=xyz");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Lohndaten_202603_PROBE.csv\"");
  // The row holds the month, payroll number 7, the name, the kind of hours and 8,00 with a decimal
  // comma, and ends in CRLF.
  EXPECT_NE(r.body.find("2026-03;7;\"Anna\";\"Arbeitsstunden\";;;8,00;0,00;\r\n"), std::string::npos) << r.body;
  r = leser.get("/projects/lohn/datei?betrieb=" + std::to_string(s.a) + "&monat=2026-03&format=datev_lodas");
  EXPECT_EQ(r.header.get("Content-Type"), "text/plain; charset=windows-1252");
  // In Windows-1252 the ä is the single byte E4; in UTF-8 it would be two bytes and the search
  // would fail. The escape ends at the r, which is no hex digit.
  EXPECT_NE(r.body.find("Abrechnungsmonat M\xE4rz 2026"), std::string::npos);
  // Trial files are only handed out: after two of them the archive of a is still empty.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a}), 0);

  // A month text that is none falls back to the month before this one.
  const auto h = uhr::heute();
  // Arithmetic on year_month carries over the year, so January 2027 gives December 2026, and it
  // has no day that could be missing in the shorter month.
  const auto vor = std::chrono::year_month{h.year(), h.month()} - std::chrono::months{1};
  const std::string label = lohn::MonatLabel(lohn::Periode(std::to_string(int(vor.year())) + "-" +
                                                           (unsigned(vor.month()) < 10 ? "0" : "") +
                                                           std::to_string(unsigned(vor.month())))
                                                 .first.substr(0, 7));
  // "2026-1" lacks the leading zero and is not read as January.
  EXPECT_NE(s.chef.get("/projects/lohn?monat=2026-1").body.find("Lohnexport " + label), std::string::npos) << label;

  // Settings and wage types are one save: a bad wage type stores neither.
  std::vector<std::pair<std::string, std::string>> f = {{"betrieb", std::to_string(s.a)}, {"format", "datev_lodas"},
                                                        {"consultant_number", "1234"}, {"client_number", "42"},
                                                        {"require_approval", "1"}, {"la_arbeit", "12345"}};
  // Only the wage type is wrong, 12345 being above 9999; the other fields would be accepted. That
  // makes the two counts below a test of the joint save.
  r = s.chef.postForm("/projects/lohn/einstellungen", formular(f));
  EXPECT_EQ(r.location(), "/projects/lohn/einstellungen?betrieb=" + std::to_string(s.a));
  EXPECT_EQ(flashText(s.chef), "error: Arbeitsstunden: die Lohnart ist eine Zahl von 1 bis 9999");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_settings` WHERE `consultant_number` = '1234'"), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_wage_types`"), 0);
  // The wage type has to stay the last pair of the list, because it is corrected here through
  // back().
  f.back().second = "100";
  s.chef.postForm("/projects/lohn/einstellungen", formular(f));
  EXPECT_EQ(flashText(s.chef), "success: Einstellungen für den Lohnexport gespeichert.");
  EXPECT_EQ(lohn::Repository(s.db).Lohnarten(s.a).at("arbeit").Nummer, "100");
  EXPECT_EQ(leser.postForm("/projects/lohn/einstellungen", formular(f)).status, 403);
  EXPECT_EQ(leser.get("/projects/lohn/einstellungen?betrieb=" + std::to_string(s.a)).status, 200);
}

TEST_P(Lohnseiten, StundenexportBeideBlaetterDurchLibreOffice) {
  auto& s = stand();
  const int64_t projekt = s.db.queryRow("SELECT `id` FROM `erp_projects` WHERE `project_number` = 'P1'").get<int64_t>(0);
  // Adds hours for Anna on one day. frei decides whether approved_at gets a time or stays NULL,
  // which separates approved hours from all hours in the totals.
  auto zeit = [&](const std::string& datum, double h, bool frei) {
    s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`employee_id`, `approved_at`) VALUES (?, 'time', ?, 'Arbeit', ?, ?, ?)",
              {projekt, datum, h, s.anna, frei ? db::Value("2026-06-01 08:00:00") : db::Value()});
  };
  s.db.exec("UPDATE `betriebe` SET `holiday_state` = 'NW' WHERE `id` = ?", {s.a});
  zeit("2026-05-01", 8, true);   // Friday, Labour Day
  zeit("2026-05-03", 8, false);  // Sunday
  // In binary floating point 0.1 + 0.2 is not exactly 0.3. The totals must still read 16.3 and
  // 8.3, without a tail of digits.
  zeit("2026-05-12", 0.1, true);
  zeit("2026-05-12", 0.2, true);
  // The range runs from Friday to Monday across a Sunday. Three days are expected, since the
  // Sunday gets no vacation row.
  personal::Repository(s.db).SaveAbsenceHalb(s.anna, "2026-05-08", "2026-05-11", "urlaub", false, "See", 0);
  // An empty end date means a single day, here a half one.
  personal::Repository(s.db).SaveAbsenceHalb(s.anna, "2026-05-20", "", "krank", true, "", 0);

  auto r = s.chef.get("/projects/zeit/export.ods?von=2026-05-01&bis=2026-05-31");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Stunden_2026-05-01_bis_2026-05-31.ods\"");
  const auto blaetter = testutil::odsBlaetterAlsCSV(r.body, false);
  ASSERT_EQ(blaetter.count("Summen"), 1u) << blaetter.size();
  const auto& summen = blaetter.at("Summen");
  ASSERT_EQ(summen.size(), 2u);
  // 16.3 hours, 8.3 approved, 8 on Sunday, 8 on a holiday; Labour Day,
  // Ascension and Whit Monday fall on weekdays; Friday, Saturday, Monday of vacation.
  EXPECT_EQ(summen[1], ",Anna,16.3,8.3,8,8,3,3,1,0,Nordrhein-Westfalen");
  const auto& stunden = blaetter.at("Stunden");
  std::vector<std::string> tage;
  // Eighteen characters reach just past the date to the first letter of the weekday: ",Anna," is
  // six, the date ten, then a comma and the letter. This keeps the comparison free of the columns
  // behind it.
  for (const auto& z : stunden)
    if (z.find("Urlaub") != std::string::npos || z.find("Krank") != std::string::npos) tage.push_back(z.substr(0, 18));
  // The days are date cells, which LibreOffice writes in its own locale.
  EXPECT_EQ(tage, (std::vector<std::string>{",Anna,05/08/2026,F", ",Anna,05/09/2026,S", ",Anna,05/11/2026,M",
                                            ",Anna,05/20/2026,M"}));
  EXPECT_NE(std::find(stunden.begin(), stunden.end(), ",Anna,05/14/2026,Do,,,,0,,,,Christi Himmelfahrt,"), stunden.end());
  // Labour Day had time: no holiday row of its own.
  EXPECT_EQ(std::count_if(stunden.begin(), stunden.end(),
                          [](const std::string& z) { return z.find("05/01/2026") != std::string::npos; }),
            1);
  EXPECT_NE(std::find(stunden.begin(), stunden.end(), ",Anna,05/20/2026,Mi,,,,0,,,Krank (½ Tag),,"), stunden.end());

  // More than 366 days: refused, no file.
  r = s.chef.get("/projects/zeit/export.ods?von=2026-01-01&bis=2027-01-02");
  // Both ends count: 2026 has 365 days, and 1 and 2 January make 367. The whole leap year 2024 is
  // exactly 366 and still allowed.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Der Zeitraum umfasst höchstens 366 Tage.\n");
  EXPECT_EQ(s.chef.get("/projects/zeit/export.ods?von=2024-01-01&bis=2024-12-31").status, 200);
  // Without dates: the month before this one.
  const auto h = uhr::heute();
  const auto vor = std::chrono::year_month{h.year(), h.month()} - std::chrono::months{1};
  char name[80];
  // The last day comes from the calendar, so February ends on 28 or 29 as the year requires.
  std::snprintf(name, sizeof name, "Stunden_%04d-%02u-01_bis_%04d-%02u-%02u.ods", int(vor.year()), unsigned(vor.month()),
                int(vor.year()), unsigned(vor.month()),
                unsigned(std::chrono::year_month_day_last{vor.year(), std::chrono::month_day_last{vor.month()}}.day()));
  EXPECT_EQ(s.chef.get("/projects/zeit/export.ods").header.get("Content-Disposition"),
            std::string("attachment; filename=\"") + name + "\"");
  // 31 January runs to 2 March.
  EXPECT_EQ(s.chef.get("/projects/zeit/export.ods?von=2026-01-31").header.get("Content-Disposition"),
            "attachment; filename=\"Stunden_2026-01-31_bis_2026-03-02.ods\"");
}

// A month long enough that the sheet is compressed in several blocks on
// several cores: python3-odf reads every row of both sheets, and the
// hours add up to the total.
TEST_P(Lohnseiten, LangerStundenexportDurchPythonOdf) {
  auto& s = stand();
  const int64_t projekt = s.db.queryRow("SELECT `id` FROM `erp_projects` WHERE `project_number` = 'P1'").get<int64_t>(0);
  // 2400 entries of 0.25 hours give the 600 expected in the totals. A quarter is exact in binary,
  // so the sum has no rounding error.
  constexpr int kZeilen = 2400;
  s.db.transaction([&](db::Tx& tx) {
    for (int i = 0; i < kZeilen; ++i) {
      char tag[16];
      // i % 30 + 1 stays between 1 and 30, the days of April, and puts 80 entries on each.
      std::snprintf(tag, sizeof tag, "2026-04-%02d", i % 30 + 1);
      tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`employee_id`, `start_time`, `end_time`) VALUES (?, 'time', ?, ?, 0.25, ?, '07:00', '07:15')",
              {projekt, std::string(tag), "Montage Abschnitt " + std::to_string(i) + " <Halle & Hof>", s.anna});
    }
  });
  const auto r = s.chef.get("/projects/zeit/export.ods?von=2026-04-01&bis=2026-04-30");
  ASSERT_EQ(r.status, 200);
  // Makes sure the content is really larger than 2 MiB. With shorter rows the test could pass
  // without reaching the case it is meant for.
  ASSERT_GT(odswriter::testhilfe::eintrag(r.body, "content.xml").size(), 2 * (size_t(1) << 20));
  const auto blaetter = finance::testhilfe::odsLesen(r.body, s.dir);
  ASSERT_EQ(blaetter.size(), 2u);
  EXPECT_EQ(blaetter[0].name, "Stunden");
  int zeiten = 0;
  for (const auto& z : blaetter[0].zeilen)
    if (z.size() > 9 && z[9].text.starts_with("Montage Abschnitt ")) ++zeiten;
  EXPECT_EQ(zeiten, kZeilen);
  // odsZelle counts rows and columns from one, so column 10 is the z[9] above and row 2 follows
  // the heading. The title holds <, > and &, which must come back unchanged from the XML.
  EXPECT_EQ(finance::testhilfe::odsZelle(blaetter[0], 2, 10).text, "Montage Abschnitt 0 <Halle & Hof>");
  ASSERT_EQ(blaetter[1].name, "Summen");
  const auto summe = finance::testhilfe::odsZelle(blaetter[1], 2, 3);
  // The total has to be a number cell; as text it could not be calculated with in the spreadsheet.
  EXPECT_EQ(summe.typ, "float");
  EXPECT_EQ(summe.wert, "600");
  EXPECT_EQ(finance::testhilfe::odsZelle(blaetter[1], 2, 2).text, "Anna");
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Lohnseiten, ::testing::Bool(), datenbankName);

// Rows that cannot be read give no file rather than one without hours.
TEST(LohnStundenexport, LesefehlerOhneDatei) {
  LohnStand s;
  // Renaming the table makes a read fail in the middle of the export, while the login done by the
  // fixture is already through.
  s.db.exec("ALTER TABLE `time_clock_entries` RENAME TO `time_clock_weg`");
  const auto r = s.chef.get("/projects/zeit/export.ods?von=2026-03-01&bis=2026-03-31");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(enthaelt(r.body, "Interner Fehler bei „Export Zeiten“")) << r.body;
  // Without this header a browser shows the message instead of saving it as a spreadsheet.
  EXPECT_FALSE(r.header.has("Content-Disposition"));
}

// With signing switched on, the overview and the handover protocol leave
// signed, and poppler finds the signature valid over the whole file.
TEST(LohnPDF, UebersichtUndProtokollSigniert) {
  LohnStand s;
  const auto signierer = zertifikat::test::erzeugen(
      {.CN = "Bau A GmbH", .KeyUsage = "critical,digitalSignature,nonRepudiation", .Serie = 7});
  // Key and certificate are stored before signing is switched on, and both before the first PDF is
  // requested.
  geheim::Schreiben(s.db, testbasis::kSchluessel, "pdf_signature",
                    {{"cert_pem", signierer.CertPEM}, {"key_pem", signierer.KeyPEM}, {"chain_pem", ""}, {"passphrase", ""}});
  settings::Set(s.db, "pdf_signature_enabled", "1");
  // The protocol belongs to a handover, so the month has to be closed before its path can be
  // built.
  ASSERT_EQ(s.abschliessen(s.chef, "1").status, 303);
  const int64_t id = s.zahl("SELECT MAX(`id`) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a});
  for (const std::string& pfad :
       {"/projects/lohn/uebersicht.pdf?betrieb=" + std::to_string(s.a) + "&monat=2026-03",
        "/projects/lohn/export/" + std::to_string(id) + "/protokoll.pdf"}) {
    SCOPED_TRACE(pfad);
    const auto r = s.chef.get(pfad);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(settings::Get(s.db, "pdf_signature_last_status", ""), "signed");
    testutil::writeFile(s.dir.path() / "l.pdf", r.body);
    const std::string f = s.dir.file("l.pdf");
    EXPECT_EQ(pdfgen::testhilfe::ausfuehren("qpdf --check " + f).first, 0);
    // The error output is merged in, so that a failing check prints what pdfsig complained about.
    const std::string sig = pdfgen::testhilfe::ausfuehren("pdfsig " + f + " 2>&1").second;
    EXPECT_NE(sig.find("Signature is Valid"), std::string::npos) << sig;
    EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;
    // Finding the name shows that the signed file still carries its content and is not just a
    // valid empty page.
    EXPECT_NE(pdfgen::testhilfe::ausfuehren("pdftotext " + f + " -").second.find("Anna"), std::string::npos);
  }
}

}  // namespace
}  // namespace kh::web
