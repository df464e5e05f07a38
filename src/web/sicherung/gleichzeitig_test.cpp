// One profile started at once by the scheduler, the cron address, "Jetzt
// ausführen" and the cron command of a second process: one run at a time,
// distinct archive names, and retention never touches the archive being
// written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "backup/profil.h"
#include "cronjobs/cronjobs.h"
#include "scheduler/scheduler.h"
#include "settings/settings.h"
#include "testutil/kind.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Browser;
using testbasis::Umgebung;

const char* const kLaeuft = "wird gerade gesichert";
const char* const kUebersprungen = "Übersprungen: ";

bool warteAuf(const std::string& datei) {
  for (int i = 0; i < 3000 && !fs::exists(datei); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fs::exists(datei);
}

// The second process: the cron command's job for profile 1, started when
// the file named by KH_SICHERUNG_KIND_LOS appears; its report goes to
// KH_SICHERUNG_KIND_AUS. Skipped in an ordinary run.
TEST(SicherungZweiterProzess, Kind) {
  const char* dbPfad = std::getenv("KH_SICHERUNG_KIND_DB");
  if (!dbPfad) GTEST_SKIP() << "nur als Kindprozess";
  std::string los = std::getenv("KH_SICHERUNG_KIND_LOS");
  std::string dialekt = "sqlite";
  db::DB db;
  if (std::string(dbPfad).starts_with("mariadb:")) {
    KH_REQUIRE_MARIADB(srv);
    dialekt = "mariadb";
    db = db::openMariaDB(srv.host, srv.port, std::string(dbPfad).substr(8), srv.user, srv.password, "utf8mb4");
  } else {
    db = db::openSQLite(dbPfad);
  }
  ASSERT_TRUE(warteAuf(los));
  cronjobs::Ergebnis e = cronjobs::Dispatch(db, dialekt, std::getenv("KH_SICHERUNG_KIND_SICHERUNG"), "",
                                            testbasis::kSchluessel, std::getenv("KH_SICHERUNG_KIND_UPLOADS"),
                                            "backup_profile", 1);
  std::ofstream(std::getenv("KH_SICHERUNG_KIND_AUS")) << e.Bericht;
  db.close();
}

class SicherungGleichzeitig : public ::testing::TestWithParam<std::string> {};

TEST_P(SicherungGleichzeitig, VierWegeEinLauf) {
  Umgebung u;
  std::string dialekt = GetParam(), kindDB = u.dir.file("web.db");
  if (dialekt == "mariadb") {
    KH_REQUIRE_MARIADB(srv);
    kindDB = "mariadb:" + u.aufMariaDB(srv, "sich4").name();
  }
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  std::mt19937 zufall(72);
  std::string block(400000, 'x');
  for (int i = 0; i < 25; ++i) {
    for (auto& c : block) c = char('a' + zufall() % 26);
    testutil::writeFile(u.dir.file("uploads") + "/belege/" + std::to_string(i) + ".pdf", block);
  }
  backup::ProfileInput in;
  in.Enabled = true;
  in.Name = "Vier";
  in.Type = "lokal";
  in.Content = "full";
  in.KeepMode = "anzahl";
  in.KeepCount = 2;
  in.ScheduleTime = "00:00";
  backup::SaveProfile(u.db, testbasis::kSchluessel, 1, in);
  std::string token = backup::LoadProfile(u.db, testbasis::kSchluessel, 1).CronToken;
  ASSERT_FALSE(token.empty());
  settings::Set(u.db, "scheduler_enabled", "1");
  scheduler::Scheduler sched;
  sched.DB = u.db;
  sched.Dialect = dialekt;
  sched.BackupDir = u.dir.file("backups");
  sched.EncryptionKeyHex = testbasis::kSchluessel;
  sched.UploadsDir = u.dir.file("uploads");

  std::multiset<std::string> ausgang;  // "ok" or "läuft" per start
  std::vector<std::string> archive;    // the names the successful starts report
  const std::regex name(R"(backup_full_p1_[0-9_-]+\.zip)");
  // A start that met the run is told so: the profile's refusal, or the
  // skip of a job whose lease another door holds (the scheduler then
  // records nothing).
  auto werten = [&](bool ok, const std::string& text, const std::string& wer) {
    std::smatch m;
    const bool uebersprungen = text.empty() || text.find(kUebersprungen) != std::string::npos;
    if (ok && !uebersprungen && std::regex_search(text, m, name)) archive.push_back(m.str());
    else if (ok && !uebersprungen) ADD_FAILURE() << wer << " ohne Dateinamen: " << text;
    if (ok && !uebersprungen) ausgang.insert("ok");
    else if (uebersprungen || text.find(kLaeuft) != std::string::npos) ausgang.insert("läuft");
    else ADD_FAILURE() << wer << ": " << text;
  };
  const int runden = 4;
  for (int runde = 0; runde < runden; ++runde) {
    u.db.exec("DELETE FROM settings WHERE `key` LIKE 'scheduler_last_%'");
    std::string los = u.dir.file("los" + std::to_string(runde)), aus = u.dir.file("aus" + std::to_string(runde));
    pid_t kind = testutil::kindStarten(
        "SicherungZweiterProzess.Kind",
        {"KH_SICHERUNG_KIND_DB=" + kindDB, "KH_SICHERUNG_KIND_LOS=" + los,
         "KH_SICHERUNG_KIND_AUS=" + aus, "KH_SICHERUNG_KIND_SICHERUNG=" + u.dir.file("backups"),
         "KH_SICHERUNG_KIND_UPLOADS=" + u.dir.file("uploads")});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child is up and waits
    std::string cron, seite;
    int cronStatus = 0;
    std::thread a([&] {
      warteAuf(los);
      sched.Tick();
    });
    std::thread c([&] {
      warteAuf(los);
      Browser anonym(u);
      auto r = anonym.get("/cron/backup_profile?profile=1&token=" + token);
      cronStatus = r.status;
      cron = r.body;
    });
    std::thread d([&] {
      warteAuf(los);
      seite = b.postForm("/backup/profiles/1/run").ziel();
    });
    std::ofstream(los) << "los";
    a.join();
    c.join();
    d.join();
    int st = testutil::kindErwarten(kind);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::string kindText = testutil::readFile(aus);
    std::string planText = sched.LetzterLaufAnzeige("profile_1").second;
    werten(startsWith(planText, "ok"), planText, "Zeitplan");
    werten(cronStatus == 200, cron, "Cron-Adresse");
    werten(seite.find("success=") != std::string::npos, httpd::unescape(seite, true).value_or(seite), "Seite");
    werten(kindText.find("Status: OK") != std::string::npos || kindText.find(kUebersprungen) != std::string::npos,
           kindText, "Cron-Befehl");
  }
  // Every round ran at least once and refused the starts that met a run.
  int ok = int(ausgang.count("ok"));
  std::cout << "Gleichzeitig: " << ok << " Läufe, " << ausgang.count("läuft") << " abgewiesen\n";
  EXPECT_GE(ok, runden);
  EXPECT_GT(int(ausgang.count("läuft")), 0);
  std::set<std::string> verschieden(archive.begin(), archive.end());
  EXPECT_EQ(verschieden.size(), archive.size());
  EXPECT_EQ(int(archive.size()), ok);
  auto namen = u.db.query("SELECT file_name FROM backup_log WHERE status = 'success'");
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE status = 'failed'"), 0);
  // Retention kept the newest two, each whole and still in the log.
  fs::path ordner = fs::path(u.dir.file("backups")) / "profil-1";
  std::vector<std::string> dateien;
  for (const auto& e : fs::directory_iterator(ordner)) dateien.push_back(e.path().filename().string());
  EXPECT_EQ(dateien.size(), 2u);
  EXPECT_EQ(namen.size(), 2u);
  for (const auto& n : dateien) {
    EXPECT_TRUE(verschieden.count(n)) << n;
    EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE file_name = ?", {n}), 1) << n;
    EXPECT_EQ(std::system(("unzip -tq '" + (ordner / n).string() + "' >/dev/null").c_str()), 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SicherungGleichzeitig, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::web
