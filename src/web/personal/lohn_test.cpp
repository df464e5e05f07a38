// The payroll pages through the router on both engines: the month page,
// the confirmed close with its audit entry, the archived download matching
// its hash, the protocol PDF, revocation, trial files, the settings, and
// the refusals for missing rights and foreign businesses.
#include <gtest/gtest.h>

#include "common/strings.h"
#include "lohn/lohn.h"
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

struct LohnStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, anna = 0, fremd = 0;
  Browser chef{*this};
  explicit LohnStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_lohnseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    lohn::Repository l(db);
    lohn::Einstellungen e;
    e.BetriebID = a;
    e.Format = "csv";
    l.EinstellungenSpeichern(e);
    personal::Repository p(db);
    personal::EmployeeInput in;
    in.Name = "Anna";
    in.BetriebID = a;
    in.WeeklyHours = 40;
    anna = p.Save(0, in);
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
  Browser nurA(const std::string& name, const std::string& rechte) {
    const int64_t id = benutzer(name, "{" + rechte + ",\"betriebe.unit." + std::to_string(a) + "\":true}");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {id, a});
    Browser x(*this);
    EXPECT_EQ(x.anmelden(name).status, 303);
    return x;
  }
  testbasis::Antwort abschliessen(Browser& x, const std::string& bestaetigt, const std::string& art = "") {
    return x.postForm("/projects/lohn/abschliessen", formular({{"betrieb", std::to_string(a)},
                                                              {"monat", "2026-03"},
                                                              {"bestaetigt", bestaetigt},
                                                              {"art", art}}));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Lohnseiten : public AufBeidenDatenbanken<LohnStand> {};

TEST_P(Lohnseiten, AbschlussArchivDownloadProtokollAufheben) {
  auto& s = stand();
  const std::string monat = "/projects/lohn?betrieb=" + std::to_string(s.a) + "&monat=2026-03";
  auto r = s.chef.get(monat);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("offen, abschlussbereit"), std::string::npos);
  EXPECT_NE(r.body.find("Noch keine Übergaben."), std::string::npos);

  r = s.abschliessen(s.chef, "");
  EXPECT_EQ(r.location(), monat);
  EXPECT_EQ(flashText(s.chef), "error: Bitte bestätigen, dass die Werte geprüft sind.");
  r = s.abschliessen(s.chef, "1", "korrektur");
  EXPECT_EQ(flashText(s.chef), "error: der Monat ist noch nicht abgeschlossen");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a}), 0);

  r = s.abschliessen(s.chef, "1");
  EXPECT_EQ(r.location(), monat + "#archiv");
  EXPECT_EQ(flashText(s.chef), "success: Monatsabschluss März 2026 erstellt: Lohndaten_202603.csv (1 Zeilen, 8,00 Std.). "
                               "Die Datei steht unten im Archiv zum Herunterladen.");
  const int64_t id = s.zahl("SELECT MAX(`id`) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a});
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payroll_close' AND `entity_id` = ?",
                   {std::to_string(id)}),
            1);
  EXPECT_NE(s.chef.get(monat).body.find("Lohndaten_202603.csv"), std::string::npos);

  r = s.chef.get("/projects/lohn/export/" + std::to_string(id) + "/datei");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Lohndaten_202603.csv\"");
  EXPECT_EQ(r.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(sha256Hex(r.body), s.db.queryRow("SELECT `file_hash` FROM `payroll_exports` WHERE `id` = ?", {id}).get<std::string>(0));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'download'"), 1);

  r = s.chef.get("/projects/lohn/export/" + std::to_string(id) + "/protokoll.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header.get("Content-Disposition"), "inline; filename=\"Uebergabeprotokoll_Lohndaten_202603.csv.pdf\"");
  EXPECT_EQ(r.body.substr(0, 5), "%PDF-");
  r = s.chef.get("/projects/lohn/uebersicht.pdf?betrieb=" + std::to_string(s.a) + "&monat=2026-03");
  EXPECT_EQ(r.header.get("Content-Disposition"), "inline; filename=\"Lohnuebersicht_202603.pdf\"");

  // A closed month cannot close again.
  r = s.abschliessen(s.chef, "1");
  EXPECT_EQ(flashText(s.chef),
            "error: der Monat März 2026 ist bereits abgeschlossen – Änderungen bitte als Korrektur übergeben");
  const std::string aufheben = "/projects/lohn/export/" + std::to_string(id) + "/aufheben";
  s.chef.postForm(aufheben, formular({{"grund", "abcd"}}));
  EXPECT_EQ(flashText(s.chef), "error: bitte einen Grund angeben (z. B. „Datei vom Lohnbüro nicht importiert“)");
  r = s.chef.postForm(aufheben, formular({{"grund", "nicht importiert"}}));
  EXPECT_EQ(r.location(), monat + "#archiv");
  EXPECT_EQ(flashText(s.chef), "success: Monatsabschluss aufgehoben – der Monat ist wieder offen. Bitte das Lohnbüro "
                               "informieren, falls die Datei schon importiert ist.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `id` = ? AND `status` = 'revoked' AND "
                   "`revoke_reason` = 'nicht importiert'",
                   {id}),
            1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payroll_revoke'"), 1);
}

TEST_P(Lohnseiten, RechteFremderBetriebProbedateiUndEinstellungen) {
  auto& s = stand();
  Browser leser = s.nurA("leser", R"("payroll.view":true)");
  EXPECT_EQ(leser.get("/projects/lohn?betrieb=" + std::to_string(s.a)).status, 200);
  EXPECT_EQ(s.abschliessen(leser, "1").status, 403);
  auto r = leser.get("/projects/lohn/export/" + std::to_string(s.fremd) + "/datei");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(leser.get("/projects/lohn/export/999999/datei").status, 404);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'download'"), 0);
  EXPECT_EQ(leser.get("/projects/lohn?betrieb=" + std::to_string(s.b)).status, 403);
  Browser ohne = s.nurA("ohne", R"("projects":true)");
  EXPECT_EQ(ohne.get("/projects/lohn").status, 403);

  // A trial file in an unknown format comes in the configured one; LODAS as Windows-1252.
  r = leser.get("/projects/lohn/datei?betrieb=" + std::to_string(s.a) + "&monat=2026-03&format=xyz");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Lohndaten_202603_PROBE.csv\"");
  EXPECT_NE(r.body.find("2026-03;7;\"Anna\";\"Arbeitsstunden\";;;8,00;0,00;\r\n"), std::string::npos) << r.body;
  r = leser.get("/projects/lohn/datei?betrieb=" + std::to_string(s.a) + "&monat=2026-03&format=datev_lodas");
  EXPECT_EQ(r.header.get("Content-Type"), "text/plain; charset=windows-1252");
  EXPECT_NE(r.body.find("Abrechnungsmonat M\xE4rz 2026"), std::string::npos);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_exports` WHERE `betrieb_id` = ?", {s.a}), 0);

  // A month text that is none falls back to the month before this one.
  const auto h = uhr::heute();
  const auto vor = std::chrono::year_month{h.year(), h.month()} - std::chrono::months{1};
  const std::string label = lohn::MonatLabel(lohn::Periode(std::to_string(int(vor.year())) + "-" +
                                                           (unsigned(vor.month()) < 10 ? "0" : "") +
                                                           std::to_string(unsigned(vor.month())))
                                                 .first.substr(0, 7));
  EXPECT_NE(s.chef.get("/projects/lohn?monat=2026-1").body.find("Lohnexport " + label), std::string::npos) << label;

  // The settings are stored before the wage types: a bad wage type keeps the settings.
  std::vector<std::pair<std::string, std::string>> f = {{"betrieb", std::to_string(s.a)}, {"format", "datev_lodas"},
                                                        {"consultant_number", "1234"}, {"client_number", "42"},
                                                        {"require_approval", "1"}, {"la_arbeit", "12345"}};
  r = s.chef.postForm("/projects/lohn/einstellungen", formular(f));
  EXPECT_EQ(r.location(), "/projects/lohn/einstellungen?betrieb=" + std::to_string(s.a));
  EXPECT_EQ(flashText(s.chef), "error: Arbeitsstunden: die Lohnart ist eine Zahl von 1 bis 9999");
  EXPECT_EQ(lohn::Repository(s.db).Einstellungen(s.a).Format, "datev_lodas");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payroll_wage_types`"), 0);
  f.back().second = "100";
  s.chef.postForm("/projects/lohn/einstellungen", formular(f));
  EXPECT_EQ(flashText(s.chef), "success: Einstellungen für den Lohnexport gespeichert.");
  EXPECT_EQ(lohn::Repository(s.db).Lohnarten(s.a).at("arbeit").Nummer, "100");
  EXPECT_EQ(leser.postForm("/projects/lohn/einstellungen", formular(f)).status, 403);
  EXPECT_EQ(leser.get("/projects/lohn/einstellungen?betrieb=" + std::to_string(s.a)).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Lohnseiten, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web
