// The scheduler page and its saving through the real router.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "cronjobs/cronjobs.h"
#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Only those who may change the settings see the global token, which starts
// every job without a session; the others see whether one is set and get
// no save button, and their posts are refused.
TEST(Zeitplan, TokenUndSpeichernNurMitRecht) {
  Umgebung u;
  struct Fall {
    const char* name;
    const char* rechte;
    bool darf;
  } faelle[] = {
      {"einsteller", R"({"settings":true})", true},
      {"leser", R"({"settings.view":true})", false},
      {"sicherer", R"({"backup":true})", false},
  };
  std::string token;
  for (const auto& f : faelle) {
    u.benutzer(f.name, f.rechte);
    Browser b(u);
    b.anmelden(f.name);
    auto a = b.get("/system/zeitplan");
    ASSERT_EQ(a.status, 200) << f.name;
    if (token.empty()) token = cronjobs::TokenLesen(u.db, testbasis::kSchluessel);
    ASSERT_EQ(token.size(), 48u);
    EXPECT_EQ(a.body.find(token) != std::string::npos, f.darf) << f.name;
    EXPECT_EQ(a.body.find(token.substr(0, 6)) != std::string::npos, f.darf) << f.name;
    EXPECT_EQ(a.body.find("id=\"zeitplan-speichern\"") != std::string::npos, f.darf) << f.name;
    if (!f.darf) {
      EXPECT_NE(a.body.find("Ein Cron-Token ist eingerichtet."), std::string::npos) << f.name;
      EXPECT_EQ(b.postForm("/system/zeitplan", "scheduler_enabled=1").status, 403) << f.name;
      EXPECT_EQ(b.postForm("/backup/scheduler", "scheduler_enabled=1").status, 403) << f.name;
    }
  }
  // A second visit keeps the token.
  Browser b(u);
  b.anmelden("einsteller");
  b.get("/system/zeitplan");
  EXPECT_EQ(cronjobs::TokenLesen(u.db, testbasis::kSchluessel), token);
}

TEST(Zeitplan, SpeichernSchreibtDieSechsWerte) {
  Umgebung u;
  // The times of the installation's jobs: for a user who sees every business.
  u.benutzer("einsteller", R"({"settings":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("einsteller");
  // A time that is none is refused by its label, with what was typed kept,
  // and nothing is stored (not the default in its place).
  const std::string post =
      "scheduler_enabled=1&scheduler_backup_time=+02%3A30+&scheduler_backup_days=5&scheduler_backup_"
      "days=1&scheduler_backup_days=5&scheduler_backup_days=9&scheduler_betrieb_time=07%3A00&"
      "scheduler_abo_time=";
  for (const auto& [falsch, gezeigt] : {std::pair<std::string, std::string>{"25%3A99", "25:99"}, {"abc", "abc"},
                                        {"24%3A00", "24:00"}, {"7%3A5", "7:5"}}) {
    auto a = b.postForm("/system/zeitplan", post + falsch + "&scheduler_rental_time=");
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(settings::Get(u.db, "scheduler_enabled", ""), "") << falsch;
    auto seite = b.get("/system/zeitplan");
    EXPECT_NE(seite.body.find("„Abo-Abrechnung täglich um“: «" + gezeigt + "» – keine gültige Uhrzeit"),
              std::string::npos)
        << falsch;
    EXPECT_NE(seite.body.find("value=\"" + gezeigt + "\""), std::string::npos) << falsch;
  }
  auto a = b.postForm("/system/zeitplan", post + "23%3A59&scheduler_rental_time=");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/system/zeitplan");
  EXPECT_EQ(settings::Get(u.db, "scheduler_enabled", ""), "1");
  EXPECT_EQ(settings::Get(u.db, "scheduler_backup_time", ""), "02:30");
  EXPECT_EQ(settings::Get(u.db, "scheduler_backup_days", "x"), "1,5");
  EXPECT_EQ(settings::Get(u.db, "scheduler_abo_time", ""), "23:59");
  auto seite = b.get("/system/zeitplan");
  EXPECT_NE(seite.body.find("Zeitplan gespeichert."), std::string::npos);
  EXPECT_NE(seite.body.find("value=\"23:59\""), std::string::npos);
  EXPECT_NE(seite.body.find("id=\"scheduler_backup_days_5\" name=\"scheduler_backup_days\" value=\"5\" checked"),
            std::string::npos);
  EXPECT_NE(seite.body.find("noch nicht gelaufen"), std::string::npos);
  b.postForm("/backup/scheduler", "scheduler_backup_time=");
  EXPECT_EQ(settings::Get(u.db, "scheduler_enabled", ""), "0");
  EXPECT_EQ(settings::Get(u.db, "scheduler_backup_days", "x"), "");
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'scheduler'"), 2);
}

// A failed run stands out as failed, a good one does not; the page names
// when the scheduler tries it again (after its third failure at 00:03 the
// fourth try comes at 00:07), and says nothing of a try while the
// scheduler is off.
TEST(Zeitplan, FehlgeschlagenerLaufIstAlsFehlerZuSehen) {
  uhr::FesteZeit zeit("2026-12-31 23:04:00");  // 00:04 in Berlin
  Umgebung u;
  u.benutzer("einsteller", R"({"settings":true})");
  Browser b(u);
  b.anmelden("einsteller");
  settings::Set(u.db, "scheduler_enabled", "1");
  settings::Set(u.db, "scheduler_last_run_betrieb_tasks", "2027-01-01 00:03:00");
  settings::Set(u.db, "scheduler_failures_betrieb_tasks", "3");
  settings::Set(u.db, "scheduler_last_result_betrieb_tasks",
                "Fehler: === Betriebliche Aufgaben === FEHLER wiederkehrende Buchung: Miete: kaputt");
  settings::Set(u.db, "scheduler_last_run_shop_sync", "2027-01-01 00:02:00");
  settings::Set(u.db, "scheduler_last_result_shop_sync", "Fehler: Shop nicht erreichbar");
  settings::Set(u.db, "scheduler_last_run_backup", "2027-01-01 00:01:00");
  settings::Set(u.db, "scheduler_last_result_backup", "ok: === Backup (lokal) ===");
  auto seite = b.get("/system/zeitplan");
  const auto fehler = seite.body.find("<span class=\"badge text-bg-danger me-1\">Fehlgeschlagen</span>Fehler: === "
                                      "Betriebliche Aufgaben ===");
  EXPECT_NE(fehler, std::string::npos) << seite.body;
  EXPECT_NE(seite.body.find("kaputt <small class=\"d-block\">Nächster Versuch um 00:07 Uhr.</small>", fehler),
            std::string::npos)
      << seite.body.substr(fehler, 400);
  EXPECT_NE(seite.body.find("Shop nicht erreichbar <small class=\"d-block\">Wird im Takt der Verbindung erneut "
                            "versucht.</small>"),
            std::string::npos);
  EXPECT_EQ(seite.body.find("nächsten Takt"), std::string::npos);
  EXPECT_NE(seite.body.find("<td class=\"text-muted\">ok: === Backup (lokal) ===</td>"), std::string::npos);
  // The wait over (the scheduler stood still): the next minute's cycle.
  zeit.setzen(uhr::jetzt() + std::chrono::minutes(5));
  EXPECT_NE(b.get("/system/zeitplan").body.find("Wird in der nächsten Minute erneut versucht."), std::string::npos);
  settings::Set(u.db, "scheduler_enabled", "0");
  seite = b.get("/system/zeitplan");
  EXPECT_NE(seite.body.find("Fehlgeschlagen</span>Fehler: === Betriebliche Aufgaben"), std::string::npos);
  EXPECT_EQ(seite.body.find("<small class=\"d-block\">"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
